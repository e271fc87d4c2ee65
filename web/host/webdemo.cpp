// The page's side of the demo: boots the PC as frostmix does (both sound
// cards, the DOS folder the page filled with the part programs' image files
// and the module), runs the main program in real time, hands the picture
// and the sound to the page and takes its keys (web/host/pagehooks.h).
// Pictures at chosen PC times go to the page as well, as frostmix's
// screenshots are taken: the frame on screen at that time.
#include <emscripten.h>

#include <exception>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "dos/dos.h"
#include "dos/pc.h"
#include "machine/audio.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "web/host/pagehooks.h"

namespace {

using frost::Machine;
using frost::Nanos;
using frost::web::CurrentRun;

std::vector<double> shotTimes;  // PC seconds of the pictures the page asked for

frost::PcConfig DemoPcConfig(int rate, bool ultrasound, bool soundBlaster) {
    frost::PcConfig config;
    config.dosDirectory = "/demo";
    config.hostRate = rate;
    config.emsKilobytes = 4096;
    config.ultrasound = ultrasound;
    config.soundBlaster = soundBlaster;
    if (soundBlaster) config.environment["BLASTER"] = "A220 I7 D1 H5 T6";
    if (ultrasound) config.environment["ULTRASND"] = "240,3,3,5,5";
    return config;
}

int RunDemo(int rate, bool ultrasound, bool soundBlaster) {
    frost::web::PageRun& run = CurrentRun();
    frost::web::BeginRun(frost::web::Mode::RealTime);
    int exitCode = -1;
    {
        frost::Pc pc(DemoPcConfig(rate, ultrasound, soundBlaster));
        Machine& machine = pc.machine();
        frost::web::PageHooks hooks(machine);
        for (const double seconds : shotTimes) {
            const Nanos time = static_cast<Nanos>(seconds * 1e9 + 0.5);
            const Nanos scanned = frost::Vga::lastScanOut(time);
            machine.schedule(scanned < 0 ? time : scanned,
                             [&machine] { frost::web::HandOnPicture(machine, "frostShot"); });
        }
        try {
            exitCode = pc.run(frost_program_image, "frostmix");
            if (exitCode < 0)
                run.message = "the PC cannot run the demo (DOS error " + std::to_string(-exitCode) + ")";
        } catch (const frost::StopRun& stop) {
            exitCode = stop.exitCode;
            run.message = stop.reason;
        }
        try {
            machine.find<frost::AudioStream>()->flush();
        } catch (const frost::StopRun&) {
        }
        frost::web::HandOnSound();
        {
            const frost::Dos& dos = pc.dos();
            for (const frost::FailedRequest& failed : dos.failedExecs())
                run.warnings += failed.program + " could not run " + failed.file + " (DOS error " +
                                std::to_string(failed.error) + ")\n";
        }
    }
    return exitCode;
}

}  // namespace

extern "C" {

// Runs the demo; returns the main program's exit code (0 at its end), 130
// when the page stopped it, or a negative DOS error.
EMSCRIPTEN_KEEPALIVE int frost_demo(int rate, int ultrasound, int soundBlaster) {
    frost::web::PageRun& run = CurrentRun();
    if (run.running) return -1;
    run.running = true;
    int code = -1;
    try {
        code = RunDemo(rate, ultrasound != 0, soundBlaster != 0);
    } catch (const std::exception& e) {
        run.message = std::string("the PC stopped: ") + e.what();
    }
    run.running = false;
    return code;
}

// A picture of the frame on screen at `seconds` of PC time in the next run
// (Module.frostShot), as frostmix --screenshot takes it.
EMSCRIPTEN_KEEPALIVE void frost_shot_at(double seconds) {
    shotTimes.push_back(seconds);
}

EMSCRIPTEN_KEEPALIVE void frost_stop() {
    if (CurrentRun().running) CurrentRun().stopAsked = true;
}
EMSCRIPTEN_KEEPALIVE void frost_want_frame() {
    CurrentRun().frameWanted = true;
}
EMSCRIPTEN_KEEPALIVE const char* frost_message() {
    return CurrentRun().message.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* frost_warnings() {
    return CurrentRun().warnings.c_str();
}

}  // extern "C"

int main() {
    return 0;
}
