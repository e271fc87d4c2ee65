// What a program running on the frostmix PC sees: ports, the interrupt flag,
// software interrupts, conventional memory, interrupt vectors and the run time
// it links (exit chain, Halt, run-time errors, heap, files, environment, Exec,
// keys).
//
// This is the only header system code (sequencer, vga, player, drivers, parts)
// includes from the platform. Every call here is a "platform call": it costs
// virtual time, lets due device events run and delivers interrupts.
#pragma once

#include <cstdint>

#include "machine/cpu.h"

// ---------------------------------------------------------------------------
// Ports (each access costs one ISA cycle, about 1 us)
// ---------------------------------------------------------------------------
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
uint16_t PortInW(uint16_t port);
void PortOutW(uint16_t port, uint16_t value);

// ---------------------------------------------------------------------------
// CPU interrupt flag
// ---------------------------------------------------------------------------
constexpr uint16_t FlagCarry = 0x0001;
constexpr uint16_t FlagZero = 0x0040;
constexpr uint16_t FlagInterrupt = 0x0200;

void DisableInterrupts();           // CLI
void EnableInterrupts();            // STI (pending interrupts are taken at once)
uint16_t SaveFlags();               // PUSHF: bit 9 is the interrupt flag
void RestoreFlags(uint16_t flags);  // POPF: restores the interrupt flag

// ---------------------------------------------------------------------------
// Conventional memory: 1 MB + 64 KB, linear address = segment * 16 + offset
// ---------------------------------------------------------------------------
uint8_t* FarPtr(uint16_t segment, uint16_t offset);
uint32_t LinearAddress(const void* pointer);  // of a pointer into conventional memory
uint16_t PtrSegment(const void* pointer);     // normalised: linear >> 4
uint16_t PtrOffset(const void* pointer);      // normalised: linear & 15

// Reads of memory that interrupt handlers change (the BIOS tick count at
// 0040:006C, say). A waiting loop must use these: they cost time and deliver
// interrupts, where a plain pointer read would never see time pass.
uint8_t PollByte(uint16_t segment, uint16_t offset);
uint16_t PollWord(uint16_t segment, uint16_t offset);
uint32_t PollLong(uint16_t segment, uint16_t offset);

// ---------------------------------------------------------------------------
// Software interrupts
// ---------------------------------------------------------------------------
// struct Registers (machine/cpu.h): AX-DX, SI, DI, BP, DS, ES, Flags.

// INT number with the given registers; the handler in the vector table runs
// (BIOS, DOS, EMS or whatever a program installed) and updates regs.
void Intr(uint8_t number, Registers& regs);

// ---------------------------------------------------------------------------
// Interrupt vectors. A vector holds a handler procedure; a handler that
// chains calls the procedure it saved. Hardware interrupt handlers send
// their own end-of-interrupt to the 8259s.
// ---------------------------------------------------------------------------
// using InterruptProc = void (*)(); (machine/cpu.h)

InterruptProc GetIntVec(uint8_t number);                // DOS function 35h
void SetIntVec(uint8_t number, InterruptProc handler);  // DOS function 25h

// ---------------------------------------------------------------------------
// Run time: exit chain, Halt and run-time errors
// ---------------------------------------------------------------------------
using ExitProcedure = void (*)();

// The one current exit procedure. When the program ends for any reason the
// run time takes the current one, clears the slot, calls it, and repeats as
// long as a procedure is installed.
ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure procedure);

// Exit code of the ending program and the run-time error code (0 on a
// normal end) as the exit procedures see them.
uint16_t ExitCode();
uint16_t ErrorCode();

[[noreturn]] void Halt(uint16_t code = 0);
[[noreturn]] void RunError(uint16_t code);

// Run-time error codes used by the system.
constexpr uint16_t ErrorFileNotFound = 2;
constexpr uint16_t ErrorFileNotOpen = 103;
constexpr uint16_t ErrorDiskRead = 100;
constexpr uint16_t ErrorHeapOverflow = 203;

// ---------------------------------------------------------------------------
// Heap: blocks in conventional memory, inside the program's own bounded heap.
// GetMem ends the program with run-time error 203 when the block does not fit.
// ---------------------------------------------------------------------------
void* GetMem(uint16_t size);
void FreeMem(void* block, uint16_t size);
uint32_t MaxAvail();  // largest free block
uint32_t MemAvail();  // all free bytes

// ---------------------------------------------------------------------------
// Files (untyped, block I/O). With I/O checking on (the default) a failed
// operation ends the program with its error code. With checking off the
// error is recorded and stays pending: while it is pending every file
// operation does nothing, and IOResult returns it and clears it.
// ---------------------------------------------------------------------------
struct FileRec {
    int16_t Handle = -1;
    uint16_t RecSize = 128;
    char Name[80] = {};
};

void SetIoChecks(bool on);  // {$I+} / {$I-}
int16_t IOResult();

void Assign(FileRec& file, const char* name);
void Reset(FileRec& file, uint16_t recordSize = 128);
void Close(FileRec& file);
void Seek(FileRec& file, int32_t record);
int32_t FilePos(FileRec& file);
int32_t FileSize(FileRec& file);
// Reads count records; a short read is I/O error 100.
void BlockRead(FileRec& file, void* buffer, uint16_t count);
// Reads up to count records and says how many came; a short read is no error.
void BlockRead(FileRec& file, void* buffer, uint16_t count, uint16_t& result);

// ---------------------------------------------------------------------------
// Environment and program execution
// ---------------------------------------------------------------------------
// Value of an environment variable, names compared in upper case; "" when
// absent. The pointer stays valid until the next GetEnv call.
const char* GetEnv(const char* name);

// Runs a program image from the DOS current directory (INT 21h 4B00h with
// the program's own environment). DosError gets the DOS error (0 ok).
void Exec(const char* path, const char* commandTail);
int16_t DosError();
uint16_t DosExitCode();  // INT 21h 4Dh: low byte the child's exit code

// ---------------------------------------------------------------------------
// Keys and console (the Crt-style key reader). ReadKey returns one code per
// call: the character, or 0 and then the scan code for an extended key. A
// pending Ctrl-Break is acted on at the key read: the buffer is emptied,
// ^C and a line break are written and the program ends with exit code 255.
// Only programs whose image declares the key reader hook Ctrl-Break.
// ---------------------------------------------------------------------------
char ReadKey();
bool KeyPressed();
void WriteChar(char c);  // DOS function 02h
void WriteText(const char* text);

// ---------------------------------------------------------------------------
// Program images. Each program (the main program and each part program)
// defines exactly one of these with FROST_PROGRAM.
// ---------------------------------------------------------------------------
struct ProgramImage {
    const char* Name;     // for reports
    void (*Main)();       // the program body; returning ends it with code 0
    uint32_t ImageBytes;  // size of code and data the image occupies in DOS memory
    uint32_t StackBytes;
    uint32_t HeapMinBytes;
    uint32_t HeapMaxBytes;  // the heap never grows past this
    bool UsesKeyReader;     // hooks INT 1Bh for Ctrl-Break while it runs
};

// A program built into the PC's program library (CMake's frost_program_image)
// gets the record name its build gives it, and its writable globals, marked
// FROST_IMAGE_DATA, lie in a section of its own that EXEC puts back to their
// first values before every run (dos/programs.h). A program the host runs
// first defines frost_program_image.
#ifdef FROST_IMAGE_RECORD
#define FROST_PROGRAM(...) extern "C" const ProgramImage FROST_IMAGE_RECORD = {__VA_ARGS__}
#define FROST_IMAGE_DATA __attribute__((section(FROST_IMAGE_SECTION)))
#else
#define FROST_PROGRAM_SYMBOL frost_program_image
#define FROST_PROGRAM(...) \
    extern "C" __attribute__((visibility("default"))) const ProgramImage FROST_PROGRAM_SYMBOL = {__VA_ARGS__}
#define FROST_IMAGE_DATA
#endif
