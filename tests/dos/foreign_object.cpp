// A shared object that is no program image of this build, with a
// constructor that leaves a marker file (named by the host environment
// variable FROST_FOREIGN_MARKER) if it is ever loaded. EXEC must refuse it
// under any name without loading it.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void LeaveMarker() {
    if (const char* marker = std::getenv("FROST_FOREIGN_MARKER")) {
        if (std::FILE* f = std::fopen(marker, "w")) {
            std::fputs("foreign code ran\n", f);
            std::fclose(f);
        }
    }
}

// The symbol a loadable program image once had.
extern "C" __attribute__((visibility("default"))) const int frost_program_image;
const int frost_program_image = 0;
