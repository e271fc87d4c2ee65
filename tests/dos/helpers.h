// Shared pieces of the DOS tests: running a body as a program on a booted
// PC, typing keys, and a DOS directory of its own for each test.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "dos/dos.h"
#include "dos/pc.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "tests/support/scratch_directory.h"

namespace frost::test {

// Runs `body` as the first program of `pc`; returns its exit code or -error.
inline int RunProgram(Pc& pc, const std::function<void()>& body, uint32_t heapBytes = 64000,
                      bool keyReader = true) {
    ProgramLaunch launch;
    launch.name = "test";
    launch.main = body;
    launch.stackBytes = 4096;
    launch.heapMaxBytes = heapBytes;
    launch.usesKeyReader = keyReader;
    const uint8_t tail[2] = {0, 0x0D};
    // A fault that leaves the program waiting for a key that never comes
    // fails the test here instead of idling on forever.
    Machine& m = pc.machine();
    m.schedule(m.now() + 600 * kNanosPerSecond, [] { throw StopRun{124, "test deadline"}; });
    int exitCode = 0;
    const int error = pc.dos().runProgram(launch, pc.dos().masterEnvironment(), tail, exitCode);
    return error ? -error : exitCode;
}

// Presses and releases the named key (the bytes queue at the controller).
inline void Type(const std::string& name) {
    auto* keyboard = Machine::get().find<KeyboardController>();
    for (uint8_t b : KeyBytes(name)) keyboard->send(b);
}

inline void Send(std::initializer_list<uint8_t> bytes) {
    auto* keyboard = Machine::get().find<KeyboardController>();
    for (uint8_t b : bytes) keyboard->send(b);
}

// Lets the queued key bytes arrive (each takes a millisecond on the wire).
inline void Settle(double seconds = 0.1) {
    Machine& m = Machine::get();
    m.runUntil(m.now() + static_cast<Nanos>(seconds * kNanosPerSecond));
}

// A fresh DOS directory holding copies of the test program images.
class DosDirectory {
  public:
    DosDirectory() {
        for (const char* image : {"dostest.001", "dostest.002", "dostest.003"})
            std::filesystem::copy_file(std::filesystem::path(FROST_IMAGE_DIR) / image, path_ / image);
        // Someone else's shared object under an image's name.
        std::filesystem::copy_file(FROST_FOREIGN_OBJECT, path_ / "dostest.004");
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }
    PcConfig config() const {
        PcConfig c;
        c.dosDirectory = path_;
        return c;
    }

  private:
    frosttest::ScratchDirectory scratch_;
    const std::filesystem::path& path_ = scratch_.path();
};

}  // namespace frost::test
