// The run-time half of dos/api.h: what a program links besides the hardware
// calls. It asks DOS and the BIOS through software interrupts, as a DOS
// program's run time does, and keeps its state in the running program's
// context.
#include "dos/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/costs.h"
#include "dos/records.h"
#include "machine/machine.h"

using frost::Dos;
using frost::Machine;
using frost::ProgramContext;
using frost::ProgramEnd;

namespace {

// Gives the running program's context by reference, so the callers below use it without a null
// test. ExitCode and ErrorCode go through current() instead, because they must also answer when no
// program runs.
ProgramContext& Ctx() {
    return Dos::get().program();
}

// Reset, Exec and ReadBytes share this one buffer, so its contents hold only until the next of
// them runs.
uint8_t* Transfer() {
    return Machine::get().at(static_cast<uint32_t>(frost::kTransferSegment) * 16u);
}

// DOS reports failure through the carry flag. AX then holds the error code instead of a result, so
// this must be tested before AX is used.
bool Carry(const Registers& r) {
    return (r.Flags & FlagCarry) != 0;
}

void Teletype(char c) {
    Registers r;
    // The cast through uint8_t keeps a character above 7Fh from sign-extending into AH: E9h must
    // give 0EE9h, not FFE9h, which would ask for another BIOS function.
    r.AX = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c));
    Intr(0x10, r);
}

// ---- I/O result handling
// A checked operation ends the program when a result is pending.
void CheckIo(ProgramContext& ctx) {
    if (ctx.ioChecks && ctx.ioResult) {
        const int16_t code = ctx.ioResult;
        // RunError throws, so the result has to be cleared first. Otherwise the first file
        // operation of an exit procedure would find it still pending.
        ctx.ioResult = 0;
        RunError(static_cast<uint16_t>(code));
    }
}

// While a result is pending every file operation does nothing (and a checked
// one ends the program with it).
bool Pending(ProgramContext& ctx) {
    // Returns true only with checks off. With checks on, CheckIo throws and the caller never
    // resumes.
    if (!ctx.ioResult) return false;
    CheckIo(ctx);
    return true;
}

// Only records the code. Each file operation calls CheckIo as its last step, after its own state
// is settled, and that is where a checked program ends.
void Fail(ProgramContext& ctx, int code) {
    ctx.ioResult = static_cast<int16_t>(code);
}

// Moves the file pointer from the start (whence 0), the current position (1) or the end (2). DOS
// answers with the new absolute position, so whence 1 with offset 0 just asks where the file
// stands. On failure `position` keeps its old value.
bool Seek(int16_t handle, uint8_t whence, int32_t offset, uint32_t& position, int& error) {
    Registers r;
    r.AX = static_cast<uint16_t>(0x4200 | whence);
    r.BX = static_cast<uint16_t>(handle);
    // The offset travels as CX:DX, high word first: 00012345h becomes CX=0001h, DX=2345h.
    r.CX = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    r.DX = static_cast<uint16_t>(offset);
    Intr(0x21, r);
    if (Carry(r)) {
        error = r.AX;
        return false;
    }
    position = (static_cast<uint32_t>(r.DX) << 16) | r.AX;
    return true;
}

void ActOnBreak(ProgramContext& ctx) {
    if (!ctx.breakFlag) return;
    // Cleared before Halt, because the exit chain still runs and a ReadKey in it would otherwise
    // halt again. The half-delivered extended key is dropped along with the queued ones.
    ctx.breakFlag = false;
    ctx.scanPending = false;
    while (true) {
        Registers r;
        // Function 01h only looks and sets the zero flag when the buffer is empty. Function 00h
        // removes a key but waits for one, so it is called only after a key has been seen.
        r.AX = 0x0100;
        Intr(0x16, r);
        if (r.Flags & FlagZero) break;
        r.AX = 0x0000;
        Intr(0x16, r);
    }
    for (char c : {'^', 'C', '\r', '\n'}) Teletype(c);
    Halt(255);
}

uint16_t EnvironmentSegment() {
    Registers r;
    // DOS function 62h returns the PSP segment of the running program in BX.
    r.AX = 0x6200;
    Intr(0x21, r);
    return reinterpret_cast<const frost::ProgramSegmentPrefix*>(FarPtr(r.BX, 0))->Environment;
}

}  // namespace

namespace frost {

int RunProgramBody(ProgramContext& ctx, const std::function<void()>& main, InterruptProc breakHandler) {
    if (ctx.usesKeyReader) {
        Registers r;
        // The old vector is fetched as ES:BX before SetIntVec replaces it, and is kept with the
        // segment in the high word for the restore at the end.
        r.AX = 0x351B;
        Intr(0x21, r);
        ctx.savedBreakVector = (static_cast<uint32_t>(r.ES) << 16) | r.BX;
        SetIntVec(0x1B, breakHandler);
    }
    bool viaDos = false;
    try {
        main();
    } catch (const ProgramEnd& end) {
        // Halt and RunError store their exit code in the context before throwing, so the code is
        // copied from the exception only when the program ended through DOS.
        viaDos = end.viaDos;
        if (viaDos) ctx.exitCode = end.code;
    }
    // The exit chain: take the current procedure, clear the slot, call it;
    // repeat while one is installed. A Halt inside one goes on with the rest.
    while (!viaDos && ctx.exitProc) {
        const ExitProcedure procedure = ctx.exitProc;
        // Emptying the slot before the call is what ends the loop: a procedure that installs
        // nothing is the last one, and one that fails is not entered again.
        ctx.exitProc = nullptr;
        try {
            procedure();
        } catch (const ProgramEnd& end) {
            viaDos = end.viaDos;
            if (viaDos) ctx.exitCode = end.code;
        }
    }
    // A Halt inside an exit procedure sets errorCode to 0, which suppresses the message for an
    // earlier run-time error.
    if (!viaDos && ctx.errorCode) {
        Dos::get().noteRunError(ctx);
        // With a five-digit code the text takes 35 characters plus the terminator.
        char message[48];
        std::snprintf(message, sizeof message, "Runtime error %u at 0000:0000.\r\n", ctx.errorCode);
        WriteText(message);
    }
    // Restored only after the exit chain and the message, so the break handler stays in place
    // while they run.
    if (ctx.usesKeyReader) {
        Registers r;
        r.AX = 0x251B;
        r.DS = static_cast<uint16_t>(ctx.savedBreakVector >> 16);
        r.DX = static_cast<uint16_t>(ctx.savedBreakVector);
        Intr(0x21, r);
    }
    // DOS sees one byte: Halt(256) ends as 0, Halt(255) as 255.
    return ctx.exitCode & 0xFF;
}

}  // namespace frost

// ---------------------------------------------------------------------------
// Exit chain, Halt, run-time errors
// ---------------------------------------------------------------------------

ExitProcedure GetExitProc() {
    // A procedure that replaces another keeps this value and reinstalls it when it runs. That
    // continues the chain, since the slot is empty by then.
    return Ctx().exitProc;
}
void SetExitProc(ExitProcedure procedure) {
    Ctx().exitProc = procedure;
}
uint16_t ExitCode() {
    ProgramContext* c = Dos::get().current();
    return c ? c->exitCode : 0;
}
uint16_t ErrorCode() {
    ProgramContext* c = Dos::get().current();
    return c ? c->errorCode : 0;
}

// Does not return: the exception unwinds to RunProgramBody, which then runs the exit chain.
void Halt(uint16_t code) {
    ProgramContext& ctx = Ctx();
    ctx.exitCode = code;
    ctx.errorCode = 0;
    throw ProgramEnd{code, false};
}

void RunError(uint16_t code) {
    ProgramContext& ctx = Ctx();
    ctx.exitCode = code;
    ctx.errorCode = code;
    // GetMem stores the size it could not get just before calling here; for other errors a size
    // left from earlier would mislead.
    if (code != ErrorHeapOverflow) ctx.failedRequest = 0;
    // Called before the throw, while the failing call is still on the stack.
    Dos::get().takeRunError(ctx);
    throw ProgramEnd{code, false};
}

// ---------------------------------------------------------------------------
// Heap
// ---------------------------------------------------------------------------

void* GetMem(uint16_t size) {
    ProgramContext& ctx = Ctx();
    // A request for nothing gives null, which FreeMem accepts and ignores. A request that cannot
    // be met ends the program, so callers need no null test for it.
    if (size == 0) return nullptr;
    const auto block = ctx.heap.allocate(size);
    if (!block) {
        ctx.failedRequest = size;
        RunError(ErrorHeapOverflow);
    }
    Dos::get().noteHeapUse(ctx);
    return Machine::get().at(*block);
}

void FreeMem(void* block, uint16_t size) {
    if (!block || size == 0) return;
    ProgramContext& ctx = Ctx();
    Machine& m = Machine::get();
    // The order matters: linearOf is asked only about pointers that contains accepts. A block the
    // heap refuses to release is treated like a foreign pointer.
    if (!m.contains(block) || !ctx.heap.release(m.linearOf(block), size)) RunError(204);  // invalid pointer
}

uint32_t MaxAvail() {
    return Ctx().heap.maxAvail();
}
uint32_t MemAvail() {
    return Ctx().heap.memAvail();
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

void SetIoChecks(bool on) {
    Ctx().ioChecks = on;
}

// Reading the result also clears it, so a second call gives 0. With checks off, file operations
// stay idle until this is called.
int16_t IOResult() {
    ProgramContext& ctx = Ctx();
    const int16_t result = ctx.ioResult;
    ctx.ioResult = 0;
    return result;
}

void Assign(FileRec& file, const char* name) {
    file.Handle = -1;
    // Must not be zero: FilePos and FileSize divide by it even when the file is not open and
    // checks are off.
    file.RecSize = 128;
    std::memset(file.Name, 0, sizeof file.Name);
    // Longer names are cut; the last byte stays zero from the memset.
    std::strncpy(file.Name, name, sizeof file.Name - 1);
}

void Reset(FileRec& file, uint16_t recordSize) {
    ProgramContext& ctx = Ctx();
    if (Pending(ctx)) return;
    if (file.Handle >= 0) {  // reopening an open file closes it first
        Registers r;
        r.AX = 0x3E00;
        r.BX = static_cast<uint16_t>(file.Handle);
        Intr(0x21, r);
        file.Handle = -1;
    }
    uint8_t* name = Transfer();
    std::memset(name, 0, sizeof file.Name);
    // DOS takes the name as DS:DX, so it is copied into conventional memory; the cleared buffer
    // supplies the terminator.
    std::memcpy(name, file.Name, strnlen(file.Name, sizeof file.Name - 1));
    Registers r;
    // Access mode 0 in AL opens the file for reading only.
    r.AX = 0x3D00;
    r.DS = frost::kTransferSegment;
    r.DX = 0;
    Intr(0x21, r);
    if (Carry(r)) {
        Fail(ctx, r.AX);
    } else {
        file.Handle = static_cast<int16_t>(r.AX);
        file.RecSize = recordSize ? recordSize : 128;
    }
    CheckIo(ctx);
}

void Close(FileRec& file) {
    ProgramContext& ctx = Ctx();
    if (Pending(ctx)) return;
    if (file.Handle < 0) {
        Fail(ctx, ErrorFileNotOpen);
    } else {
        Registers r;
        r.AX = 0x3E00;
        r.BX = static_cast<uint16_t>(file.Handle);
        Intr(0x21, r);
        if (Carry(r)) Fail(ctx, r.AX);
        // The handle is given up even when DOS reports an error, so a second Close fails with
        // ErrorFileNotOpen.
        file.Handle = -1;
    }
    CheckIo(ctx);
}

void Seek(FileRec& file, int32_t record) {
    ProgramContext& ctx = Ctx();
    if (Pending(ctx)) return;
    uint32_t position = 0;
    int error = 0;
    if (file.Handle < 0) {
        // The product is formed unsigned, where overflow wraps instead of being undefined. Record
        // 3 of 128 bytes seeks to byte 384.
        Fail(ctx, ErrorFileNotOpen);
    } else if (!Seek(file.Handle, 0, static_cast<int32_t>(static_cast<uint32_t>(record) * file.RecSize),
                     position, error)) {
        Fail(ctx, error);
    }
    CheckIo(ctx);
}

int32_t FilePos(FileRec& file) {
    ProgramContext& ctx = Ctx();
    if (Pending(ctx)) return 0;
    uint32_t position = 0;
    int error = 0;
    if (file.Handle < 0) {
        Fail(ctx, ErrorFileNotOpen);
    } else if (!Seek(file.Handle, 1, 0, position, error)) {
        Fail(ctx, error);
    }
    CheckIo(ctx);
    // Counts whole records: byte 300 with 128-byte records gives 2. After a failure position is
    // still 0, and so is the answer.
    return static_cast<int32_t>(position / file.RecSize);
}

int32_t FileSize(FileRec& file) {
    ProgramContext& ctx = Ctx();
    if (Pending(ctx)) return 0;
    uint32_t here = 0;
    uint32_t end = 0;
    uint32_t back = 0;
    int error = 0;
    // Notes the current position, seeks to the end to learn the length, then seeks back, stopping
    // at the first failure. A trailing partial record is not counted: 1000 bytes in records of 128
    // give 7.
    if (file.Handle < 0) {
        Fail(ctx, ErrorFileNotOpen);
    } else if (!Seek(file.Handle, 1, 0, here, error) || !Seek(file.Handle, 2, 0, end, error) ||
               !Seek(file.Handle, 0, static_cast<int32_t>(here), back, error)) {
        Fail(ctx, error);
    }
    CheckIo(ctx);
    return static_cast<int32_t>(end / file.RecSize);
}

namespace {

// Reads `bytes` through DOS function 3Fh; a buffer outside conventional
// memory goes through DOS's transfer buffer. Returns the bytes read, or -error.
int64_t ReadBytes(int16_t handle, uint8_t* buffer, uint32_t bytes) {
    Machine& m = Machine::get();
    // Both the first and the last byte must lie in conventional memory for DOS to write straight
    // into the buffer.
    const bool direct = m.contains(buffer) && (bytes == 0 || m.contains(buffer + bytes - 1));
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t chunk = std::min<uint32_t>(bytes - done, frost::kTransferBytes);
        Registers r;
        r.AX = 0x3F00;
        r.BX = static_cast<uint16_t>(handle);
        r.CX = static_cast<uint16_t>(chunk);
        if (direct) {
            // Each chunk gets a fresh segment with an offset of 0 to 15: linear 12345h becomes
            // 1234h:0005h.
            const uint32_t linear = m.linearOf(buffer + done);
            r.DS = static_cast<uint16_t>(linear >> 4);
            r.DX = static_cast<uint16_t>(linear & 15);
        } else {
            r.DS = frost::kTransferSegment;
            r.DX = 0;
        }
        Intr(0x21, r);
        // An error in a later chunk discards the count of the earlier ones, though their bytes are
        // already in the buffer.
        if (Carry(r)) return -static_cast<int64_t>(r.AX);
        if (!direct) std::memcpy(buffer + done, Transfer(), r.AX);
        done += r.AX;
        // A short read means the end of the file, and it also ends the loop when DOS delivers
        // nothing at all.
        if (r.AX < chunk) break;
    }
    return done;
}

void Read(FileRec& file, void* buffer, uint16_t count, uint16_t* result) {
    ProgramContext& ctx = Ctx();
    // Set before the pending test, so a skipped read reports 0 records, not whatever the caller's
    // variable held.
    if (result) *result = 0;
    if (Pending(ctx)) return;
    if (file.Handle < 0) {
        Fail(ctx, ErrorFileNotOpen);
    } else {
        // Even 65535 records of 65535 bytes fit in 32 bits.
        const uint32_t bytes = static_cast<uint32_t>(count) * file.RecSize;
        const int64_t done = ReadBytes(file.Handle, static_cast<uint8_t*>(buffer), bytes);
        if (done < 0) {
            Fail(ctx, static_cast<int>(-done));
        } else if (result) {
            *result = static_cast<uint16_t>(static_cast<uint32_t>(done) / file.RecSize);
        } else if (static_cast<uint32_t>(done) < bytes) {
            // Without a `result` the caller could not notice a short read, so it becomes an error;
            // with one, the count of whole records tells.
            Fail(ctx, ErrorDiskRead);
        }
    }
    CheckIo(ctx);
}

}  // namespace

void BlockRead(FileRec& file, void* buffer, uint16_t count) {
    Read(file, buffer, count, nullptr);
}

void BlockRead(FileRec& file, void* buffer, uint16_t count, uint16_t& result) {
    Read(file, buffer, count, &result);
}

// ---------------------------------------------------------------------------
// Environment and program execution
// ---------------------------------------------------------------------------

const char* GetEnv(const char* name) {
    ProgramContext& ctx = Ctx();
    // The text is kept in the context because the caller gets a bare pointer: it holds until the
    // next GetEnv of the same program. An unset variable gives an empty string, not null.
    ctx.envValue = Dos::lookup(EnvironmentSegment(), name).value_or("");
    return ctx.envValue.c_str();
}

void Exec(const char* path, const char* commandTail) {
    ProgramContext& ctx = Ctx();
    // Program name at +0, command tail at +80h, parameter block at +100h.
    constexpr uint16_t kTail = 0x80, kBlock = 0x100;
    uint8_t* t = Transfer();
    std::memset(t, 0, 0x110);
    // At most 79 characters, so the zero after the name still lies below the tail at 80h.
    std::memcpy(t, path, strnlen(path, 79));
    // Count byte, 126 characters and the closing 0Dh fill exactly the 128 bytes the PSP has for a
    // tail.
    const size_t length = strnlen(commandTail, 126);
    t[kTail] = static_cast<uint8_t>(length);
    std::memcpy(t + kTail + 1, commandTail, length);
    t[kTail + 1 + length] = 0x0D;
    auto& block = *reinterpret_cast<frost::ExecParameterBlock*>(t + kBlock);
    block.Environment = EnvironmentSegment();
    block.TailOffset = kTail;
    block.TailSegment = frost::kTransferSegment;
    Registers r;
    r.AX = 0x4B00;
    r.DS = frost::kTransferSegment;
    r.DX = 0;
    r.ES = frost::kTransferSegment;
    r.BX = kBlock;
    Intr(0x21, r);
    // Kept apart from ioResult: a failed Exec neither ends a checked program nor blocks later file
    // operations. Success resets it to 0.
    ctx.dosError = Carry(r) ? static_cast<int16_t>(r.AX) : 0;
}

int16_t DosError() {
    return Ctx().dosError;
}

uint16_t DosExitCode() {
    Registers r;
    r.AX = 0x4D00;
    Intr(0x21, r);
    // AX is passed on whole: the exit code is in the low byte, the way the program ended in the
    // high byte.
    return r.AX;
}

// ---------------------------------------------------------------------------
// Interrupt vectors
// ---------------------------------------------------------------------------

InterruptProc GetIntVec(uint8_t number) {
    Registers r;
    r.AX = static_cast<uint16_t>(0x3500 | number);
    Intr(0x21, r);
    return Machine::get().codeAt((static_cast<uint32_t>(r.ES) << 16) | r.BX);
}

void SetIntVec(uint8_t number, InterruptProc handler) {
    // A vector holds a segment and offset, so the handler is first given a machine address;
    // GetIntVec turns such an address back with codeAt.
    const uint32_t address = Machine::get().codeAddress(handler);
    Registers r;
    r.AX = static_cast<uint16_t>(0x2500 | number);
    r.DS = static_cast<uint16_t>(address >> 16);
    r.DX = static_cast<uint16_t>(address);
    Intr(0x21, r);
}

// ---------------------------------------------------------------------------
// Keys and console
// ---------------------------------------------------------------------------

char ReadKey() {
    ProgramContext& ctx = Ctx();
    // Checked here for a break that came since the last read, and again after the wait for one
    // that came during it.
    ActOnBreak(ctx);
    if (ctx.scanPending) {
        ctx.scanPending = false;
        return static_cast<char>(ctx.pendingScan);
    }
    Registers r;
    r.AX = 0x0000;
    Intr(0x16, r);
    ActOnBreak(ctx);
    // Extended keys arrive as two characters: F1 is AX=3B00h, so this call returns 0 and the next
    // returns 3Bh without asking the BIOS.
    if (r.AL() == 0) {
        ctx.scanPending = true;
        ctx.pendingScan = r.AH();
    }
    return static_cast<char>(r.AL());
}

bool KeyPressed() {
    ProgramContext& ctx = Ctx();
    // The second half of an extended key has already left the BIOS buffer, so the BIOS alone would
    // report no key.
    if (ctx.scanPending) return true;
    Registers r;
    r.AX = 0x0100;
    Intr(0x16, r);
    return (r.Flags & FlagZero) == 0;
}

void WriteChar(char c) {
    Registers r;
    r.AX = 0x0200;
    r.DX = static_cast<uint8_t>(c);
    Intr(0x21, r);
}

void WriteText(const char* text) {
    for (; *text; ++text) WriteChar(*text);
}
