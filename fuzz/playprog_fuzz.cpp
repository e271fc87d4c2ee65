// The player program's own path, the way frostplay runs it: its command
// tail, the pattern store in expanded memory, keys while the song plays
// (next, quit, an order back or on) and the end of the song, on a fresh PC
// per input.
//
// Input: byte 0 picks the card (bits 0-1: UltraSound, SB16, SB Pro, SB),
// the expanded memory (bits 2-3: none, 64, 512 or 4096 KB) and which keys
// are typed (bits 4-7: Right at 1 s, Left at 2 s, N at 4 s, Q at 6 s); then
// the command tail's text up to the first zero byte (at most 126 bytes);
// the rest is the module, written as INPUT.MOD in the DOS directory. PC
// time stops at 8 s.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "fuzz/scratch.h"
#include "host/harness/pclink.h"
#include "playprog/playprog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    size_t at = 1;
    std::string text;
    while (at < size && data[at] != 0 && text.size() < 126) text += static_cast<char>(data[at++]);
    if (at < size && data[at] == 0) ++at;
    (void)frostfuzz::WriteInput("INPUT.MOD", data + at, size - at);

    frost::PcConfig config;
    config.dosDirectory = frostfuzz::ScratchFolder();
    config.bellNanoseconds = 1000;
    static const char* const Blasters[] = {"A220 I7 D1 H5 T6", "A220 I7 D1 H5 T3", "A220 I7 D1 H5 T1"};
    const int card = control & 3;
    config.ultrasound = card == 0;
    config.soundBlaster = card != 0;
    if (card == 0) {
        config.environment["ULTRASND"] = "240,3,3,5,5";
    } else {
        config.environment["BLASTER"] = Blasters[card - 1];
    }
    static const uint32_t Ems[] = {0, 64, 512, 4096};
    config.emsKilobytes = Ems[(control >> 2) & 3];

    frost::Pc pc(config);
    frost::Machine& machine = pc.machine();
    machine.schedule(8 * frost::kNanosPerSecond, [] { throw frost::StopRun{124, "time"}; });
    static const char* const Keys[] = {"right", "left", "n", "q"};
    static const int KeySeconds[] = {1, 2, 4, 6};
    for (int k = 0; k < 4; ++k)
        if (control & (0x10 << k))
            machine.schedule(KeySeconds[k] * frost::kNanosPerSecond,
                             [&machine, k] { frost::host::TypeKey(machine, Keys[k]); });

    std::vector<uint8_t> tail{static_cast<uint8_t>(text.size())};
    tail.insert(tail.end(), text.begin(), text.end());
    tail.push_back(0x0D);
    ResetPlayStatus();
    frost::Dos& dos = pc.dos();
    const frost::ProgramLaunch launch = frost::LaunchOf(frost_program_image, "frostply");
    try {
        int code = 0;
        (void)dos.runProgram(launch, dos.masterEnvironment(), tail.data(), code, frost::LoadCost(launch));
    } catch (const frost::StopRun&) {
    }
    return 0;
}
