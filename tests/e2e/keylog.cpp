// Test program "keylog.exe": prints a few environment variables, then each
// key it reads with the BIOS tick count at that moment, until Esc, which
// ends it with exit code 5.
#include "dos/api.h"

namespace {

const char HexDigits[] = "0123456789ABCDEF";

void WriteHex(uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) WriteChar(HexDigits[(value >> (4 * i)) & 15]);
}

void WriteDecimal(uint32_t value) {
    char text[12];
    int n = 0;
    do {
        text[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) WriteChar(text[--n]);
}

void ShowVariable(const char* name) {
    WriteText(name);
    WriteChar('=');
    WriteText(GetEnv(name));
    WriteText("\r\n");
}

void KeyLogMain() {
    ShowVariable("FROSTTEST");
    ShowVariable("BLASTER");
    ShowVariable("ULTRASND");
    for (;;) {
        const char key = ReadKey();
        uint8_t scan = 0;
        if (key == 0) scan = static_cast<uint8_t>(ReadKey());
        WriteText("key ");
        WriteHex(static_cast<uint8_t>(key), 2);
        WriteChar(' ');
        WriteHex(scan, 2);
        WriteText(" tick ");
        WriteDecimal(PollLong(0x40, 0x6C));
        WriteText("\r\n");
        if (key == 27) Halt(5);
    }
}

}  // namespace

FROST_PROGRAM("keylog", KeyLogMain, 2048, 2048, 0, 4096, true);
