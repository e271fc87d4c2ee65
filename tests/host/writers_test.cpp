/*
 * Checks what a run leaves behind: WAV sound, PNG pictures, sound statistics, the JSON report and
 * the closing summary line. The WAV tests write into a scratch folder, read the raw bytes back and
 * pick out header fields with Le and Le64, so the layout is checked without help from the writer.
 * Pictures go round through ReadPng instead. A WAV has to be closed or destroyed before its bytes
 * are read, because its sizes are filled in at the end. The statistics, report and summary tests
 * compare values in memory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/harness/png.h"
#include "host/harness/report.h"
#include "host/harness/soundstats.h"
#include "host/harness/wav.h"
#include "tests/support/scratch_directory.h"

namespace frost::host {
namespace {

// Googletest builds a new fixture object for each test, so no test sees another's files. Wav and
// Png are aliases of this class, which gives their suites separate names in the results.
class TempDir : public ::testing::Test {
  protected:
    // A file that cannot be opened gives an empty vector, not an error, so tests that index the
    // result assert its size first.
    std::vector<uint8_t> Bytes(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    frosttest::ScratchDirectory scratch_;
};

// Reads up to 4 bytes, lowest first: 44 AC 00 00 gives 0xAC44 = 44100. The cast comes before the
// shift because a byte promotes to int, where 0x80 << 24 does not fit. Bounds are left to the
// caller.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

using Wav = TempDir;

TEST_F(Wav, HeaderDescribesSixteenBitStereoAndItsLength) {
    const auto file = scratch_.path() / "a.wav";
    {
        WavWriter w(file, 22050);
        const int16_t first[] = {1, -1, 32767, -32768};
        const int16_t second[] = {0x1234, -2};
        // The count is in frames, not samples: these four values are two stereo frames.
        w.write(first, 2);
        w.write(second, 1);
        EXPECT_EQ(w.frames(), 3u);
        w.close();
    }
    const auto b = Bytes(file);
    ASSERT_EQ(b.size(), 44u + 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 56 - 8 = 48.
    EXPECT_EQ(Le(b, 4, 4), 36u + 12u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le(b, 16, 4), 16u);
    EXPECT_EQ(Le(b, 20, 2), 1u);  // PCM
    EXPECT_EQ(Le(b, 22, 2), 2u);  // stereo
    EXPECT_EQ(Le(b, 24, 4), 22050u);
    // Bytes per second: 22050 frames of two 2-byte samples, 88200.
    EXPECT_EQ(Le(b, 28, 4), 22050u * 4);
    EXPECT_EQ(Le(b, 32, 2), 4u);
    EXPECT_EQ(Le(b, 34, 2), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(Le(b, 40, 4), 12u);
    const std::vector<uint8_t> samples(b.begin() + 44, b.end());
    // Low byte first, in two's complement: -32768 is 00 80 and 0x1234 is 34 12.
    EXPECT_EQ(samples,
              (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12, 0xFE, 0xFF}));
}

TEST_F(Wav, DestructorCompletesTheHeaderOfAnUnclosedFile) {
    const auto file = scratch_.path() / "b.wav";
    {
        WavWriter w(file, 44100);
        const int16_t s[] = {5, 6};
        w.write(s, 1);
    }
    const auto b = Bytes(file);
    // Nothing called close(), so leaving the scope had to finish the file: 44 bytes of header and
    // one frame of 4.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(Le(b, 40, 4), 4u);
}

// A pipe cannot be rewound to fill in the sizes: its header says "as long
// as the stream goes on" from the start, and closing is no write error.
TEST_F(Wav, PipeGetsAHeaderOfUnknownLength) {
    const auto fifo = scratch_.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // The reader needs a thread of its own: opening a pipe for writing blocks until someone opens
    // it for reading. Bytes returns at end of file, once the writer has let go of the pipe.
    std::thread reader([&] { received = Bytes(fifo); });
    {
        WavWriter w(fifo, 8000);
        const int16_t s[] = {7, -7, 8, -8};
        w.write(s, 2);
        EXPECT_NO_THROW(w.close());
    }
    // Until the join, received belongs to the reader thread.
    reader.join();
    ASSERT_EQ(received.size(), 44u + 8u);
    EXPECT_EQ(Le(received, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le(received, 24, 4), 8000u);
    EXPECT_EQ(Le(received, 40, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le(received, 44, 2), 7u);
}

TEST_F(Wav, UncreatableFileThrows) {
    EXPECT_THROW(WavWriter(scratch_.path() / "no" / "such" / "x.wav", 44100), std::runtime_error);
}

using Png = TempDir;

TEST_F(Png, RoundTripKeepsEveryPixelAndTheSameFrameGivesTheSameBytes) {
    const int w = 7, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    // 37 is odd, so all 63 bytes differ and a swapped channel or shifted row shows. Byte 7 is 7 *
    // 37 + 11 = 270, stored as 14.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + 11);
    WritePng(scratch_.path() / "a.png", w, h, rgb.data());
    WritePng(scratch_.path() / "b.png", w, h, rgb.data());
    const PngImage back = ReadPng(scratch_.path() / "a.png");
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.rgb, rgb);
    EXPECT_EQ(Bytes(scratch_.path() / "a.png"), Bytes(scratch_.path() / "b.png"));
}

TEST_F(Png, UnwritableAndUnreadableFilesThrow) {
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_THROW(WritePng(scratch_.path() / "no" / "x.png", 1, 1, pixel), std::runtime_error);
    std::ofstream(scratch_.path() / "junk.png") << "not a picture";
    EXPECT_THROW(ReadPng(scratch_.path() / "junk.png"), std::runtime_error);
}

TEST(SoundStats, PeakRmsAndFirstSound) {
    SoundStats s(1000);
    // The loudest value, 32 / 32768 = 0.00098, stays just under 0.001, which is -60 dBFS.
    const int16_t quiet[] = {0, 0, 10, -32, 0, 0};  // below -60 dBFS
    s.add(quiet, 3);
    EXPECT_FALSE(s.firstSoundSeconds());
    const int16_t loud[] = {0, 0, 16384, -16384, -32768, 0};
    s.add(loud, 3);
    EXPECT_DOUBLE_EQ(s.peak(), 1.0);
    ASSERT_TRUE(s.firstSoundSeconds());
    EXPECT_DOUBLE_EQ(*s.firstSoundSeconds(), 0.004);  // frame 4 of 6 at 1000 Hz
    const double squares = 10.0 * 10 + 32.0 * 32 + 2 * 16384.0 * 16384 + 32768.0 * 32768;
    // Both channels and the quiet frames enter the mean: 6 frames make 12 samples, and the result
    // is about 0.354.
    EXPECT_NEAR(s.rms(), std::sqrt(squares / 12) / 32768.0, 1e-12);
    EXPECT_EQ(s.frames(), 6u);
}

TEST(SoundStats, SilenceHasNoFirstSound) {
    SoundStats s(44100);
    // With no samples added, a bare mean would be 0 / 0; the result has to be 0, not NaN.
    EXPECT_EQ(s.rms(), 0.0);
    EXPECT_EQ(s.peak(), 0.0);
    EXPECT_FALSE(s.firstSoundSeconds());
}

TEST(Report, CarriesEveryFieldWithItsName) {
    RunFacts f;
    f.exitCode = 124;
    f.endReason = "time";
    f.pcSeconds = 2.5;
    f.videoMode = 0x13;
    f.dacAllBlack = true;
    f.framesShown = 175;
    // The first program has no exit code and no end time, which must come out as null. The second
    // ended with code 0, which must stay a number.
    f.programs = {{"frostmix", std::nullopt, 0.0, std::nullopt}, {"frostmix.001", 0, 0.5, 2.0}};
    f.vectorsChanged = {8, 0x1C};
    f.pitDivisor = 1909;
    f.picMasterMask = 0x38;
    f.picSlaveMask = 0xFF;
    f.heapPeakBytes = 6400;
    // A lone 0xB0 is not valid UTF-8, and nlohmann's dump() throws on such text by default. The
    // report carries U+FFFD (EF BF BD) in its place, while the control byte 0x07 passes unchanged.
    f.consoleText = "hi\r\n\x07\xB0";
    f.bells = 30;
    f.warnings = {"frostmix could not open frostmix.004: file not found (DOS error 2)", "caf\xE9"};
    // Halves and quarters are exact in binary, so the checks below can compare with plain
    // equality.
    f.soundPeak = 0.5;
    f.soundRms = 0.25;
    f.firstSoundSeconds = 1.25;
    const nlohmann::json j = ReportJson(f);
    EXPECT_EQ(j["exit_code"], 124);
    EXPECT_EQ(j["pc_seconds"], 2.5);
    EXPECT_EQ(j["video_mode"], 0x13);
    EXPECT_EQ(j["dac_all_black"], true);
    EXPECT_EQ(j["frames_shown"], 175);
    ASSERT_EQ(j["programs"].size(), 2u);
    EXPECT_EQ(j["programs"][0]["name"], "frostmix");
    EXPECT_TRUE(j["programs"][0]["exit_code"].is_null());
    EXPECT_TRUE(j["programs"][0]["end_s"].is_null());
    EXPECT_EQ(j["programs"][1]["exit_code"], 0);
    EXPECT_EQ(j["programs"][1]["start_s"], 0.5);
    EXPECT_EQ(j["programs"][1]["end_s"], 2.0);
    EXPECT_EQ(j["vectors_changed"], nlohmann::json::array({8, 28}));
    EXPECT_EQ(j["pit_divisor"], 1909);
    EXPECT_EQ(j["pic_masks"]["master"], 0x38);
    EXPECT_EQ(j["pic_masks"]["slave"], 0xFF);
    EXPECT_EQ(j["heap_peak_bytes"], 6400);
    EXPECT_EQ(j["console_text"], "hi\r\n\x07\xEF\xBF\xBD");
    EXPECT_EQ(j["bells"], 30);
    EXPECT_EQ(j["warnings"],
              nlohmann::json::array(
                  {"frostmix could not open frostmix.004: file not found (DOS error 2)", "caf\xEF\xBF\xBD"}));
    EXPECT_EQ(j["sound"]["peak"], 0.5);
    EXPECT_EQ(j["sound"]["rms"], 0.25);
    EXPECT_EQ(j["sound"]["first_sound_s"], 1.25);
    f.firstSoundSeconds.reset();
    EXPECT_TRUE(ReportJson(f)["sound"]["first_sound_s"].is_null());
    // What is written parses back to the same document.
    EXPECT_EQ(nlohmann::json::parse(ReportJson(f).dump()), ReportJson(f));
}

}  // namespace
}  // namespace frost::host

namespace frost::host {
namespace {

uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
    // The low half comes first. The cast widens the high half before the shift, since shifting a
    // 32-bit value by 32 is undefined.
    return Le(b, at, 4) | static_cast<uint64_t>(Le(b, at + 4, 4)) << 32;
}

// Past 4 GiB a WAV becomes RF64: the 64-bit sizes in a ds64 chunk right
// after WAVE, the 32-bit ones all ones, the sound unchanged behind the data
// chunk. Shown on a short file (the conversion does not depend on the
// length), both where the file system opens a gap at the front and where
// the sound has to move.
TEST_F(TempDir, AWavBecomesRf64WithItsSoundUnchanged) {
    // The last count that fits: 1073741814 * 4 + 36 = 4294967292. One frame more makes 4294967296,
    // one past the largest 32-bit size.
    EXPECT_FALSE(NeedsRf64((0xFFFFFFFFull - 36) / 4));
    EXPECT_TRUE(NeedsRf64((0xFFFFFFFFull - 36) / 4 + 1));
    constexpr uint64_t kFrames = 300000;  // more than the 1 MiB a move takes at once
    std::vector<int16_t> sound(2 * kFrames);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(i * 7919);
    for (const bool insert : {true, false}) {
        const auto file = scratch_.path() / (insert ? "gap.wav" : "moved.wav");
        {
            WavWriter wav(file, 48000);
            wav.write(sound.data(), kFrames);
            wav.close();
        }
        const int fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(MakeRf64(fd, 48000, kFrames, insert));
        ::close(fd);
        const std::vector<uint8_t> b = Bytes(file);
        ASSERT_GT(b.size(), 80u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RF64");
        EXPECT_EQ(Le(b, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEds64");
        // The content starts at 20: file size, data size and frame count of 8 bytes each, then 4
        // bytes more, 28 in all. That puts the next chunk at 48.
        EXPECT_EQ(Le(b, 16, 4), 28u);
        EXPECT_EQ(Le64(b, 20), b.size() - 8);
        EXPECT_EQ(Le64(b, 28), kFrames * 4);
        EXPECT_EQ(Le64(b, 36), kFrames);
        EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 52), "fmt ");
        EXPECT_EQ(Le(b, 60, 4), 48000u);
        // Walk the chunks to the sound, as a reader does.
        size_t at = 12;
        // Each step passes an 8-byte chunk head and its content: from ds64 at 12 to 12 + 8 + 28 =
        // 48. Searching for the data chunk lets it stand at a different place in the two variants.
        while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) != "data")
            at += 8 + Le(b, at + 4, 4);
        ASSERT_LE(at + 8, b.size());
        EXPECT_EQ(Le(b, at + 4, 4), 0xFFFFFFFFu);
        // The sound must reach exactly to the end of the file; this also keeps memcmp within b.
        ASSERT_EQ(b.size() - (at + 8), kFrames * 4) << insert;
        EXPECT_EQ(std::memcmp(b.data() + at + 8, sound.data(), kFrames * 4), 0) << insert;
    }
}

}  // namespace
}  // namespace frost::host

#include "host/harness/summary.h"

namespace frost::host {
namespace {

// The closing line names every output written, the film among them, and
// says when a signal cut the run short.
TEST(Summary, NamesEveryOutputAndASignalledEnd) {
    struct Row {
        Written written;
        int exitCode;
        std::string line;
    };
    // Outputs left unset in Written count as not written. The first row sets none and gets the
    // list of options instead.
    Written film;
    film.video = "f.mkv";
    Written cut;
    cut.wav = "s.wav";
    cut.stoppedBySignal = true;
    const std::vector<Row> rows = {
        {{},
         0,
         "1.500 s of PC time, exit code 0; wrote nothing (--wav, --report, --screenshot and --video write "
         "files)"},
        {film, 0, "1.500 s of PC time, exit code 0; wrote video to f.mkv"},
        {cut, 143,
         "1.500 s of PC time, exit code 143; wrote sound to s.wav (up to the signal: complete files of the "
         "part "
         "that ran)"},
    };
    for (const Row& row : rows) EXPECT_EQ(SummaryLine(1.5, row.exitCode, row.written), row.line);
}

}  // namespace
}  // namespace frost::host
