// Which folder frostmix takes as its DOS directory without --dir.
#include "host/harness/dosdir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scratch_directory.h"

namespace frost::host {
namespace {

namespace fs = std::filesystem;

class DosDirectory : public ::testing::Test {
  protected:
    // Also called by a test between its cases, to start each from empty folders.
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "share" / "frostmix");
    }
    void Put(const fs::path& file) { std::ofstream(root_ / file) << "x"; }
    frosttest::ScratchDirectory scratch_;
    const fs::path& root_ = scratch_.path();
};

TEST_F(DosDirectory, BesideTheProgramFirstThenTheDataFolder) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        fs::path expected;  // relative to the root
    };
    const std::vector<Case> cases = {
        {"only in the data folder", {"share/frostmix/frostmix.001"}, "share/frostmix"},
        {"beside the program and in the data folder",
         {"bin/frostmix.001", "share/frostmix/frostmix.001"},
         "bin"},
        {"nowhere: the program's folder", {}, "bin"},
        {"a data folder without the part programs", {"share/frostmix/frostmix.004"}, "bin"},
    };
    for (const Case& c : cases) {
        // Empties the tree between cases. Otherwise bin/frostmix.001 from the second case would
        // stay and give the last two their expected bin whatever the search did.
        SetUp();
        for (const char* f : c.files) Put(f);
        // The data folder is given relative to the program's. Paths compare by their text, so the
        // result must come back without the "..".
        EXPECT_EQ(DefaultDosDirectory(root_ / "bin", "../share/frostmix"), root_ / c.expected) << c.name;
    }
}

}  // namespace
}  // namespace frost::host
