// The page's side of the module player: plays one module file (written by
// the page into the in-memory file system) on a freshly booted PC, as
// frostplay does for each file, either in real time with the picture and
// the sound handed to the page, or as fast as the browser allows into a
// PCM buffer for a WAV file.
//
// The DOS program owns the stack: the PC runs inside frost_play, and the
// page gets its turn whenever the pace hook sleeps (web/host/pagehooks.h).
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "machine/machine.h"
#include "playprog/playprog.h"
#include "tools/frostplay/playerwords.h"
#include "web/host/pagehooks.h"

namespace {

namespace fs = std::filesystem;
using frost::Machine;
using frost::web::CurrentRun;
using frost::web::kStoppedByPage;
using frost::web::Mode;

enum class Card { Ultrasound = 0, Blaster16 = 1, BlasterPro = 2, Blaster = 3 };

// The text screen at the end of the last run.
std::string screen;

frost::PcConfig PlayPcConfig(Card card, int rate, const fs::path& folder) {
    frost::PcConfig config;
    config.dosDirectory = folder;
    config.hostRate = rate;
    config.emsKilobytes = 4096;
    config.ultrasound = card == Card::Ultrasound;
    config.soundBlaster = !config.ultrasound;
    switch (card) {
        case Card::Ultrasound:
            config.environment["ULTRASND"] = "240,3,3,5,5";
            break;
        case Card::Blaster16:
            config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
            break;
        case Card::BlasterPro:
            config.environment["BLASTER"] = "A220 I7 D1 H5 T3";
            break;
        case Card::Blaster:
            config.environment["BLASTER"] = "A220 I7 D1 H5 T1";
            break;
    }
    return config;
}

void SongProgress(double& elapsedMs, double& totalMs) {
    elapsedMs = ElapsedMs;
    totalMs = TotalMs;
}

// The warning frostplay gives before a MOD that lacks sample bytes plays.
int Play(const std::string& path, Card card, int rate, Mode mode, int loops) {
    frost::web::PageRun& run = CurrentRun();
    frost::web::BeginRun(mode);
    screen.clear();

    const fs::path file(path);
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        run.message = "no such file";
        return -1;
    }
    const std::string name = file.filename().string();
    if (name.find_first_of(" \t") != std::string::npos || name.size() > 79) {
        run.message = "its name cannot be given to the DOS player (spaces, or longer than 79 characters)";
        return -1;
    }
    int exitCode = -1;
    {
        frost::Pc pc(PlayPcConfig(card, rate, file.parent_path()));
        Machine& machine = pc.machine();
        frost::web::PageHooks hooks(machine, &SongProgress);
        ResetPlayStatus();
        frost::Dos& dos = pc.dos();
        const std::vector<uint8_t> tail = frostplay::CommandTail(name, loops);
        dos.showPrompt("FROSTPLY " + name);
        const frost::ProgramLaunch launch = frost::LaunchOf(frost_program_image, "frostply");
        try {
            int code = 0;
            const int dosError =
                dos.runProgram(launch, dos.masterEnvironment(), tail.data(), code, frost::LoadCost(launch));
            if (dosError != 0)
                run.message = "the PC cannot run the player (DOS error " + std::to_string(dosError) + ")";
            else
                exitCode = code;
        } catch (const frost::StopRun& stop) {
            exitCode = stop.exitCode;
            run.message = stop.reason;
        }
        try {
            machine.find<frost::AudioStream>()->flush();
        } catch (const frost::StopRun&) {
        }
        screen = frost::web::TextScreen(machine);
    }
    if (mode == Mode::RealTime) frost::web::HandOnSound();
    PlayStatus status{};
    GetPlayStatus(status);
    std::error_code sizeError;
    const uint64_t size = fs::file_size(file, sizeError);
    if (exitCode >= 0 && !sizeError)
        if (const std::string warning = frostplay::MissingSampleWarning(status, size); !warning.empty())
            run.warnings += warning + "\n";
    const bool ran = exitCode >= 0 && exitCode != kStoppedByPage;
    if (ran && status.TotalUnbounded)
        run.warnings += "the song does not come round within 2 hours; it plays until a key\n";
    if (ran && status.TotalFrozen) run.warnings += "the song stands still at speed 0\n";
    if (ran) run.message = frostplay::ProgramExitText(exitCode, status.LoadStage);
    return exitCode;
}

}  // namespace

extern "C" {

// Plays the module at `path`; returns the player program's exit code (0 to
// its end, 4 Esc or Q, 5 N, 2 and 3 not a module, 100 cut short, 203 too
// large; 130 stopped by the page), or -1 when it could not start.
// frost_message() says it in words. With Asyncify the page gets a promise.
EMSCRIPTEN_KEEPALIVE int frost_play(const char* path, int card, int rate, int mode, int loops) {
    frost::web::PageRun& run = CurrentRun();
    if (run.running) return -1;
    run.running = true;
    int code = -1;
    try {
        code = Play(path, static_cast<Card>(card), rate, static_cast<Mode>(mode), loops);
    } catch (const std::exception& e) {
        run.message = std::string("the PC stopped: ") + e.what();
        code = -1;
    }
    run.running = false;
    return code;
}

// Ends the run at the PC's next pace.
EMSCRIPTEN_KEEPALIVE void frost_stop() {
    if (CurrentRun().running) CurrentRun().stopAsked = true;
}

// The page will show the next frame the VGA scans out.
EMSCRIPTEN_KEEPALIVE void frost_want_frame() {
    CurrentRun().frameWanted = true;
}

EMSCRIPTEN_KEEPALIVE const int16_t* frost_pcm() {
    return CurrentRun().pcm.data();
}
EMSCRIPTEN_KEEPALIVE int frost_pcm_frames() {
    return static_cast<int>(CurrentRun().pcm.size() / 2);
}
EMSCRIPTEN_KEEPALIVE void frost_pcm_release() {
    std::vector<int16_t>().swap(CurrentRun().pcm);
}
EMSCRIPTEN_KEEPALIVE const char* frost_message() {
    return CurrentRun().message.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* frost_warnings() {
    return CurrentRun().warnings.c_str();
}
// The text screen: while playing, as it stands; afterwards, as it was at the end.
EMSCRIPTEN_KEEPALIVE const char* frost_screen_text() {
    if (CurrentRun().running && Machine::exists()) screen = frost::web::TextScreen(Machine::get());
    return screen.c_str();
}
}  // extern "C"

int main() {
    return 0;
}
