// Every global of the player, defined once.
#include "player/player.h"

// Device globals, with their values at program load.
int16_t SoundDevice = -1;
int16_t OutputMode = -1;
uint16_t DevicePort = 0;
uint16_t DeviceIrq = 0;
uint16_t DeviceDma = 0;
uint16_t DeviceMaxRate = 22222;
uint16_t MixRate = 22222;
uint16_t DmaBufferScale = 0;
uint16_t DeviceVector = 0;
InterruptProc SavedDeviceVector = nullptr;
ExitProcedure SavedExitProc = nullptr;

// The song.
SongHeaderBlock Song = {};
// These names are references into Song, not copies: a write through either one is seen through the
// other.
uint8_t (&SongTitle)[32] = Song.SongTitle;
uint16_t& SongLength = Song.SongLength;
uint8_t (&Signature)[4] = Song.Signature;
// Also the stride of a pattern row: with 8 channels, row 5 begins at cell 40.
int16_t& ChannelCount = Song.ChannelCount;
int16_t& InstrumentCount = Song.InstrumentCount;
uint8_t (&ChannelSettings)[32] = Song.ChannelSettings;
uint8_t (&ChannelPan)[32] = Song.ChannelPan;
int16_t& InitialSpeed = Song.InitialSpeed;
int16_t& InitialTempo = Song.InitialTempo;
int16_t& ModuleKind = Song.ModuleKind;
int16_t& ActiveChannels = Song.ActiveChannels;

// 256 entries cover every value of the 8-bit CurrentOrder, so it cannot index past the end.
uint8_t Orders[256] = {};
uint16_t PatternCount = 0;
uint8_t PatternUsed[128] = {};
// Zeroed slots have Kind 0, so HoldsSample() is false until a slot's Kind becomes 1.
InstrumentRecord Instruments[InstrumentSlots] = {};
uint32_t SampleAddress[InstrumentSlots] = {};
// 64 is full scale: ScaledVolume(48) gives 48 at 64 and 24 at 32.
uint8_t GlobalVolume = 64;
uint8_t ModuleLoaded = 0;
int16_t LoadStatus = 0;
uint8_t LoadStage = 0;
uint32_t SampleMemBase = 0;
uint32_t SampleCursor = 16;

// Ordered like a signed 4-bit finetune: 0 to 7 rise from 8363, while 8 to 15 stand for -8 to -1
// and rise from 7895 to 8280.
const uint16_t FinetuneSpeed[16] = {8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
                                    7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280};

// The pattern store.
PatternStoreSlots PatternStore = {};
PatternCell* PatternTable[128] = {};
uint16_t PatternSize = 0;
uint16_t StoredPatternCount = 0;
uint16_t ExpectedPattern = 0;
int16_t MissOrder = -1;
int16_t MissExpected = -1;
int16_t MissActual = -1;

// Loader work state.
FileRec ModuleFile;
uint8_t* FileBuffer = nullptr;
PatternCell* PatternBuffer = nullptr;
uint16_t S3mInstrumentPointers[100] = {};
uint16_t S3mPatternPointers[128] = {};

// The engine.
ChannelRecord ChannelState[32] = {};
// SetChannelVolume() keeps the unscaled volume in ChannelState and puts the globally scaled one
// here.
VoiceRecord VoiceState[32] = {};
uint8_t Playing = 0;
uint8_t CurrentOrder = 0;
// From RowsPerPattern on, CurrentRowCells() returns null and RowCell() supplies empty cells.
uint8_t CurrentRow = 0;
uint8_t TickCounter = 0;
uint8_t NextOrder = 0;
uint8_t NextRow = 0;
uint8_t JumpPending = 0;
uint16_t Speed = 0;
uint16_t Tempo = 0;
uint16_t PatternDelay = 0;
uint16_t LoopStartRow = 0;
uint16_t LoopActive = 0;
uint16_t LoopCount = 0;
uint16_t VoiceBase = 0;
int16_t LastVoice = -1;
uint16_t TickReload = 200;
uint16_t SamplesPerTick = 0;
