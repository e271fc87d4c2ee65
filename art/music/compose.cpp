// Build-time composer: synthesises the instruments, writes the patterns and
// saves the piece as "frostmix.004" (a 4-channel "M.K." MOD) and as
// "frostmix.s3m" into the folder given on the command line.
#include <exception>
#include <filesystem>
#include <iostream>

#include "art/music/module.h"
#include "art/music/score.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: frostcompose OUTPUT_FOLDER\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const frostmusic::Module module = frostmusic::ComposeFrostmix();
        frostmusic::SaveFile(folder / "frostmix.004", frostmusic::WriteMod(module));
        frostmusic::SaveFile(folder / "frostmix.s3m", frostmusic::WriteS3m(module));
    } catch (const std::exception& e) {
        std::cerr << "frostcompose: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
