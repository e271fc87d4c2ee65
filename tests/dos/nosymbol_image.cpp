// A loadable object with code but without a program image symbol.
#include "dos/api.h"

extern "C" __attribute__((visibility("default"))) void frost_not_a_program() {
    WriteText("no\r\n");
}
