// Which folder frostmix takes as its DOS directory without --dir.
#include "host/harness/dosdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace frost::host {
namespace {

namespace fs = std::filesystem;

class DosDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("frost_dosdir_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "share" / "frostmix");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Put(const fs::path& file) { std::ofstream(root_ / file) << "x"; }
    fs::path root_;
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
        SetUp();
        for (const char* f : c.files) Put(f);
        EXPECT_EQ(DefaultDosDirectory(root_ / "bin", "../share/frostmix"), root_ / c.expected) << c.name;
    }
}

}  // namespace
}  // namespace frost::host
