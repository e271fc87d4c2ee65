/*
 * Drives the VGA palette through the DAC's ports, where an entry's index goes out first and its
 * red, green and blue then pass in that order through one data port.
 */
#include "vga/vga.h"

#include "dos/api.h"

void GetDacEntry(uint8_t Index, uint8_t& Red, uint8_t& Green, uint8_t& Blue) {
    PortOut(DacReadIndexPort, Index);
    Red = PortIn(DacDataPort);
    Green = PortIn(DacDataPort);
    Blue = PortIn(DacDataPort);
}

void SetDacEntry(uint8_t Index, const uint8_t& Red, const uint8_t& Green, const uint8_t& Blue) {
    PortOut(DacWriteIndexPort, Index);
    PortOut(DacDataPort, Red);
    PortOut(DacDataPort, Green);
    PortOut(DacDataPort, Blue);
}

void LoadPalette(const uint8_t* Table) {
    uint16_t position = 0;  // byte position in the table, 3 per entry
    // The counter is 16 bits wide because a uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (uint16_t n = 0; n <= 255; n++) {
        PortOut(DacWriteIndexPort, static_cast<uint8_t>(n));
        PortOut(DacDataPort, Table[position]);
        PortOut(DacDataPort, Table[position + 1]);
        PortOut(DacDataPort, Table[position + 2]);
        position = static_cast<uint16_t>(position + 3);
    }
}

void WaitRetrace() {
    // Let a retrace that is already running end, then wait for the next one.
    while ((PortIn(InputStatusPort) & RetraceBit) != 0) {
    }
    while ((PortIn(InputStatusPort) & RetraceBit) == 0) {
    }
}

void FadeToBlack() {
    for (uint8_t step = 1; step <= 64; step++) {
        WaitRetrace();
        for (uint16_t entry = 0; entry <= 255; entry++) {
            uint8_t red = 0;
            uint8_t green = 0;
            uint8_t blue = 0;
            // The DAC itself holds the fade's progress, so the palette is lost unless the caller
            // can load it again.
            GetDacEntry(static_cast<uint8_t>(entry), red, green, blue);
            // Stopping at 0 keeps a channel from wrapping to 255: 63, 10, 0 is 53, 0, 0 after ten
            // steps and black after 63.
            if (red > 0) red--;
            if (green > 0) green--;
            if (blue > 0) blue--;
            SetDacEntry(static_cast<uint8_t>(entry), red, green, blue);
        }
    }
}
