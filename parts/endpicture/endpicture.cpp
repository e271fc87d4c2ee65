// "frostmix.003", the end picture: copies the picture into the mode-13h
// frame and ends at once. It sets neither the mode nor the palette.
#include <cstring>

#include "art/artdata.h"
#include "dos/api.h"

namespace {

void EndPictureMain() {
    std::memcpy(FarPtr(0xA000, 0), EndImage, EndImageBytes);
}

}  // namespace

FROST_PROGRAM("frostmix.003", &EndPictureMain, EndImageBytes + 1024, 16384, 0, 0, false);
