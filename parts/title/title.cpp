// "frostmix.001", the title picture: fades the previous screen out, shows
// the title picture in mode 13h for 200 frames and fades it out again,
// leaving mode 13h with an all-black palette.
#include <cstring>

#include "art/artdata.h"
#include "dos/api.h"
#include "vga/vga.h"

namespace {

void TitleMain() {
    FadeToBlack();

    Registers regs;
    regs.AX = 0x0013;
    Intr(0x10, regs);

    LoadPalette(&TitleImage[0]);

    for (uint8_t frame = 1; frame <= 60; frame++) WaitRetrace();

    std::memcpy(FarPtr(0xA000, 0), &TitleImage[768], TitlePictureBytes);

    for (uint16_t frame = 1; frame <= 200; frame++) WaitRetrace();

    FadeToBlack();
}

}  // namespace

// Code is a few hundred bytes; the data block is the palette and the picture.
FROST_PROGRAM("frostmix.001", &TitleMain, TitleImageBytes + 2048, 16384, 0, 0, false);
