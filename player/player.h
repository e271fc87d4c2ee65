// The music player of frostmix: its public operations and device globals, the
// one loaded song (header block, order list, instruments, pattern store), the
// MOD and S3M loaders and the playback engine (channel and voice state, the
// tick sequencer, notes, row effects and tick effects).
//
// All player state is global and lives for the whole run of the program. The
// engine runs inside the sound device's interrupt; the main line loads and
// releases a module only while playback is stopped.
#pragma once

#include <cstdint>

#include "dos/api.h"

// ===========================================================================
// Device globals
// ===========================================================================

// Kinds of sound device.
constexpr int16_t DeviceNone = -1;
constexpr int16_t DeviceUltrasound = 1;
constexpr int16_t DeviceBlaster = 2;     // Sound Blaster (and every BLASTER type but 2, 3, 6)
constexpr int16_t DeviceBlasterPro = 3;  // Sound Blaster 2.0 or Pro
constexpr int16_t DeviceBlaster16 = 5;   // Sound Blaster 16

// Output paths.
constexpr int16_t OutputHardwareVoices = 1;   // UltraSound voices
constexpr int16_t OutputSoftwareMixing = 11;  // software mixer into the Sound Blaster

extern int16_t SoundDevice;              // -1 none, 1, 2, 3, 5 (initial -1)
extern int16_t OutputMode;               // 1, 11, or -1 not configured (initial -1)
extern uint16_t DevicePort;              // base I/O port (initial 0)
extern uint16_t DeviceIrq;               // IRQ line, 0 = none known (initial 0)
extern uint16_t DeviceDma;               // DMA channel of the Sound Blaster (initial 0)
extern uint16_t DeviceMaxRate;           // highest mixing rate the Sound Blaster allows (initial 22222)
extern uint16_t MixRate;                 // software mixing rate in Hz (initial 22222)
extern uint16_t DmaBufferScale;          // 2 for 8-bit, 4 for 16-bit output (initial 0)
extern uint16_t DeviceVector;            // interrupt vector of DeviceIrq (low byte)
extern InterruptProc SavedDeviceVector;  // handler DeviceVector held before OpenDevice
extern ExitProcedure SavedExitProc;      // exit procedure current before OpenDevice

// ===========================================================================
// Public operations, in the order a program calls them
// ===========================================================================

void InitPlayerUnit();
int16_t DetectDevice(int16_t Requested);  // 0 automatic, 1 UltraSound only, 2..5 Sound Blaster only
void ConfigureDevice(int16_t DeviceKind);
void OpenDevice();
void LoadModule(const char* FileName);
void StartPlaying();
void StopPlaying();
void FreeModule();
void CloseDevice();
void ResetChannel(uint16_t Channel);

// Runs when the program ends while the device is open: sound off, vector back,
// driver closed, 30 bells through DOS.
void PlayerExitHandler();
// Programs PIT channel 0 (mode 3) with Divisor (0 stands for 65536).
void SetTimerDivisor(uint16_t Divisor);

// ===========================================================================
// The song
// ===========================================================================

#pragma pack(push, 1)

// The song header block: one contiguous block that OpenDevice and both
// loaders clear to zero in one step before filling it.
struct SongHeaderBlock {
    uint8_t SongTitle[32];        // length byte first, up to 31 characters
    uint16_t SongLength;          // order positions that make up the song
    uint8_t Signature[4];         // MOD signature bytes as read; zero for S3M
    int16_t ChannelCount;         // cells per stored pattern row, 1..32
    int16_t InstrumentCount;      // instrument headers in the file
    uint8_t ChannelSettings[32];  // S3M channel-setting bytes; zero for MOD
    uint8_t ChannelPan[32];       // initial pan per channel, 0..15
    int16_t InitialSpeed;
    int16_t InitialTempo;
    int16_t ModuleKind;      // 1 MOD, 2 S3M
    int16_t ActiveChannels;  // leading channels the engine processes
};

// One instrument: exactly the byte layout of an S3M instrument header, with
// the player's own fields in bytes the format reserves.
struct InstrumentRecord {
    uint8_t Kind;         // 0: 1 = sampled instrument present
    uint8_t DosName[12];  // 1..12
    uint8_t MemSeg[3];    // 13..15: sample parapointer, high byte then low word
    int32_t Length;       // 16..19: sample length in bytes
    int32_t LoopBegin;    // 20..23
    int32_t LoopEnd;      // 24..27: exclusive; 0 when not looping (MOD)
    uint8_t Volume;       // 28: default volume, as read
    uint8_t Finetune;     // 29: MOD finetune byte; S3M reserved byte
    uint8_t Pack;         // 30
    uint8_t Flags;        // 31: S3M flags, bit 0 = loop
    uint32_t C4Speed;     // 32..35: rate in Hz of note C-4
    uint8_t Looped;       // 36: 1 = loops from LoopBegin to LoopEnd
    uint8_t Reserved[3];  // 37..39
    uint32_t EmsPages;    // 40..43: expanded-memory pages of the sample
    uint32_t SamplePos;   // 44..47: file offset (S3M, before loading) or first EMS page
    uint8_t Name[28];     // 48..75: length byte first, up to 27 characters
    uint8_t Tag[4];       // 76..79: S3M header tag
};

// One cell of a stored pattern.
struct PatternCell {
    uint8_t Note;        // octave * 16 + semitone; 254 cut; 255 none
    uint8_t Instrument;  // 0 none
    uint8_t Volume;      // volume column 0..64; 255 none
    uint8_t Command;     // internal command number; 255 none
    uint8_t Param;
};

#pragma pack(pop)

static_assert(sizeof(InstrumentRecord) == 80, "instrument record is an S3M instrument header");
static_assert(sizeof(PatternCell) == 5, "pattern cell is 5 bytes");

constexpr uint8_t NoteCut = 254;
constexpr uint8_t NoNote = 255;
constexpr uint8_t NoVolume = 255;
constexpr uint8_t NoCommand = 255;
constexpr uint8_t OrderSkip = 254;
constexpr uint8_t OrderEnd = 255;
constexpr int InstrumentSlots = 132;
constexpr uint16_t RowsPerPattern = 64;
constexpr uint16_t PatternBytesPerChannel = 320;  // 64 rows * 5 bytes

extern SongHeaderBlock Song;
// The header fields under their own names.
extern uint8_t (&SongTitle)[32];
extern uint16_t& SongLength;
extern uint8_t (&Signature)[4];
extern int16_t& ChannelCount;
extern int16_t& InstrumentCount;
extern uint8_t (&ChannelSettings)[32];
extern uint8_t (&ChannelPan)[32];
extern int16_t& InitialSpeed;
extern int16_t& InitialTempo;
extern int16_t& ModuleKind;
extern int16_t& ActiveChannels;

extern uint8_t Orders[256];       // pattern per position; 254 skip, 255 end
extern uint16_t PatternCount;     // highest pattern referenced + 1
extern uint8_t PatternUsed[128];  // S3M: referenced by a played position and in the file
extern InstrumentRecord Instruments[InstrumentSlots];
extern uint32_t SampleAddress[InstrumentSlots];  // UltraSound address of the first sample byte
extern uint8_t GlobalVolume;                     // 0..64
extern uint8_t ModuleLoaded;                     // boolean
extern int16_t LoadStatus;                       // 0 success, 1 too many channels, 2 file or order problem
// How far the last load came, for a file that ends early: 0 header and
// patterns, 1 sample data.
extern uint8_t LoadStage;
extern uint32_t SampleMemBase;  // always 0
extern uint32_t SampleCursor;   // next free byte of sample memory

// C4 speed by MOD finetune (low nibble).
extern const uint16_t FinetuneSpeed[16];

// ===========================================================================
// The pattern store: nine replaceable procedures
// ===========================================================================

using InitPatternsProc = void (*)(uint16_t Count, uint16_t Size);
using FreeAllPatternsProc = void (*)();
using AllocPatternProc = void (*)(uint16_t Index);
using PutPatternProc = void (*)(uint16_t Index, const PatternCell* Source);
using FreePatternProc = void (*)(uint16_t Index);
using GetPatternProc = PatternCell* (*)(uint16_t Index);
using ExpectPatternProc = void (*)(uint16_t Index);
using EnterPatternProc = void (*)(uint16_t Index);
using LeavePatternProc = void (*)(uint16_t Index);

struct PatternStoreSlots {
    InitPatternsProc InitPatterns;        // 1
    FreeAllPatternsProc FreeAllPatterns;  // 2
    AllocPatternProc AllocPattern;        // 3
    PutPatternProc PutPattern;            // 4
    FreePatternProc FreePattern;          // 5
    GetPatternProc GetPattern;            // 6
    ExpectPatternProc ExpectPattern;      // 7
    EnterPatternProc EnterPattern;        // 8
    LeavePatternProc LeavePattern;        // 9
};

// GetPattern gives nil for a pattern the store does not hold (and the
// default store for order bytes 128..255); the engine then plays the row as
// empty cells.
extern PatternStoreSlots PatternStore;

// The default store: one heap block per pattern.
void DefaultInitPatterns(uint16_t Count, uint16_t Size);
void DefaultFreeAllPatterns();
void DefaultAllocPattern(uint16_t Index);
void DefaultPutPattern(uint16_t Index, const PatternCell* Source);
void DefaultFreePattern(uint16_t Index);
PatternCell* DefaultGetPattern(uint16_t Index);
void DefaultExpectPattern(uint16_t Index);
void DefaultEnterPattern(uint16_t Index);
void DefaultLeavePattern(uint16_t Index);

extern PatternCell* PatternTable[128];
extern uint16_t PatternSize;
extern uint16_t StoredPatternCount;
extern uint16_t ExpectedPattern;
extern int16_t MissOrder;
extern int16_t MissExpected;
extern int16_t MissActual;

// ===========================================================================
// Loaders
// ===========================================================================

constexpr uint16_t FileBufferSize = 8192;
constexpr uint16_t PatternBufferSize = 10240;

extern uint8_t* FileBuffer;         // 8192 bytes, for one load
extern PatternCell* PatternBuffer;  // 10240 bytes: one converted pattern

extern const uint16_t PeriodTable[61];  // entries 1..60 (entry 0 unused)
uint8_t NoteMap(uint16_t Number);       // note byte of period number 1..60
uint8_t PeriodToNote(uint16_t Period);  // MOD period -> note byte

// The module file while a loader runs.
extern FileRec ModuleFile;
// Opens ModuleFile and reads its first Count bytes into FileBuffer, with I/O
// checks off; false (and the file closed) when it does not open or is too short.
bool OpenAndReadStart(const char* FileName, uint16_t Count);
// Frees FileBuffer and PatternBuffer and leaves both nil.
void ReleaseBuffers();
// Sets instrument records 0..99 to zero bytes with the standard C4 speed.
void ClearInstruments();
// A loader's start: takes FileBuffer and PatternBuffer and reads the first
// Count bytes of the file; false (LoadStatus 2, buffers released) when the
// file does not open or is too short.
bool BeginLoad(const char* FileName, uint16_t Count);
// Hands every pattern (only those marked in Used, when given) to the pattern
// store, each read into PatternBuffer by ReadPattern; false when the store
// refuses one (its patterns freed, the file closed, the buffers released).
bool StorePatterns(void (*ReadPattern)(uint16_t Pattern), const uint8_t* Used);

// ===========================================================================
// Sample storage: the loaders store each sample with LoadSampleToDram or
// LoadSampleToEms, according to OutputMode
// ===========================================================================

// UltraSound memory. Writes Count bytes from Buffer, each minus Bias, to
// DRAM from Address on.
void UploadToDram(const uint8_t* Buffer, uint32_t Address, uint16_t Count, uint8_t Bias);
// Streams one instrument's sample from File into DRAM at Cursor, with the
// pad bytes after it, and advances Cursor.
void LoadSampleToDram(FileRec& File, uint32_t& Cursor, uint16_t Instrument, uint8_t Bias);
// Expanded memory. Streams one instrument's sample from File into fresh EMS
// pages of EmsHandle at Cursor (a byte offset into the handle's memory),
// with its 128-byte tail, each byte minus Bias; advances Cursor by whole
// pages.
void LoadSampleToEms(FileRec& File, uint32_t& Cursor, uint16_t Instrument, uint8_t Bias);

// ===========================================================================
// The two formats
// ===========================================================================

void LoadMod(const char* FileName);
constexpr uint16_t ModHeaderBytes = 1084;  // read in one go at the start of a load
// Stores the 32 instruments' samples and closes the file.
void LoadModSamples();
void ReadModHeader();
void ReadModInstruments();
void ReadModPattern(uint16_t Pattern);

extern const uint8_t S3mCommandMap[29];
extern uint16_t S3mInstrumentPointers[100];
extern uint16_t S3mPatternPointers[128];

void LoadS3m(const char* FileName);
constexpr uint16_t S3mHeaderBytes = 500;  // read in one go at the start of a load
// Stores the samples of the instruments that have one.
void LoadS3mSamples();
void ReadS3mHeader();
void ReadS3mInstruments();
void UnpackS3mPattern(uint16_t Pattern);
// Translates one S3M command byte and information byte into the internal
// numbering.
void TranslateS3mCommand(uint8_t CommandByte, uint8_t Info, uint8_t& Command, uint8_t& Param);

// ===========================================================================
// Playback engine
// ===========================================================================

struct ChannelRecord {
    int16_t Volume;         // 0..64, before the global volume
    uint16_t Note;          // current note byte; 254 while cut
    uint16_t LastNote;      // last note set
    uint16_t Period;        // 5..32000
    uint16_t TargetPeriod;  // tone-portamento target
    uint8_t Instrument;     // 0 = none yet
    uint8_t Pan;            // 0..15, 7 centre
    uint8_t Command;        // running command; 255 none
    uint8_t Param;
    uint16_t PortaSpeed;
    uint8_t VibratoParam;     // speed * 16 + depth
    uint8_t PortaDownMemory;  // also the S3M slides in both directions
    uint8_t PortaUpMemory;
    int8_t VolumeSlideStep;     // -15..15
    uint8_t VolumeSlideMemory;  // commands 5, 6, 10 and 21
    uint8_t TremoloMemory;
    uint8_t VibratoWave;  // 0 sine, 1 ramp, 2 square
    uint8_t VibratoPos;   // 0..63
    uint8_t RetrigCount;
    uint8_t ArpeggioX;
    uint8_t ArpeggioY;
    uint8_t ArpeggioStep;
    uint8_t EffectDelay;   // ticks TickEffects still skips; note-delay counter
    uint8_t CommandTaken;  // NoteTrigger applied this row's command
};

struct VoiceRecord {
    uint32_t Period;            // period unit: 1712 = C-4 at 8363 Hz
    uint16_t SampleOffset;      // start or jump position in the sample
    uint8_t Flags;              // change bits below; set by the engine, cleared by the driver
    uint8_t Instrument;         // 0 = none
    uint16_t Volume;            // 0..64, global volume applied
    uint16_t GusCurrentVolume;  // UltraSound driver's own
    uint16_t GusTargetVolume;   // UltraSound driver's own
    uint8_t Pan;                // 0..15
    uint8_t Audible;            // always 1
};

// VoiceState Flags bits.
constexpr uint8_t VoiceFlagVolume = 0x01;  // Volume changed
constexpr uint8_t VoiceFlagPan = 0x02;     // Pan changed
constexpr uint8_t VoiceFlagJump = 0x04;    // move the sounding sample to SampleOffset
constexpr uint8_t VoiceFlagStart = 0x10;   // start Instrument's sample from SampleOffset
constexpr uint8_t VoiceFlagStop = 0x20;    // silence the voice

extern ChannelRecord ChannelState[32];
extern VoiceRecord VoiceState[32];

// Playback globals.
extern uint8_t Playing;  // boolean
extern uint8_t CurrentOrder;
extern uint8_t CurrentRow;
extern uint8_t TickCounter;
extern uint8_t NextOrder;
extern uint8_t NextRow;
extern uint8_t JumpPending;  // boolean
extern uint16_t Speed;       // ticks per row; 0 freezes the song
extern uint16_t Tempo;       // a tick lasts 2.5 / Tempo seconds
extern uint16_t PatternDelay;
extern uint16_t LoopStartRow;
extern uint16_t LoopActive;
extern uint16_t LoopCount;
extern uint16_t VoiceBase;       // first voice of the music (0)
extern int16_t LastVoice;        // highest voice the drivers service; -1 none
extern uint16_t TickReload;      // UltraSound pacing units per tick
extern uint16_t SamplesPerTick;  // software mixing: output samples per tick

// Output samples in one tick at the given tempo: MixRate * 2.5 / TickTempo.
inline uint16_t SamplesPerTickAt(uint16_t TickTempo) {
    return static_cast<uint16_t>((static_cast<uint32_t>(MixRate) * 10) / (TickTempo * 4u));
}

extern const uint16_t SemitonePeriods[16];
extern const int8_t VibratoTable[3][64];

// Period of a note byte for a sample with the given C4 speed, 5..32000.
uint16_t NotePeriod(uint16_t Note, uint32_t C4Speed);

void PlayerTick();
void NoteTrigger();
void RowEffects();
void TickEffects();
