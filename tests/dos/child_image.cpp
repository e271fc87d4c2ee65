// A test program image: what it does is chosen by the environment variable
// CHILDMODE of the DOS environment it inherits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/api.h"

namespace {

int Runs = 0;  // initialised data: 0 again at every load

void Main() {
    ++Runs;
    const char* mode = GetEnv("childmode");
    char text[64];
    if (!std::strcmp(mode, "halt")) Halt(static_cast<uint16_t>(std::atoi(GetEnv("CHILDCODE"))));
    if (!std::strcmp(mode, "error")) {
        for (;;) GetMem(60000);  // runs out of heap
    }
    if (!std::strcmp(mode, "runs")) {
        std::snprintf(text, sizeof text, "runs=%d\r\n", Runs);
        WriteText(text);
        return;
    }
    if (!std::strcmp(mode, "tail")) {
        Registers r;
        r.AX = 0x6200;
        Intr(0x21, r);
        const uint8_t* psp = FarPtr(r.BX, 0);
        std::snprintf(text, sizeof text, "tail=%u,%02X\r\n", psp[0x80], psp[0x81 + psp[0x80]]);
        WriteText(text);
        return;
    }
    if (!std::strcmp(mode, "key")) {
        const char c = ReadKey();
        std::snprintf(text, sizeof text, "key=%02X\r\n", static_cast<uint8_t>(c));
        WriteText(text);
        return;
    }
    WriteText("child\r\n");
}

}  // namespace

FROST_PROGRAM("child", Main, 4096, 2048, 0, 100000, true);
