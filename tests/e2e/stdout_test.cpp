// What the programs put on standard output: the WAV alone with --wav -
// (console text then on standard error), and the version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}
uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

int System(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

class StandardOutput : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) scratch_.keep();
    }
    std::string Path(const std::string& name) const { return (scratch_.path() / name).string(); }
    frosttest::ScratchDirectory scratch_;
};

// The test program types its chart, takes a key and beeps; with --wav - its
// sound is the whole of standard output, read through a pipe (header of a
// stream of unknown length) or sent into a file (sizes filled in).
TEST_F(StandardOutput, WavToStandardOutputIsTheOnlyThingThere) {
    struct Case {
        const char* how;
        std::string tail;  // what takes standard output
        bool sizesKnown;
    };
    for (const Case& c : {Case{"pipe", "| cat > " + Path("sound.wav"), false},
                          Case{"file", "> " + Path("sound.wav"), true}}) {
        const std::string command = "env -u BLASTER -u ULTRASND " + std::string(FROSTMIX_EXE) +
                                    " --headless --program testprog.exe --keys space --wav - 2>" +
                                    Path("stderr") + " </dev/null " + c.tail;
        ASSERT_EQ(System(command), 0) << c.how << ": " << ReadFile(Path("stderr"));
        const std::string wav = ReadFile(Path("sound.wav"));
        const std::string err = ReadFile(Path("stderr"));
        ASSERT_GT(wav.size(), 44u) << c.how;
        EXPECT_EQ(wav.substr(0, 4), "RIFF") << c.how;
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ") << c.how;
        EXPECT_EQ(Le16(wav, 20), 1) << c.how;  // PCM
        EXPECT_EQ(Le16(wav, 22), 2) << c.how;  // stereo
        EXPECT_EQ(Le32(wav, 24), 44100u) << c.how;
        EXPECT_EQ(Le16(wav, 34), 16) << c.how;
        EXPECT_EQ(wav.substr(36, 4), "data") << c.how;
        // Nothing but whole stereo frames after the header: no console text.
        EXPECT_EQ((wav.size() - 44) % 4, 0u) << c.how;
        EXPECT_EQ(wav.find("frostmix test program"), std::string::npos) << c.how;
        if (c.sizesKnown) {
            EXPECT_EQ(Le32(wav, 40), wav.size() - 44) << c.how;
            EXPECT_EQ(Le32(wav, 4), wav.size() - 8) << c.how;
        } else {
            EXPECT_EQ(Le32(wav, 40), 0xFFFFFFFFu) << c.how;
        }
        // The beep is in it.
        int peak = 0;
        for (size_t at = 44; at + 1 < wav.size(); at += 2)
            peak = std::max(peak, std::abs(static_cast<int16_t>(Le16(wav, at))));
        EXPECT_GT(peak, 1000) << c.how;
        // The console text went to standard error instead, and the summary
        // names where the sound went.
        EXPECT_NE(err.find("frostmix test program: key 20"), std::string::npos) << c.how << ": " << err;
        EXPECT_NE(err.find("wrote sound to standard output"), std::string::npos) << c.how << ": " << err;
    }
}

TEST_F(StandardOutput, EveryProgramShowsTheProjectVersion) {
    for (const std::string& program : {std::string(FROSTMIX_EXE), std::string(FROSTINFO_EXE)}) {
        ASSERT_EQ(System(program + " --version >" + Path("out") + " 2>" + Path("err")), 0) << program;
        const std::string name = fs::path(program).filename().string();
        const std::string expected =
            name == "frostmix" ? "frostmix " FROST_VERSION "\n" : name + " (frostmix) " FROST_VERSION "\n";
        EXPECT_EQ(ReadFile(Path("out")), expected);
        EXPECT_EQ(ReadFile(Path("err")), "");
    }
}

// What a program prints on standard output must get there: into a full
// device (a private node, root only) --help, --version and frostinfo's facts
// end with exit code 1 and one line, not 0.
TEST_F(StandardOutput, AFullStandardOutputIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const std::string module = std::string(FROST_OUT_DIR) + "/frostmix.004";
    struct Case {
        const char* program;
        std::string arguments;
    };
    const Case cases[] = {
        {"frostmix", FROSTMIX_EXE " --help"},
        {"frostmix", FROSTMIX_EXE " --version"},
        {"frostplay", FROSTPLAY_EXE " --help"},
        {"frostplay", FROSTPLAY_EXE " --version"},
        {"frostinfo", FROSTINFO_EXE " --help"},
        {"frostinfo", FROSTINFO_EXE " --version"},
        {"frostinfo", FROSTINFO_EXE " '" + module + "'"},
    };
    for (const Case& c : cases) {
        const int code = System(c.arguments + " >'" + Path("full") + "' 2>'" + Path("err") + "'");
        EXPECT_EQ(code, 1) << c.arguments;
        EXPECT_EQ(ReadFile(Path("err")),
                  std::string(c.program) + ": cannot write standard output: No space left on device\n")
            << c.arguments;
    }
}

}  // namespace
