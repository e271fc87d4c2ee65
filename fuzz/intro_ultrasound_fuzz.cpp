// Module bytes through the intro's path on the UltraSound: the samples go
// into the card's memory and the driver programs its voices on every tick,
// paced by the card's own timer or, every other input, by the PC's timer
// (ULTRASND without its fifth field).
#include <cstddef>
#include <cstdint>

#include "fuzz/intro_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const Settings[] = {"240,3,3,5,5", "240,3,3,5"};
    frostfuzz::IntroCard card;
    card.soundBlaster = false;
    card.environment["ULTRASND"] = Settings[size % 2];
    (void)frostfuzz::RunIntroPath(data, size, card);
    return 0;
}
