#include "demo/demo.h"

#include "art/artdata.h"
#include "player/player.h"
#include "vga/vga.h"

const char TitleProgramName[] = "frostmix.001";
const char WriterProgramName[] = "frostmix.002";
const char EndProgramName[] = "frostmix.003";
const char ModuleFileName[] = "frostmix.004";

namespace {

// Program path for EXEC: at most 79 characters and a terminating zero.
char ExecPath[80];

void MainProgram() {
    // Program start-up: the player unit initialises before anything else.
    InitPlayerUnit();
    DemoSequence();
}

}  // namespace

void RunPartProgram(const char* Name) {
    uint8_t length = 0;
    while (length < 79 && Name[length] != 0) {
        ExecPath[length] = Name[length];
        length++;
    }
    ExecPath[length] = 0;
    Exec(ExecPath, "");
}

void DemoSequence() {
    // 1-2: find the card and configure it; nothing is hooked yet.
    int16_t found = DetectDevice(0);
    ConfigureDevice(found);

    // 3: the title picture, while the card is idle.
    RunPartProgram(TitleProgramName);

    // 4-6: open the player, load the module behind the black screen, play.
    OpenDevice();
    LoadModule(ModuleFileName);
    StartPlaying();

    // 7: the text writer; it ends on ESC at the end of a page.
    RunPartProgram(WriterProgramName);

    // 8-9: the end palette, then the end picture drawn into it.
    LoadPalette(DemoPalette);
    RunPartProgram(EndProgramName);

    // 10: one key, whatever it is (an extended key's scan code stays unread).
    // A pending Ctrl-Break ends the program here with exit code 255.
    (void)ReadKey();

    // 11: fade out while the music still plays.
    FadeToBlack();

    // 12-14: shut the music down.
    StopPlaying();
    FreeModule();
    CloseDevice();

    // 15: 80x25 colour text, cleared, with the BIOS palette.
    Registers regs;
    regs.AX = 0x0003;
    Intr(0x10, regs);
    // 16: returning ends the program with exit code 0.
}

// The image: what a real-mode build of the sequencer, the player and both
// drivers occupies in DOS memory, about 40 KB: some 25 KB of code, the
// palette and other initialised tables, and 14608 bytes of uninitialised data
// (song header, orders, 132 instrument records, channel and voice state).
// Then 4096 bytes of stack and a heap of at most 64000 bytes.
FROST_PROGRAM("frostmix", &MainProgram, 40 * 1024, MainStackBytes, 0, MainHeapMaxBytes, true);
