// Writes COUNT small modules into FOLDER for the whole-archive tests and
// benchmarks: MODs and S3Ms of 4 to 32 channels, each a few seconds of
// music, built with the tests' module writer.
//
//   fixture_modules FOLDER COUNT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/frostplay/fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fixture_modules FOLDER COUNT\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int count = std::atoi(argv[2]);
    std::filesystem::create_directories(folder);
    constexpr int kChannels[] = {4, 8, 16, 32};
    for (int i = 0; i < count; ++i) {
        const int channels = kChannels[(i / 2) % 4];
        char name[32];
        if (i % 2 == 0) {
            std::snprintf(name, sizeof name, "mod%04d.mod", i);
            modwriter::WriteFile(folder / name, frosttest::SmallMod(channels, 1));
        } else {
            // 6 rows of 0.12 s a pattern: 40 patterns are 4.8 s of music.
            std::snprintf(name, sizeof name, "s3m%04d.s3m", i);
            modwriter::WriteFile(folder / name, frosttest::WideS3m(channels, 40));
        }
    }
    return 0;
}
