// The README's demo command, scripts/run-demo.sh, in a copy of the tree
// whose install step, cmake and frostmix are stand-ins that log their
// arguments: which front-end it starts with and without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

void WriteScript(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << text << "\n";
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

class DemoScript : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(scratch_.path() / "scripts");
        fs::copy_file(RUN_DEMO_SH, scratch_.path() / "scripts/run-demo.sh");
        WriteScript(scratch_.path() / "scripts/install-deps.sh", "exit 0");
        WriteScript(scratch_.path() / "bin/cmake", "exit 0");
        WriteScript(scratch_.path() / "build/out/frostmix", "echo \"$*\" >>\"$(dirname \"$0\")/calls.txt\"");
    }
    void TearDown() override {
        if (HasFailure()) scratch_.keep();
    }
    // Runs the script with `environment` in front and `args` after it;
    // returns its exit code.
    int Run(const std::string& environment, const std::string& args) {
        const std::string command = "cd '" + scratch_.path().string() +
                                    "' && env -u DISPLAY -u WAYLAND_DISPLAY PATH='" +
                                    (scratch_.path() / "bin").string() + ":" + std::getenv("PATH") + "' " +
                                    environment + " bash scripts/run-demo.sh " + args + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    }
    std::string Calls() { return ReadFile(scratch_.path() / "build/out/calls.txt"); }
    std::string Out() { return ReadFile(scratch_.path() / "out.txt"); }
    frosttest::ScratchDirectory scratch_;
};

TEST_F(DemoScript, WithoutADisplayItRecordsAndSaysWhere) {
    ASSERT_EQ(Run("", ""), 0) << ReadFile(scratch_.path() / "err.txt");
    const std::string calls = Calls();
    EXPECT_EQ(calls.rfind(
                  "--headless --keys 7*space,esc,enter --wav " + (scratch_.path() / "recording").string(), 0),
              0)
        << calls;
    EXPECT_NE(Out().find("Sound: " + (scratch_.path() / "recording/frostmix.wav").string()),
              std::string::npos)
        << Out();
}

TEST_F(DemoScript, WithADisplayItOpensTheWindow) {
    ASSERT_EQ(Run("DISPLAY=:7", "--scale 3"), 0) << ReadFile(scratch_.path() / "err.txt");
    EXPECT_EQ(Calls(), "--scale 3\n");
    EXPECT_FALSE(fs::exists(scratch_.path() / "recording"));
}

// frostmix says "run with --headless" where the display names no server:
// the script then records as it does without a display.
TEST_F(DemoScript, HeadlessAskedForRecordsEvenWithADisplay) {
    ASSERT_EQ(Run("DISPLAY=:7", "--headless"), 0) << ReadFile(scratch_.path() / "err.txt");
    const std::string calls = Calls();
    EXPECT_EQ(calls.rfind("--headless --keys 7*space,esc,enter --wav ", 0), 0) << calls;
    EXPECT_NE(Out().find("ran the headless recorder"), std::string::npos) << Out();
}

}  // namespace
