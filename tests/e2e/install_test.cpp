// cmake --install into a temporary prefix, then the demo from there: the
// programs find the PC library through their relative run path and the DOS
// directory in the data folder, also after the whole tree has been moved.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Installs the finished build through a real cmake run, then drives the installed programs through
// the shell and judges them by exit code, files on disk and a JSON report. The prefix, logs,
// report and renamed tree all lie in the fixture's scratch folder. One loop makes the same checks
// twice, first at the prefix and then after the rename.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// std::system returns a wait status, not an exit code: on Linux, exit 3 arrives as 768 and is
// unpacked to 3. Any other ending is moved above 255, so it can't pass for an exit code: status 9
// gives 1009, and a failed call's -1 gives 999.
int System(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

class Installed : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(scratch_.path() / "elsewhere"); }
    void TearDown() override {
        // Must happen here: scratch_ is destroyed with the fixture, after TearDown.
        if (HasFailure()) scratch_.keep();
    }
    frosttest::ScratchDirectory scratch_;
};

TEST_F(Installed, TheDemoRunsFromThePrefixAndAfterTheTreeMoves) {
    const fs::path prefix = scratch_.path() / "prefix";
    ASSERT_EQ(System(std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" +
                     prefix.string() + "' >'" + (scratch_.path() / "install.log").string() + "' 2>&1"),
              0)
        << ReadFile(scratch_.path() / "install.log");

    const fs::path bin = prefix / BIN_DIR;
    const fs::path data = prefix / DATA_DIR / "frostmix";
    // EXPECT rather than ASSERT, so one run names every missing file.
    for (const fs::path& file :
         {bin / "frostmix", bin / "frostinfo", prefix / LIB_DIR / "libfrostpc.so", data / "frostmix.001",
          data / "frostmix.002", data / "frostmix.003", data / "frostmix.004", data / "frostmix.s3m",
          prefix / MAN_DIR / "man1" / "frostmix.1", prefix / MAN_DIR / "man1" / "frostinfo.1",
          prefix / LIB_DIR / "libfrostvideo.so"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
#ifdef FROST_WINDOW_LIBRARY
    EXPECT_TRUE(fs::is_regular_file(prefix / LIB_DIR / "libfrostwindow.so"));
#endif

    // Moved as a whole, the tree still runs: nothing in it points back.
    const fs::path moved = scratch_.path() / "moved";
    // The order matters: the second pass renames the prefix away, after which only the moved path
    // exists.
    for (const fs::path& root : {prefix, moved}) {
        if (root == moved) fs::rename(prefix, moved);
        const fs::path report = scratch_.path() / "report.json";
        // Otherwise the second pass could read the first one's report. Removing a file that isn't
        // there is no error.
        fs::remove(report);
        // From another folder, without the build's library on any path.
        const std::string command =
            "cd '" + (scratch_.path() / "elsewhere").string() +
            "' && env -u LD_LIBRARY_PATH -u BLASTER -u ULTRASND '" + (root / BIN_DIR / "frostmix").string() +
            "' --headless --keys 7*space,esc,enter --report '" + report.string() + "' >'" +
            (scratch_.path() / "out").string() + "' 2>'" + (scratch_.path() / "err").string() + "'";
        // Stops here on failure, since parsing a missing or empty report would throw and hide the
        // program's own error text.
        ASSERT_EQ(System(command), 0) << root << ": " << ReadFile(scratch_.path() / "err");
        const auto facts = nlohmann::json::parse(ReadFile(report));
        EXPECT_EQ(facts["warnings"], nlohmann::json::array()) << root;
        ASSERT_EQ(facts["programs"].size(), 4u) << root << ": " << facts["programs"].dump();
        EXPECT_GT(facts["sound"]["peak"].get<double>(), 0.1) << root;
        EXPECT_EQ(System("'" + (root / BIN_DIR / "frostinfo").string() + "' '" +
                         (root / DATA_DIR / "frostmix" / "frostmix.004").string() + "' >/dev/null"),
                  0)
            << root;
    }
}

}  // namespace
