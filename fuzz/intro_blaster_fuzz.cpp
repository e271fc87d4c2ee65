// Module bytes through the intro's path on the Sound Blaster: the software
// mixer fills the halves of the DMA buffer from the card's interrupt. The
// model follows from the input's size, so that every model's output path
// (8-bit mono, Pro stereo, 16-bit) is reached: 1.x, Pro, 16 in turn.
#include <cstddef>
#include <cstdint>

#include "fuzz/intro_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const Models[] = {"A220 I7 D1 T1", "A220 I7 D1 T3", "A220 I7 D1 H5 T6"};
    frostfuzz::IntroCard card;
    card.ultrasound = false;
    card.environment["BLASTER"] = Models[size % 3];
    (void)frostfuzz::RunIntroPath(data, size, card);
    return 0;
}
