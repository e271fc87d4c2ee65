// The host's view of the stand-in PC: boot it, run a first program on it,
// look at it afterwards. Used by the front-ends (host/), the tools and the
// tests; never by system code, which sees only dos/api.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dos/api.h"
#include "machine/config.h"

namespace frost {

// The board (machine/config.h) and what DOS adds to it.
struct PcConfig : BoardConfig {
    // The DOS current directory: program images and data files are looked up here.
    std::filesystem::path dosDirectory = std::filesystem::current_path();
    // Names (upper case, no drive or folder) that stand for host files
    // exactly as given, wherever they lie and whatever their host name: a
    // tool opens the files of its own command line through them.
    std::map<std::string, std::filesystem::path> hostFiles;
    // DOS environment (names are stored in upper case).
    std::map<std::string, std::string> environment;
    // Expanded memory.
    uint32_t emsKilobytes = 4096;
    // How long each DOS bell sounds, in nanoseconds of PC time: a quarter of
    // a second. Runs that only look at what a program does, not at what it
    // sounds like (fuzzing), make it short; the bell is still played.
    int64_t bellNanoseconds = 250'000'000;
};

class Machine;
class Dos;

// The one PC. Booting it resets all hardware and firmware; only one Pc exists
// at a time.
class Pc {
  public:
    explicit Pc(PcConfig config = {});
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Runs `first` as if typed at the DOS prompt with the given command line
    // text (shown at the prompt; the program gets an empty command tail).
    // Returns the program's exit code, or -8 when DOS cannot give it the
    // memory it needs.
    int run(const ProgramImage& first, const std::string& commandLine);
    // Loads the program image file `name` from the DOS directory and runs it
    // the same way; returns its exit code, or -DOS error when it cannot run.
    int runFile(const std::string& name);

    Machine& machine();
    // The firmware and DOS, with the facts about the run (dos/dos.h).
    Dos& dos();

  private:
    PcConfig config_;
    std::unique_ptr<Machine> machine_;
    Dos* dos_ = nullptr;
};

// For tests and tools: boots a fresh PC and runs `body` as a program with
// a heap of `heapBytes` (so Halt, run-time errors and the exit chain behave
// as in a real program). Returns the program's exit code (a run-time error
// gives its error code as exit code, as DOS sees it). The program hooks
// Ctrl-Break as one with the key reader does, and has a 16 KB stack.
int RunOnPc(const std::function<void()>& body, uint32_t heapBytes = 64000, PcConfig config = {});

}  // namespace frost
