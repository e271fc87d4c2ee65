// A test program image: what it does is chosen by the environment variable
// CHILDMODE of the DOS environment it inherits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/api.h"

namespace {

FROST_IMAGE_DATA int Runs = 0;  // initialised data: 0 again at every load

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
        std::snprintf(text, sizeof text, "tail=%u,%.*s,%02X\r\n", psp[0x80], psp[0x80],
                      reinterpret_cast<const char*>(psp + 0x81), psp[0x81 + psp[0x80]]);
        WriteText(text);
        return;
    }
    if (!std::strcmp(mode, "path")) {
        // After the strings and their empty string: a word 1, then the program's path.
        Registers r;
        r.AX = 0x6200;
        Intr(0x21, r);
        const uint8_t* psp = FarPtr(r.BX, 0);
        const char* p =
            reinterpret_cast<const char*>(FarPtr(static_cast<uint16_t>(psp[0x2C] | psp[0x2D] << 8), 0));
        while (*p) p += std::strlen(p) + 1;
        std::snprintf(text, sizeof text, "count=%d path=%s\r\n", p[1] | p[2] << 8, p + 3);
        WriteText(text);
        return;
    }
    if (!std::strcmp(mode, "terminate")) {
        SetExitProc([] { WriteText("exit procedure\r\n"); });
        Registers r;
        r.AX = 0x4C21;  // DOS terminate: the run time's chain does not run
        Intr(0x21, r);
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
