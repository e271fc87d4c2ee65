/*
 * Serves the front-end by looking up devices in a Machine by type on each call, so no state is
 * kept here in between. A device the request cannot do without goes through Need, which throws
 * when the PC lacks it. Sound cards are looked up with find instead, since a PC without one is a
 * valid answer.
 */
#include "host/harness/pclink.h"

#include <stdexcept>

#include "dos/dos.h"
#include "machine/audio.h"
#include "machine/gf1.h"
#include "machine/keyboard.h"
#include "machine/keys.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/sbdsp.h"
#include "machine/vga.h"

namespace frost::host {

namespace {

// Turns a null from find into std::logic_error, so callers can use the result in the same
// expression. A const Machine still hands out a device that can be changed.
template <class D>
D& Need(const Machine& machine, const char* what) {
    D* device = machine.find<D>();
    if (!device) throw std::logic_error(std::string("the PC has no ") + what);
    return *device;
}

}  // namespace

bool IsKeyName(std::string_view name) {
    return !KeyBytes(name).empty();
}

void TypeKey(Machine& machine, std::string_view name) {
    const auto bytes = KeyBytes(name);
    // Checked before anything is sent, so an unknown name leaves the keyboard untouched. IsKeyName
    // makes the same test.
    if (bytes.empty()) throw std::invalid_argument("unknown key " + std::string(name));
    SendScanCodes(machine, bytes);
}

void SendScanCodes(Machine& machine, const std::vector<uint8_t>& bytes) {
    auto& keyboard = Need<KeyboardController>(machine, "keyboard controller");
    for (const uint8_t b : bytes) keyboard.send(b);
}

FrameImage CaptureFrame(const Machine& machine) {
    Frame frame = Need<Vga>(machine, "VGA").scanOut();
    return FrameImage{frame.width, frame.height, std::move(frame.rgb)};
}

Nanos ScanOutOfFrameAt(Nanos time) {
    const Nanos scanned = Vga::lastScanOut(time);
    return scanned < 0 ? time : scanned;
}

void SetAudioSink(Machine& machine, AudioSink sink) {
    Need<AudioStream>(machine, "audio stream").setSink(std::move(sink));
}

void FlushAudio(Machine& machine) {
    Need<AudioStream>(machine, "audio stream").flush();
}

// The UltraSound is asked first, so it wins when a program played through both cards.
std::string SoundDeviceUsed(const Machine& machine) {
    // The UltraSound plays when it was let out of reset with its DAC on and
    // then a voice or its timer ran; the Sound Blaster model shows in the
    // command that started its output.
    if (const Gf1* gus = machine.find<Gf1>())
        if (gus->dacEverEnabled() && (gus->voiceEverStarted() || gus->timerEverStarted())) return "gus";
    if (const SbDsp* dsp = machine.find<SbDsp>()) {
        // For example 0xB6 gives "sb16", 0x90 "sbpro" and 0x14 "sb"; a command outside these
        // groups falls through to "none".
        const uint8_t command = dsp->outputCommand();
        if (command >= 0xB0 && command <= 0xCF) return "sb16";
        if (command == 0x90 || command == 0x91) return "sbpro";  // high-speed output
        if (command == 0x14 || command == 0x1C) return "sb";
    }
    return "none";
}

void GatherMachineFacts(Machine& machine, RunFacts& facts) {
    facts.pcSeconds = static_cast<double>(machine.now()) / kNanosPerSecond;
    const Vga& vga = Need<Vga>(machine, "VGA");
    facts.videoMode = vga.mode();
    facts.dacAllBlack = vga.dacAllBlack();
    facts.framesShown = vga.framesShown();
    facts.pitDivisor = Need<Pit>(machine, "timer").divisor();
    facts.picMasterMask = machine.pic().masterMask();
    facts.picSlaveMask = machine.pic().slaveMask();

    const Dos& dos = Need<Dos>(machine, "DOS");
    facts.programs.clear();
    for (const ProgramRecord& p : dos.programs()) {
        ProgramRun run;
        run.name = p.name;
        run.startSeconds = p.start_s;
        // A negative end time counts as no end yet: both fields stay unset and the report shows
        // null. An end at 0 is kept.
        if (p.end_s >= 0) {
            run.exitCode = p.exit_code;
            run.endSeconds = p.end_s;
        }
        facts.programs.push_back(run);
    }
    facts.vectorsChanged = dos.vectorsChanged();
    facts.heapPeakBytes = dos.heapPeakBytes();
    facts.consoleText = dos.consoleText();
    facts.bells = static_cast<uint64_t>(dos.bells());

    // Lists the cards fitted, played or not: with a silent UltraSound alone, this holds "gus"
    // while soundDevice is "none".
    facts.cards.clear();
    if (machine.find<Gf1>()) facts.cards.push_back("gus");
    if (machine.find<SbDsp>()) facts.cards.push_back("sb16");
    facts.soundDevice = SoundDeviceUsed(machine);
}

}  // namespace frost::host
