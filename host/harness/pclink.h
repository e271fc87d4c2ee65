// The few things the front-end does with the PC's devices and DOS, in one
// place: type a key, take the picture, hear the stream, read the facts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/harness/report.h"
#include "machine/machine.h"

namespace frost::host {

struct FrameImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // packed RGB, rows top to bottom
};

// Whether the keyboard knows the key name (see machine/keys.h).
bool IsKeyName(std::string_view name);
// Sends the make and break bytes of a named key to the keyboard controller.
void TypeKey(Machine& machine, std::string_view name);
// Sends raw scan-code bytes (the window's key events).
void SendScanCodes(Machine& machine, const std::vector<uint8_t>& bytes);

// The picture the VGA shows now (320x200 in mode 13h, 640x400 in text mode).
FrameImage CaptureFrame(const Machine& machine);
// When the frame on screen at `time` was scanned out (a change made after
// that shows only from the next retrace); `time` itself before the first.
Nanos ScanOutOfFrameAt(Nanos time);

using AudioSink = std::function<void(const int16_t* stereo, size_t frames)>;
void SetAudioSink(Machine& machine, AudioSink sink);
// Produces the sound up to the current PC time.
void FlushAudio(Machine& machine);

// Which sound card the program played through: "gus", "sb", "sbpro",
// "sb16" or "none", from what it programmed on each card.
std::string SoundDeviceUsed(const Machine& machine);

// The machine's and DOS's side of the report (the host fills in exit
// code, reason and sound).
void GatherMachineFacts(Machine& machine, RunFacts& facts);

}  // namespace frost::host
