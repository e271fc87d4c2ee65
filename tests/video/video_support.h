// Helpers of the video suites: running commands (frostmix, ffprobe, ffmpeg)
// and reading what they print, decoding one frame of a film to RGB, and
// scaling a screenshot the way the films do.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/harness/png.h"
#include "tests/support/scratch_directory.h"

namespace frosttest {

namespace fs = std::filesystem;

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Output {
    int exitCode = -1;
    std::string out;  // standard output
};

// Runs a shell command and collects its standard output.
inline Output Capture(const std::string& command) {
    Output result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One value ffprobe reports for the first stream of `kind` ("v" or "a"),
// or for the format with an empty kind: `entry` as in "stream=codec_name".
inline std::string Probe(const fs::path& file, const std::string& kind, const std::string& entry) {
    std::string command = "ffprobe -v error ";
    if (!kind.empty()) command += "-select_streams " + kind + ":0 ";
    command += "-show_entries " + entry + " -of default=noprint_wrappers=1:nokey=1 " + Quote(file.string());
    std::string text = Capture(command + " 2>/dev/null").out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Every line ffprobe prints for the packets of the first video stream.
inline std::vector<std::string> VideoPacketTimes(const fs::path& file) {
    const std::string text = Capture(
                                 "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                 "-of csv=p=0 " +
                                 Quote(file.string()) + " 2>/dev/null")
                                 .out;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Frame number `index` (counted from 0 in decoding order) as packed RGB.
inline std::vector<uint8_t> DecodeFrame(const fs::path& file, int64_t index) {
    const std::string command = "ffmpeg -v error -i " + Quote(file.string()) +
                                " -map 0:v:0 -vf 'select=eq(n\\," + std::to_string(index) +
                                ")' -vsync passthrough -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    const std::string raw = Capture(command).out;
    return {raw.begin(), raw.end()};
}

// The sound track as 16-bit stereo little-endian bytes.
inline std::string DecodeSound(const fs::path& file) {
    return Capture("ffmpeg -v error -i " + Quote(file.string()) +
                   " -map 0:a:0 -f s16le -acodec pcm_s16le - 2>/dev/null")
        .out;
}

// Nearest-neighbour scaling of packed RGB to width x height.
inline std::vector<uint8_t> Scaled(const frost::host::PngImage& image, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * image.width / width);
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    image.rgb[(static_cast<size_t>(sy) * image.width + sx) * 3 + c];
        }
    }
    return out;
}

// Mean absolute difference of two pictures of equal size, per component.
inline double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
    return sum / static_cast<double>(a.size());
}

// A folder of its own for each test, removed when the test passed.
class Scratch : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) scratch_.keep();
    }
    // The names of the files in the folder (hidden ones too).
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    frosttest::ScratchDirectory scratch_;
    const fs::path& dir_ = scratch_.path();
};

}  // namespace frosttest
