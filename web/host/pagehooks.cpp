#include "web/host/pagehooks.h"

#include <emscripten.h>

#include "machine/audio.h"
#include "machine/keyboard.h"
#include "machine/vga.h"

namespace frost::web {

namespace {

// How far the PC runs ahead of the wall clock in real time: what the
// AudioWorklet has queued.
constexpr double kLeadMs = 80;
// A PC further behind than this (a hidden tab, a slow machine) starts
// afresh from now instead of hurrying to catch up.
constexpr double kBehindMs = 300;
// A render hands the page its progress this often.
constexpr double kProgressMs = 100;

PageRun run;

}  // namespace

PageRun& CurrentRun() {
    return run;
}

void BeginRun(Mode mode) {
    run.mode = mode;
    run.stopAsked = false;
    run.frameWanted = mode == Mode::RealTime;
    run.pcm.clear();
    run.chunk.clear();
    run.message.clear();
    run.warnings.clear();
}

void Yield(unsigned ms) {
#if FROST_WEB_NO_YIELD
    (void)ms;
#else
    emscripten_sleep(ms);
#endif
}

void HandOnPicture(Machine& machine, const char* callback) {
    const Vga* vga = machine.find<Vga>();
    if (!vga) return;
    const Frame frame = vga->scanOut();
    const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    run.rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        run.rgba[i * 4] = frame.rgb[i * 3];
        run.rgba[i * 4 + 1] = frame.rgb[i * 3 + 1];
        run.rgba[i * 4 + 2] = frame.rgb[i * 3 + 2];
        run.rgba[i * 4 + 3] = 255;
    }
    EM_ASM({ Module[UTF8ToString($0)]($1, $2, $3); }, callback, run.rgba.data(), frame.width, frame.height);
}

void HandOnSound() {
    if (run.chunk.empty()) return;
    EM_ASM({ Module.frostAudio($0, $1); }, run.chunk.data(), run.chunk.size() / 2);
    run.chunk.clear();
}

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

PageHooks::PageHooks(Machine& machine, RenderProgress progress) : machine_(machine), progress_(progress) {
    machine.setHooks(this);
    machine.find<AudioStream>()->setSink([](const int16_t* stereo, size_t frames) {
        std::vector<int16_t>& to = run.mode == Mode::Render ? run.pcm : run.chunk;
        to.insert(to.end(), stereo, stereo + frames * 2);
    });
}

PageHooks::~PageHooks() {
    machine_.setHooks(nullptr);
    machine_.find<AudioStream>()->setSink(nullptr);
}

void PageHooks::frameShown() {
    // A picture only when the page will show one (once per animation frame
    // of the browser), not at every retrace.
    if (run.mode != Mode::RealTime || !run.frameWanted) return;
    run.frameWanted = false;
    HandOnPicture(machine_);
}

void PageHooks::pace() {
    sendKeys();
    if (run.mode == Mode::RealTime)
        paceToWallClock();
    else
        reportProgress();
    if (run.stopAsked) throw StopRun{kStoppedByPage, "stopped on the page"};
}

// The keyboard bytes of the keys pressed and released on the page since
// the last pace. The page queues them: it makes no call into the PC while
// the PC sleeps.
void PageHooks::sendKeys() {
    for (int b; (b = EM_ASM_INT({ return Module.frostNextKey(); })) >= 0;)
        if (KeyboardController* keyboard = machine_.find<KeyboardController>())
            keyboard->send(static_cast<uint8_t>(b));
}

void PageHooks::paceToWallClock() {
    const double wall = emscripten_get_now();
    const double pc = static_cast<double>(machine_.now()) / 1e6;
    if (startWall_ < 0 || pc - (wall - startWall_) < -kBehindMs) startWall_ = wall - pc;
    const double ahead = pc - (wall - startWall_);
    if (ahead < kLeadMs) return;
    HandOnSound();
    Yield(static_cast<unsigned>(ahead - kLeadMs / 2));
}

void PageHooks::reportProgress() {
    const double wall = emscripten_get_now();
    if (wall - lastYield_ < kProgressMs) return;
    lastYield_ = wall;
    double elapsed = 0;
    double total = 0;
    if (progress_) progress_(elapsed, total);
    EM_ASM({ Module.frostProgress($0, $1); }, elapsed, total);
    Yield(0);
}

}  // namespace frost::web
