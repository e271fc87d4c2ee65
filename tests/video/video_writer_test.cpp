// The video writer on its own, fed with pictures and sound made here: what
// it encodes for repeated pictures, the sound it keeps, what it leaves when
// it is not finished, and the encoders and options it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/film/video.h"
#include "host/frostmix/commandline.h"
#include "machine/vga.h"
#include "video_support.h"

namespace {

using namespace frosttest;
using frost::Vga;
using frost::host::FrameImage;
using frost::host::VideoSettings;
using frost::host::VideoWriter;

// A mode 13h sized picture: diagonal bands whose colours depend on `seed`.
FrameImage Picture(int seed) {
    // Three bytes per pixel, packed without row padding, so the buffer holds 320 * 200 * 3 =
    // 192000 bytes.
    FrameImage picture{320, 200, std::vector<uint8_t>(320 * 200 * 3)};
    // The band number (x + y) / 8 steps where x + y crosses a multiple of 8, and the sum is cut to
    // a byte. For seed 1 at x = 10, y = 6, c = 2 it is 2 * 4 + 170 + 40 = 218.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c)
                picture.rgb[(static_cast<size_t>(y) * 320 + x) * 3 + c] =
                    static_cast<uint8_t>(((x + y) / 8 * (seed + 3) + c * 85 + seed * 40) & 0xFF);
    return picture;
}

// Copies the pixels into the type Scaled takes, so the expected picture is scaled from the same
// bytes the writer was given.
frost::host::PngImage AsImage(const FrameImage& picture) {
    return {picture.width, picture.height, picture.rgb};
}

class Writer : public Scratch {};

TEST_F(Writer, EncodesEveryFrameButConvertsARepeatedPictureOnlyOnce) {
    // The sequence has four runs: 0 0, 1 1 1, 0 and 2. Picture 0 comes back after picture 1, which
    // tells a comparison with the previous frame apart from a memory of all earlier pictures.
    const std::vector<int> sequence = {0, 0, 1, 1, 1, 0, 2};
    const fs::path film = dir_ / "film.mkv";
    {
        VideoWriter writer(film, VideoSettings{});
        for (size_t k = 0; k < sequence.size(); ++k)
            writer.frame(Picture(sequence[k]), Vga::retraceStart(static_cast<int64_t>(k)));
        // Seven frames are written but four converted, one for each run. Remembering every picture
        // would give three, and no reuse at all would give seven.
        EXPECT_EQ(writer.framesWritten(), sequence.size());
        EXPECT_EQ(writer.framesConverted(), 4u);
        writer.finish();
    }
    // This stops the test on a wrong count, so the loop below never asks for a frame the film
    // lacks.
    ASSERT_EQ(VideoPacketTimes(film).size(), sequence.size());
    // Default settings give 640x400, twice the source each way. The comparison is exact, so it
    // holds only while the .mkv film is encoded without loss.
    for (size_t k = 0; k < sequence.size(); ++k)
        EXPECT_TRUE(DecodeFrame(film, static_cast<int64_t>(k)) ==
                    Scaled(AsImage(Picture(sequence[k])), 640, 400))
            << "frame " << k;
}

TEST_F(Writer, KeepsEverySampleWhenTheSoundEndsInsideAnEncoderFrame) {
    // 10000 frames: two whole FLAC frames of 4608 and a short one.
    std::vector<int16_t> sound(2 * 10000);
    // The products wrap within 16 bits and spread over the whole sample range: i = 0 gives -32768,
    // and i = 9 gives 71271 % 65536 - 32768 = -27033. Neighbouring samples differ widely, so a
    // shifted or swapped sample shows.
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    const fs::path film = dir_ / "film.mkv";
    {
        VideoWriter writer(film, VideoSettings{});
        writer.frame(Picture(0), Vga::retraceStart(0));
        // In blocks of uneven length, as the host stream hands them over.
        for (size_t at = 0; at < 10000;) {
            // Blocks start at 441 frames, then 441 + 441 % 97 = 494, then 503, and so on. The
            // minimum cuts the last one so that the total is exactly 10000.
            const size_t n = std::min<size_t>(441 + at % 97, 10000 - at);
            // Positions count stereo frames, while the vector holds two samples for each, hence
            // the factor 2.
            writer.audio(sound.data() + 2 * at, n);
            at += n;
        }
        writer.finish();
    }
    const std::string decoded = DecodeSound(film);
    // The size must match before the bytes are compared, because the comparison reads
    // decoded.size() bytes from both buffers. Here that is 20000 samples of two bytes, 40000 in
    // all.
    ASSERT_EQ(decoded.size(), sound.size() * 2);
    EXPECT_EQ(std::memcmp(decoded.data(), sound.data(), decoded.size()), 0);
}

// Until it is finished the film has no name in the folder (an unnamed
// file) or a hidden one beside the target, never the target's; unfinished,
// it leaves nothing.
TEST_F(Writer, HasNoNameUntilFinishedAndLeavesNothingWhenNotFinished) {
    const fs::path film = dir_ / "film.mp4";
    {
        VideoWriter writer(film, VideoSettings{});
        writer.frame(Picture(0), Vga::retraceStart(0));
        // Taken while the writer is still open. An unnamed file gives an empty list, and a hidden
        // one must have a name that begins with .film.mp4.
        const std::vector<std::string> files = Files();
        ASSERT_LE(files.size(), 1u);
        for (const std::string& name : files) EXPECT_EQ(name.rfind(".film.mp4", 0), 0u) << name;
    }
    // The writer went out of scope without finish(), so its destructor had to clean up.
    EXPECT_TRUE(Files().empty());
}

// One setup the writer must turn down. `says` is only a fragment of the expected message, so the
// rest of its wording may change freely.
struct Refusal {
    const char* name;
    const char* file;
    VideoSettings settings;
    const char* says;
};

class Refused : public Scratch, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, SaysWhyAndWritesNothing) {
    const Refusal& r = GetParam();
    // The same refusal is asked for twice, first from the check alone and then from the
    // constructor. Both must give the same text, so a caller can test settings without opening a
    // film.
    const std::string problem = frost::host::VideoProblem(dir_ / r.file, r.settings);
    EXPECT_NE(problem.find(r.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    try {
        VideoWriter writer(dir_ / r.file, r.settings);
        // This records the failure and goes on, so the folder is still checked below.
        ADD_FAILURE() << "the writer opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), problem);
    }
    EXPECT_TRUE(Files().empty());
}

VideoSettings WithEncoders(const char* video, const char* audio) {
    VideoSettings s;
    s.videoEncoder = video;
    s.audioEncoder = audio;
    return s;
}
VideoSettings WithSize(int width, int height) {
    VideoSettings s;
    s.width = width;
    s.height = height;
    return s;
}
VideoSettings WithRate(int rate) {
    VideoSettings s;
    s.audioRate = rate;
    return s;
}

// Each row departs from the defaults in one respect, so only one reason for the refusal is in
// play. The encoder flac is a real one, but for sound, so it must not be found among the video
// encoders.
const Refusal kRefusals[] = {
    {"NoSuchVideoEncoder", "a.mkv", WithEncoders("no-such-encoder", ""), "no video encoder no-such-encoder"},
    {"NoSuchAudioEncoder", "a.mp4", WithEncoders("", "no-such-encoder"), "no audio encoder no-such-encoder"},
    {"AudioEncoderForPictures", "a.mkv", WithEncoders("flac", ""), "no video encoder flac"},
    {"UnknownExtension", "a.webm", VideoSettings{}, "must end in .mkv"},
    {"NoExtension", "film", VideoSettings{}, "must end in .mkv"},
    {"SizeForTheArchive", "a.mkv", WithSize(800, 600), "640x400"},
    {"AacAt192k", "a.mp4", WithRate(192000), "does not take 192000 Hz"},
};
// The test names come from the first field, so these must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoWriterAccepts, BothExtensionsInAnyCaseAndFlacAtHighRates) {
    EXPECT_EQ(frost::host::VideoProblem("A.MKV", VideoSettings{}), "");
    // 640x480 is accepted for .mp4, while the .mkv case above insists on 640x400. In the same way
    // 192000 Hz passes for .mkv and is refused for .mp4.
    EXPECT_EQ(frost::host::VideoProblem("a.Mp4", WithSize(640, 480)), "");
    EXPECT_EQ(frost::host::VideoProblem("a.mkv", WithRate(192000)), "");
}

// ---- The command line.

struct SizeCase {
    std::vector<const char*> arguments;
    int exitCode;
    // Read only when the exit code is 0; the refused cases leave them at 0.
    int width, height;
};

class VideoSizeOption : public testing::TestWithParam<SizeCase> {};

TEST_P(VideoSizeOption, IsTakenOrRefused) {
    const SizeCase& c = GetParam();
    std::vector<const char*> argv = {"frostmix"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto parsed = frost::host::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "/tmp");
    EXPECT_EQ(parsed.exitCode, c.exitCode) << parsed.error;
    if (c.exitCode == 0) {
        // The options are dereferenced next, so the test must stop here if there are none.
        ASSERT_TRUE(parsed.options);
        EXPECT_EQ(parsed.options->videoWidth, c.width);
        EXPECT_EQ(parsed.options->videoHeight, c.height);
    } else {
        EXPECT_NE(parsed.error.find("--video-size"), std::string::npos) << parsed.error;
    }
}

// The first case shows that without --video-size both numbers stay 0, and the third that the order
// of the options does not matter. The refused ones cover an odd width, a missing or extra number,
// sizes below and above the range, and a size without --video.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoSizeOption,
    testing::Values(SizeCase{{"--video", "a.mp4"}, 0, 0, 0},
                    SizeCase{{"--video", "a.mp4", "--video-size", "1920x1440"}, 0, 1920, 1440},
                    SizeCase{{"--video-size", "16x16", "--video", "a.mp4"}, 0, 16, 16},
                    SizeCase{{"--video", "a.mp4", "--video-size", "641x480"}, 2, 0, 0},
                    SizeCase{{"--video", "a.mp4", "--video-size", "640"}, 2, 0, 0},
                    SizeCase{{"--video", "a.mp4", "--video-size", "640x"}, 2, 0, 0},
                    SizeCase{{"--video", "a.mp4", "--video-size", "8x8"}, 2, 0, 0},
                    SizeCase{{"--video", "a.mp4", "--video-size", "9000x9000"}, 2, 0, 0},
                    SizeCase{{"--video", "a.mp4", "--video-size", "640x480x2"}, 2, 0, 0},
                    SizeCase{{"--video-size", "640x480"}, 2, 0, 0}));

}  // namespace
