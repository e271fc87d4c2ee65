// The run time's side of a program run: how a program ends and how its body
// is run with the exit chain. Internal to dos/.
#pragma once

#include <cstdint>
#include <functional>

#include "dos/api.h"
#include "dos/dos.h"

namespace frost {

// Thrown to end the running program (Halt, RunError, Ctrl-Break at a key
// read, DOS function 4Ch) and caught where the program was started. It never
// leaves dos/: system code has no handlers and only passes it through.
struct ProgramEnd {
    uint16_t code;
    bool viaDos;  // DOS function 4Ch: the run time's exit chain is skipped
};

// Runs the program body, then its exit chain, then the run-time error
// message; hooks INT 1Bh with `breakHandler` for the run when the program
// uses the key reader. Returns the exit code DOS sees (low byte).
int RunProgramBody(ProgramContext& context, const std::function<void()>& main, InterruptProc breakHandler);

}  // namespace frost
