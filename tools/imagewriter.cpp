// Writes the image files of programs of the PC's program library
// (dos/programs.h): frostimagewriter FOLDER NAME... writes FOLDER/NAME for
// each DOS name. Run by the build for every program image it makes.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dos/programs.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: frostimagewriter FOLDER NAME...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const frost::BuiltInProgram* program = frost::FindBuiltInProgram(argv[i]);
        if (!program) {
            std::fprintf(stderr, "frostimagewriter: %s is no program of this build\n", argv[i]);
            return 1;
        }
        const auto bytes = frost::ImageFileBytes(*program);
        const std::filesystem::path file = folder / argv[i];
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "frostimagewriter: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
