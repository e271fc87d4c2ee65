// The stand-in PC's firmware and system software: the BIOS (video, keyboard,
// timer tick), DOS (console, vectors, files, environment, memory, EXEC of
// program images) and the per-program state of the language run time.
//
// Everything lives in one machine Part, `Dos`, found through Machine::find.
// Its interrupt handlers are plain procedures in the vector table, as on a
// PC; they find the Dos through the one machine.
//
// The facts a front-end reports about a run (programs run, console text,
// bells, heap peak, the boot vector table) are kept here too.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/api.h"
#include "dos/costs.h"
#include "dos/pc.h"
#include "machine/machine.h"

namespace frost {

// A name as DOS keeps it: file names and environment variable names are
// compared in upper case (ASCII letters only).
std::string Upper(std::string s);

// ---------------------------------------------------------------------------
// Memory layout (our choice): DOS and the shell below the arena, programs in
// the arena up to the video memory at A000h.
// ---------------------------------------------------------------------------
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTransferSegment = 0x0200;  // DOS's own transfer buffer
constexpr uint32_t kTransferBytes = 0x8000;
constexpr uint16_t kArenaStart = 0x0C00;  // first memory control block
constexpr uint16_t kArenaEnd = 0xA000;    // first segment past the arena

// BIOS data area offsets (from 0040:0000).
constexpr uint16_t kBdaShiftFlags = 0x17;
constexpr uint16_t kBdaKeyHead = 0x1A;
constexpr uint16_t kBdaKeyTail = 0x1C;
constexpr uint16_t kBdaKeyBufferStart = 0x1E;
constexpr uint16_t kBdaKeyBufferEnd = 0x3E;
constexpr uint16_t kBdaVideoMode = 0x49;
constexpr uint16_t kBdaColumns = 0x4A;
constexpr uint16_t kBdaCursor = 0x50;  // column, row of page 0
constexpr uint16_t kBdaTicks = 0x6C;
constexpr uint16_t kBdaMidnight = 0x70;
constexpr uint16_t kBdaBreak = 0x71;
constexpr uint16_t kBdaBufferStartPtr = 0x80;
constexpr uint16_t kBdaBufferEndPtr = 0x82;
constexpr uint16_t kBdaRows = 0x84;
constexpr uint16_t kBdaKeyFlags3 = 0x96;  // bit 1: last code was E0h

constexpr uint32_t kTicksPerDay = 0x1800B0;

// One program run, for the report.
struct ProgramRecord {
    std::string name;
    int exit_code = -1;  // -1 while it runs
    double start_s = 0;
    double end_s = -1;  // -1 while it runs
};

// A request of a program that DOS or the run time could not grant, kept for
// the host, which tells the user afterwards what the program kept silent.
struct FailedRequest {
    std::string program;  // who asked
    std::string file;     // the DOS file name asked for
    int error = 0;        // DOS error code
    double seconds = 0;   // PC time
};

// A program that ended through the run time's error path.
struct RunErrorRecord {
    std::string program;
    uint16_t code = 0;
    double seconds = 0;
    uint32_t heapBytes = 0;              // size of the program's heap
    uint32_t heapFree = 0;               // the largest free block when it ended
    uint32_t request = 0;                // the allocation that did not fit (0: none)
    std::vector<std::string> openFiles;  // files the program had open
};

// What DOS needs to know to run a program.
struct ProgramLaunch {
    std::string name;
    std::function<void()> main;
    uint32_t imageBytes = 0;
    uint32_t stackBytes = 0;
    uint32_t heapMinBytes = 0;
    uint32_t heapMaxBytes = 0;
    bool usesKeyReader = false;
};

// The launch of a program image under the given name.
inline ProgramLaunch LaunchOf(const ProgramImage& image, std::string name) {
    ProgramLaunch launch;
    launch.name = std::move(name);
    launch.main = image.Main;
    launch.imageBytes = image.ImageBytes;
    launch.stackBytes = image.StackBytes;
    launch.heapMinBytes = image.HeapMinBytes;
    launch.heapMaxBytes = image.HeapMaxBytes;
    launch.usesKeyReader = image.UsesKeyReader;
    return launch;
}

// PC time EXEC takes to load a program: its own work plus reading the image.
inline Nanos LoadCost(const ProgramLaunch& launch) {
    return kExecCost + static_cast<Nanos>(launch.imageBytes) * kDiskNanosPerByte;
}

// The 256 default DAC entries of the BIOS (768 six-bit levels).
const std::array<uint8_t, 768>& DefaultPalette();

// A program's heap: a region of conventional memory handed out in 8-byte
// granules, first fit by address.
class Heap {
  public:
    static constexpr uint32_t kGranule = 8;

    void init(uint32_t origin, uint32_t size);
    // Linear address of a new block, or nothing when it does not fit.
    std::optional<uint32_t> allocate(uint32_t bytes);
    // False when no block of that size was allocated there.
    bool release(uint32_t linear, uint32_t bytes);
    uint32_t maxAvail() const;
    uint32_t memAvail() const;
    uint32_t peak() const { return peak_; }
    uint32_t size() const { return size_; }

    static uint32_t rounded(uint32_t bytes) { return (bytes + kGranule - 1) / kGranule * kGranule; }

  private:
    uint32_t origin_ = 0;
    uint32_t size_ = 0;
    uint32_t used_ = 0;
    uint32_t peak_ = 0;
    std::map<uint32_t, uint32_t> free_;    // start -> length
    std::map<uint32_t, uint32_t> blocks_;  // start -> length
};

// Run-time state that belongs to one running program. EXEC pushes a new one
// for the child and the parent's comes back when the child ends.
struct ProgramContext {
    int level = 0;  // 0 = the first program
    std::string name;
    uint16_t psp = 0;  // the program's memory block starts with its PSP
    uint16_t environment = 0;
    ExitProcedure exitProc = nullptr;
    uint16_t exitCode = 0;
    uint16_t errorCode = 0;
    int16_t ioResult = 0;  // the pending I/O result
    bool ioChecks = true;
    Heap heap;
    bool breakFlag = false;  // set by this program's INT 1Bh handler
    bool usesKeyReader = false;
    uint32_t savedBreakVector = 0;
    int16_t dosError = 0;
    uint16_t childReturn = 0;  // AH type, AL code of the last child; read once
    bool scanPending = false;  // ReadKey: second code of an extended key
    uint8_t pendingScan = 0;
    std::string envValue;         // GetEnv's last result
    uint32_t failedRequest = 0;   // the GetMem size that overflowed the heap
    RunErrorRecord lastRunError;  // the state at the last RunError
};

class Dos final : public Machine::Part {
  public:
    Dos(Machine& machine, PcConfig config);
    ~Dos() override;
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // The Dos of the booted machine.
    static Dos& get();

    // ---- Facts for the report
    // Every program run (the first one included), in the order they started.
    const std::vector<ProgramRecord>& programs() const { return programs_; }
    // Everything written through DOS or the BIOS teletype (bells excluded).
    const std::string& consoleText() const { return console_; }
    int bells() const { return bells_; }
    // Highest number of heap bytes the first program had in use at once.
    uint32_t heapPeakBytes() const { return firstHeapPeak_; }
    // The vector table (segment << 16 | offset) as the firmware left it at boot.
    const std::array<uint32_t, 256>& bootVectors() const { return bootVectors_; }
    // Vectors whose content differs from the boot snapshot now.
    std::vector<int> vectorsChanged() const;
    // File opens (INT 21h 3Dh) and EXECs (4Bh) that failed, in order.
    const std::vector<FailedRequest>& failedOpens() const { return failedOpens_; }
    const std::vector<FailedRequest>& failedExecs() const { return failedExecs_; }
    // Programs ended by a run-time error, in order.
    const std::vector<RunErrorRecord>& runErrors() const { return runErrors_; }
    // Names that matched several host files differing only in case (DOS
    // takes the one that sorts first), once per name: "FROSTMIX.004 matched
    // Frostmix.004 and frostmix.004; DOS took Frostmix.004".
    const std::vector<std::string>& caseChoices() const { return caseChoices_; }
    // The run time notes the state at a run-time error (takeRunError) and
    // keeps it when the program ends with that error (noteRunError).
    void takeRunError(ProgramContext& context);
    void noteRunError(const ProgramContext& context);

    // ---- Boot steps (see BootPc in pc.cpp)
    void installBios();
    void installDos();
    void snapshotVectors();
    // The shell's prompt line with the command, as typed at the DOS prompt.
    void showPrompt(const std::string& commandLine);

    // ---- Programs
    // Runs a program in a new memory block with a copy of `environment` and
    // the command tail (count byte, text, 0Dh). Returns 0 with the exit code
    // (low byte) in exitCode, or the DOS error that kept it from running.
    // `loadCost` is the time reading the image takes, spent once memory is granted.
    int runProgram(const ProgramLaunch& launch, uint16_t environment, const uint8_t* tail, int& exitCode,
                   Nanos loadCost = 0);
    // Loads a program image file from the DOS directory and runs it the same way.
    int execFile(const std::string& name, uint16_t environment, const uint8_t* tail, int& exitCode);
    ProgramContext* current() { return contexts_.empty() ? nullptr : contexts_.back().get(); }
    // The running program's context; ends the run when no program runs.
    ProgramContext& program();
    uint16_t masterEnvironment() const { return masterEnvironment_; }
    // Value of a variable in an environment block, names compared in upper case.
    static std::optional<std::string> lookup(uint16_t environment, const std::string& name);
    // Called by a program's heap after it grew.
    void noteHeapUse(const ProgramContext& context);
    // The INT 1Bh handler of program level `level`.
    void onBreak(int level);

    // ---- Console (the BIOS teletype; DOS 02h goes through it)
    void consoleWrite(char c);

    // ---- Files (DOS handles)
    int openFile(const std::string& name, uint16_t& handle);  // DOS error or 0 (failures are kept)
    int closeFile(uint16_t handle);
    int readFile(uint16_t handle, uint8_t* destination, uint32_t count, uint32_t& done);
    int seekFile(uint16_t handle, uint8_t whence, int32_t offset, uint32_t& position);

    // Finds `name` in the DOS directory, letters compared without case.
    std::optional<std::filesystem::path> resolve(const std::string& name, int& error) const;

  private:
    struct OpenFile;
    // The open file behind a handle; null when the handle names none.
    OpenFile* fileOf(uint16_t handle) const;
    int openNamed(const std::string& name, uint16_t& handle);
    FailedRequest failure(const std::string& file, int error) const;
    struct Block {
        uint16_t segment;
        uint16_t paragraphs;
    };

    // Interrupt handlers of the firmware.
    static void Int08();
    static void Int09();
    static void Int10();
    static void Int16();
    static void Int1B();
    static void Int1C();
    static void Int21();
    static void IrqMaster();
    static void IrqSlave();

    // BIOS pieces
    void setVideoMode(uint8_t mode);
    void keyboardByte(uint8_t code);
    bool storeKey(uint16_t word);
    void ctrlBreak();
    void bell();
    void waitUntil(Nanos when);
    uint8_t bda(uint16_t offset) const;
    uint16_t bdaWord(uint16_t offset) const;
    void setBda(uint16_t offset, uint8_t value);
    void setBdaWord(uint16_t offset, uint16_t value);

    // DOS pieces
    void dosService(Registers& r);
    void exec(Registers& r);
    uint16_t allocate(uint16_t paragraphs, uint16_t owner);
    void release(uint16_t segment);
    uint16_t largestFree() const;
    void setOwner(uint16_t segment, uint16_t owner);
    std::string environmentBlock(uint16_t source, const std::string& programPath) const;
    void closeFilesOf(uint16_t psp);

    Machine& machine_;
    PcConfig config_;

    // Facts
    std::vector<ProgramRecord> programs_;
    std::string console_;
    int bells_ = 0;
    uint32_t firstHeapPeak_ = 0;
    std::vector<FailedRequest> failedOpens_;
    std::vector<FailedRequest> failedExecs_;
    std::vector<RunErrorRecord> runErrors_;
    mutable std::vector<std::string> caseChoices_;  // noted while names resolve
    std::array<uint32_t, 256> bootVectors_{};

    // Keyboard translation state not kept in the BIOS data area.
    int skipCodes_ = 0;  // rest of a Pause sequence

    // DOS state
    uint16_t masterEnvironment_ = 0;
    uint16_t currentPsp_ = 0;
    std::vector<std::unique_ptr<OpenFile>> files_;  // by handle
    std::vector<std::unique_ptr<ProgramContext>> contexts_;
};

}  // namespace frost
