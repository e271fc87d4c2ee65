// Booting the stand-in PC and running a first program on it.
#include "dos/pc.h"

#include "dos/costs.h"
#include "dos/dos.h"
#include "dos/ems.h"
#include "machine/board.h"
#include "machine/machine.h"

namespace frost {

namespace {

// The boot sequence: each step installs one layer on top of the last.
Dos& BootPc(Machine& machine, const PcConfig& config) {
    // 1. The hardware: timer, speaker, VGA, keyboard controller, audio stream.
    InstallBoard(machine, config);
    // 2. The BIOS: data area, INT 08h/09h/10h/16h/1Bh/1Ch, POST (timer, text mode).
    Dos& dos = machine.install<Dos>(machine, config);
    dos.installBios();
    // 3. DOS: INT 21h, the memory arena, the shell's environment.
    dos.installDos();
    // 4. Expanded memory (INT 67h): the manager answers 84h to everything when none is installed.
    machine.install<EmsManager>(machine, config.emsKilobytes);
    // Last: the vector table as the firmware leaves it.
    dos.snapshotVectors();
    return dos;
}

constexpr uint8_t kEmptyTail[2] = {0, 0x0D};

}  // namespace

Pc::Pc(PcConfig config) : config_(std::move(config)), machine_(std::make_unique<Machine>()) {
    dos_ = &BootPc(*machine_, config_);
}

Pc::~Pc() = default;

Machine& Pc::machine() {
    return *machine_;
}

Dos& Pc::dos() {
    return *dos_;
}

int Pc::run(const ProgramImage& first, const std::string& commandLine) {
    dos_->showPrompt(commandLine);
    if (!first.Main) return -11;  // no entry: not a runnable image
    const ProgramLaunch launch = LaunchOf(first, first.Name && *first.Name ? first.Name : commandLine);
    int exitCode = 0;
    const int error =
        dos_->runProgram(launch, dos_->masterEnvironment(), kEmptyTail, exitCode, LoadCost(launch));
    return error ? -error : exitCode;
}

int Pc::runFile(const std::string& name) {
    dos_->showPrompt(name);
    int exitCode = 0;
    const int error = dos_->execFile(name, dos_->masterEnvironment(), kEmptyTail, exitCode);
    return error ? -error : exitCode;
}

int RunOnPc(const std::function<void()>& body, uint32_t heapBytes, PcConfig config) {
    Pc pc(std::move(config));
    ProgramLaunch launch;
    launch.name = "test";
    launch.main = body;
    launch.stackBytes = 16384;
    launch.heapMaxBytes = heapBytes;
    launch.usesKeyReader = true;
    int exitCode = 0;
    const int error = pc.dos().runProgram(launch, pc.dos().masterEnvironment(), kEmptyTail, exitCode);
    return error ? -error : exitCode;
}

}  // namespace frost
