// The page's side of the module player: plays one module file (written by
// the page into the in-memory file system) on a freshly booted PC, as
// frostplay does for each file, either in real time with the picture and
// the sound handed to the page, or as fast as the browser allows into a
// PCM buffer for a WAV file.
//
// The DOS program owns the stack: the PC runs inside frost_play, and the
// page gets its turn whenever the host's pace hook sleeps (Asyncify turns
// emscripten_sleep into a return to the browser's event loop and back). In
// real time the PC is paced to the wall clock, a little ahead of it, so
// that the AudioWorklet always has sound queued; rendering yields ten times
// a second to show the progress.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "playprog/playprog.h"
#include "tools/frostplay/exittext.h"
#include "tools/songlength.h"

namespace {

namespace fs = std::filesystem;
using frost::Machine;
using frost::Nanos;

enum class Card { Ultrasound = 0, Blaster16 = 1, BlasterPro = 2, Blaster = 3 };
enum class Mode { RealTime = 0, Render = 1 };

// The exit code of a run the page stopped (the Stop button, a new file).
constexpr int kStoppedByPage = 130;
// How far the PC runs ahead of the wall clock in real time: what the
// AudioWorklet has queued.
constexpr double kLeadMs = 80;
// A PC further behind than this (a hidden tab, a slow machine) starts
// afresh from now instead of hurrying to catch up.
constexpr double kBehindMs = 300;
// Rendering hands the page a turn this often (progress bar, Stop button).
constexpr double kRenderYieldMs = 100;

// Gives the browser its turn for `ms` milliseconds. A build without
// Asyncify (for measuring its cost in node) never yields.
void Yield(unsigned ms) {
#if FROST_WEB_NO_YIELD
    (void)ms;
#else
    emscripten_sleep(ms);
#endif
}

struct Run {
    Mode mode = Mode::RealTime;
    bool stopAsked = false;
    bool frameWanted = false;
    std::vector<int16_t> pcm;    // rendering: the whole sound
    std::vector<int16_t> chunk;  // real time: sound not yet handed on
    std::vector<uint8_t> rgba;   // the last frame handed to the page
    std::string message;         // what happened, one line
    std::string warnings;        // warnings, one per line
    std::string screen;          // the text screen, 25 lines of 80
    double songSeconds = 0;
    double totalSeconds = 0;
    double pcSeconds = 0;
    bool running = false;
};

Run run;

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

// The command tail: count byte, the text, 0Dh.
std::vector<uint8_t> CommandTail(const std::string& name, int loops) {
    std::string text = " " + name;
    if (loops > 1) text += " /L" + std::to_string(loops);
    std::vector<uint8_t> tail;
    tail.push_back(static_cast<uint8_t>(text.size()));
    tail.insert(tail.end(), text.begin(), text.end());
    tail.push_back(0x0D);
    return tail;
}

void ResetPlayGlobals() {
    ElapsedMs = 0;
    ElapsedNs = 0;
    TotalMs = 0;
    PlayPass = 1;
    SongEnded = 0;
}

// The warning frostplay gives before a MOD that lacks sample bytes plays.
std::string MissingSampleWarning(const fs::path& file) {
    frostinfo::Options examine;
    examine.measureLength = false;
    const frostinfo::ModuleFacts facts = frostinfo::Examine(file, examine);
    std::error_code error;
    const uint64_t size = fs::file_size(file, error);
    uint64_t missing = 0;
    for (const frostinfo::SampleExtent& s : facts.samples)
        if (!error && s.position + s.length > size)
            missing += std::min<uint64_t>(s.length, s.position + s.length - size);
    if (facts.loaded && facts.moduleKind == 1 && missing > 0)
        return "the file lacks " + std::to_string(missing) +
               " bytes of the sample data its headers promise; they play as silence";
    return {};
}

// The 80x25 characters of the text screen at B800h.
std::string TextScreen(Machine& machine) {
    std::string text;
    const uint8_t* cells = machine.memory() + 0xB8000;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const uint8_t c = cells[(row * 80 + column) * 2];
            text += c >= 32 && c < 127 ? static_cast<char>(c) : ' ';
        }
        text += '\n';
    }
    return text;
}

class PageHooks final : public frost::HostHooks {
  public:
    explicit PageHooks(Machine& machine) : machine_(machine) {}

    void frameShown() override {
        // A picture only when the page will show one (once per animation
        // frame of the browser), not at every retrace.
        if (run.mode != Mode::RealTime || !run.frameWanted) return;
        run.frameWanted = false;
        const frost::Vga* vga = machine_.find<frost::Vga>();
        if (!vga) return;
        const frost::Frame frame = vga->scanOut();
        const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
        run.rgba.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            run.rgba[i * 4] = frame.rgb[i * 3];
            run.rgba[i * 4 + 1] = frame.rgb[i * 3 + 1];
            run.rgba[i * 4 + 2] = frame.rgb[i * 3 + 2];
            run.rgba[i * 4 + 3] = 255;
        }
        EM_ASM({ Module.frostFrame($0, $1, $2); }, run.rgba.data(), frame.width, frame.height);
    }

    void pace() override {
        sendKeys();
        if (run.mode == Mode::RealTime)
            paceToWallClock();
        else
            yieldNowAndThen();
        if (run.stopAsked) throw frost::StopRun{kStoppedByPage, "stopped on the page"};
    }

    void consoleOutput(char) override {}

  private:
    // Keys typed on the page since the last pace, by their key-script
    // names (esc, n, left ...).
    void sendKeys() {
        char name[32];
        while (EM_ASM_INT({ return Module.frostNextKey($0, $1); }, name, static_cast<int>(sizeof name)) !=
               0) {
            frost::KeyboardController* keyboard = machine_.find<frost::KeyboardController>();
            if (!keyboard) continue;
            for (const uint8_t b : frost::KeyBytes(name)) keyboard->send(b);
        }
    }

    void handOnSound() {
        if (run.chunk.empty()) return;
        EM_ASM({ Module.frostAudio($0, $1); }, run.chunk.data(), run.chunk.size() / 2);
        run.chunk.clear();
    }

    void paceToWallClock() {
        const double wall = emscripten_get_now();
        const double pc = static_cast<double>(machine_.now()) / 1e6;
        if (startWall_ < 0 || pc - (wall - startWall_) < -kBehindMs) startWall_ = wall - pc;
        const double ahead = pc - (wall - startWall_);
        if (ahead < kLeadMs) return;
        handOnSound();
        Yield(static_cast<unsigned>(ahead - kLeadMs / 2));
    }

    void yieldNowAndThen() {
        const double wall = emscripten_get_now();
        if (wall - lastYield_ < kRenderYieldMs) return;
        lastYield_ = wall;
        EM_ASM({ Module.frostProgress($0, $1); }, static_cast<double>(ElapsedMs),
               static_cast<double>(TotalMs));
        Yield(0);
    }

    Machine& machine_;
    double startWall_ = -1;
    double lastYield_ = 0;
};

int Play(const std::string& path, Card card, int rate, Mode mode, int loops) {
    run.mode = mode;
    run.stopAsked = false;
    run.frameWanted = mode == Mode::RealTime;
    run.pcm.clear();
    run.chunk.clear();
    run.message.clear();
    run.warnings.clear();
    run.screen.clear();
    run.songSeconds = run.totalSeconds = run.pcSeconds = 0;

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
    if (const std::string warning = MissingSampleWarning(file); !warning.empty())
        run.warnings = warning + "\n";

    int exitCode = -1;
    {
        frost::Pc pc(PlayPcConfig(card, rate, file.parent_path()));
        Machine& machine = pc.machine();
        PageHooks hooks(machine);
        machine.setHooks(&hooks);
        frost::AudioStream* stream = machine.find<frost::AudioStream>();
        stream->setSink([](const int16_t* stereo, size_t frames) {
            std::vector<int16_t>& to = run.mode == Mode::Render ? run.pcm : run.chunk;
            to.insert(to.end(), stereo, stereo + frames * 2);
        });
        ResetPlayGlobals();
        frost::Dos& dos = pc.dos();
        const std::vector<uint8_t> tail = CommandTail(name, loops);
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
            stream->flush();
        } catch (const frost::StopRun&) {
        }
        run.screen = TextScreen(machine);
        run.pcSeconds = static_cast<double>(machine.now()) / 1e9;
        machine.setHooks(nullptr);
        stream->setSink(nullptr);
    }
    if (mode == Mode::RealTime && !run.chunk.empty()) {
        EM_ASM({ Module.frostAudio($0, $1); }, run.chunk.data(), run.chunk.size() / 2);
        run.chunk.clear();
    }
    run.songSeconds = ElapsedMs / 1000.0;
    run.totalSeconds = TotalMs / 1000.0;
    if (exitCode >= 0 && exitCode != kStoppedByPage && TotalUnbounded)
        run.warnings += "the song does not come round within 2 hours; it plays until a key\n";
    if (exitCode >= 0 && exitCode != kStoppedByPage && TotalFrozen)
        run.warnings += "the song stands still at speed 0\n";
    if (exitCode >= 0 && exitCode != kStoppedByPage) run.message = frostplay::ProgramExitText(exitCode);
    return exitCode;
}

}  // namespace

extern "C" {

// Plays the module at `path`; returns the player program's exit code (0 to
// its end, 4 Esc or Q, 5 N, 2 and 3 not a module, 100 cut short, 203 too
// large; 130 stopped by the page), or -1 when it could not start.
// frost_message() says it in words. Asyncify: returns a promise to the page.
EMSCRIPTEN_KEEPALIVE int frost_play(const char* path, int card, int rate, int mode, int loops) {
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
    if (run.running) run.stopAsked = true;
}

// The page will show the next frame the VGA scans out.
EMSCRIPTEN_KEEPALIVE void frost_want_frame() {
    run.frameWanted = true;
}

EMSCRIPTEN_KEEPALIVE const int16_t* frost_pcm() {
    return run.pcm.data();
}
EMSCRIPTEN_KEEPALIVE int frost_pcm_frames() {
    return static_cast<int>(run.pcm.size() / 2);
}
EMSCRIPTEN_KEEPALIVE void frost_pcm_release() {
    std::vector<int16_t>().swap(run.pcm);
}
EMSCRIPTEN_KEEPALIVE const char* frost_message() {
    return run.message.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* frost_warnings() {
    return run.warnings.c_str();
}
// The text screen: while playing, as it stands; afterwards, as it was at the end.
EMSCRIPTEN_KEEPALIVE const char* frost_screen_text() {
    if (run.running && Machine::exists()) run.screen = TextScreen(Machine::get());
    return run.screen.c_str();
}
EMSCRIPTEN_KEEPALIVE double frost_song_seconds() {
    return run.running ? ElapsedMs / 1000.0 : run.songSeconds;
}
EMSCRIPTEN_KEEPALIVE double frost_total_seconds() {
    return run.running ? TotalMs / 1000.0 : run.totalSeconds;
}
EMSCRIPTEN_KEEPALIVE double frost_pc_seconds() {
    return run.pcSeconds;
}

}  // extern "C"

int main() {
    return 0;
}
