// Module bytes through the loader and a bounded number of engine ticks on
// the stand-in PC, the way frostinfo examines a file.
#include <cstddef>
#include <cstdint>

#include "fuzz/scratch.h"
#include "tools/songlength.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = frostfuzz::WriteInput("input.mod", data, size);
    frostinfo::Options options;
    options.timeline = true;
    options.tickLimit = 3000;
    options.shortBells = true;
    (void)frostinfo::Examine(file, options);
    return 0;
}
