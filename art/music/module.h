// The composer's own picture of a tracker module: 4 channels, 64-row patterns,
// up to 31 samples, effects written in MOD numbering. The writers turn it into
// a 31-instrument "M.K." MOD and into an S3M file that plays the same way on
// the frostmix player.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace frostmusic {

constexpr int kChannels = 4;
constexpr int kRows = 64;
constexpr uint8_t kNoNote = 255;

// Note bytes are octave * 16 + semitone (C-4 = 0x40 plays a sample at 8363 Hz).
constexpr uint8_t MakeNote(int octave, int semitone) {
    return static_cast<uint8_t>(octave * 16 + semitone);
}

// MOD effect numbers (the extended sub-command sits in the parameter's high nibble).
enum Fx : int8_t {
    kFxNone = -1,
    kFxArpeggio = 0x0,
    kFxPortaUp = 0x1,
    kFxPortaDown = 0x2,
    kFxTonePorta = 0x3,
    kFxVibrato = 0x4,
    kFxTonePortaSlide = 0x5,
    kFxVibratoSlide = 0x6,
    kFxSampleOffset = 0x9,
    kFxVolumeSlide = 0xA,
    kFxPositionJump = 0xB,
    kFxSetVolume = 0xC,
    kFxPatternBreak = 0xD,
    kFxExtended = 0xE,
    kFxSpeedTempo = 0xF,
};

// Extended sub-commands (high nibble of the parameter of effect E).
constexpr uint8_t kExFinePortaUp = 0x10;
constexpr uint8_t kExFinePortaDown = 0x20;
constexpr uint8_t kExPatternLoop = 0x60;
constexpr uint8_t kExFineVolumeUp = 0xA0;
constexpr uint8_t kExFineVolumeDown = 0xB0;
constexpr uint8_t kExNoteCut = 0xC0;
constexpr uint8_t kExNoteDelay = 0xD0;

struct Cell {
    uint8_t note = kNoNote;  // note byte, or kNoNote
    uint8_t instrument = 0;  // 1..31, 0 = none
    int8_t effect = kFxNone;
    uint8_t param = 0;
};

using Pattern = std::array<std::array<Cell, kChannels>, kRows>;

struct Sample {
    std::string name;
    std::vector<int8_t> data;  // signed 8-bit, even length
    uint32_t loopStart = 0;    // even
    uint32_t loopLength = 0;   // even; 0 = one-shot
    uint8_t volume = 64;
};

struct Module {
    std::string title;
    std::vector<Sample> samples;  // instrument i + 1
    std::vector<Pattern> patterns;
    std::vector<uint8_t> orders;
    int initialSpeed = 6;
    int initialTempo = 125;
};

// Byte images of the two file formats.
std::vector<uint8_t> WriteMod(const Module& module);
std::vector<uint8_t> WriteS3m(const Module& module);

void SaveFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Amiga period of a note byte (0x20..0x6B) as the MOD file stores it, from
// the player's own note table.
uint16_t ModPeriod(uint8_t note);

// S3M command byte and information byte for a MOD effect; command 0 = none.
struct S3mCommand {
    uint8_t command = 0;
    uint8_t info = 0;
    int volumeColumn = -1;  // set-volume moves to the volume column
};
S3mCommand TranslateToS3m(int8_t effect, uint8_t param);

}  // namespace frostmusic
