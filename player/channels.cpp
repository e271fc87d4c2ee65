// Channel and voice reset, starting and stopping playback.
#include <cstring>

#include "drivers/ultrasound/ultrasound.h"
#include "player/engine_internal.h"

// The channel number wraps at 32. The channel record is zeroed as a whole, but the voice record
// changes only in the fields set here.
void ResetChannel(uint16_t Channel) {
    ChannelRecord& ch = ChannelState[Channel & 31];
    std::memset(&ch, 0, sizeof ch);
    ch.Note = 64;
    ch.LastNote = 64;
    ch.Period = 1712;
    ch.TargetPeriod = 1712;
    ch.Pan = 7;
    // Zero would not mean "no command": the MOD loader stores command 0 for effect 0 with a
    // nonzero parameter.
    ch.Command = NoCommand;

    VoiceRecord& voice = VoiceState[Channel & 31];
    voice.Period = 1712;
    voice.SampleOffset = 0;
    voice.Flags = 0;
    voice.Instrument = 0;
    voice.Volume = 0;
    voice.GusCurrentVolume = 20000;
    voice.GusTargetVolume = 20000;
    voice.Pan = 7;
    voice.Audible = 1;
}

namespace {

// Sets the active voice count of the UltraSound and its tick pacing.
void PaceUltrasound(uint16_t reload) {
    // The timer is stopped before the rate and voice count change. A DeviceIrq of 0 means there is
    // no timer to stop or restart.
    if (DeviceIrq != 0) GusTimerStop();
    // The table is indexed by the number of voices, one more than the last voice's index.
    GusRateValue = GusRateTable[LastVoice + 1];
    GusSetActiveVoices(LastVoice);
    // Reload and countdown change together with interrupts off, so an interrupt cannot see one new
    // and one old value.
    DisableInterrupts();
    TickReload = reload;
    TickCountdown = TickReload;
    if (DeviceIrq != 0) {
        GusTimerStop();
        GusTimerStart(20);
    }
    EnableInterrupts();
}

}  // namespace

void StartPlaying() {
    if (!ModuleLoaded || Playing) return;
    for (uint16_t c = 0; c < 32; ++c) ResetChannel(c);
    Speed = static_cast<uint16_t>(InitialSpeed);
    // A song without a tempo plays at the standard 125.
    Tempo = InitialTempo == 0 ? 125 : static_cast<uint16_t>(InitialTempo);
    // Runs after ResetChannel(), whose middle pan of 7 is replaced by the song's own. Channel c
    // plays on voice c + VoiceBase.
    for (int c = 0; c < ActiveChannels && c < 32; ++c) {
        VoiceRecord& voice = VoiceState[c + VoiceBase];
        voice.Volume = 0;
        voice.GusTargetVolume = 20000;
        voice.GusCurrentVolume = 20000;
        voice.Period = 1712;
        voice.Audible = 1;
        voice.SampleOffset = 0;
        ChannelState[c].Pan = ChannelPan[c];
        voice.Pan = ChannelPan[c];
    }
    PatternDelay = 0;
    LoopStartRow = 0;
    LoopActive = 0;
    LoopCount = 0;
    JumpPending = 0;
    GlobalVolume = 64;
    BiosChainAccumulator = 0;
    CurrentOrder = 0;
    CurrentRow = 0;
    TickCounter = 0;
    NextOrder = 0;
    NextRow = 0;
    PatternStore.ExpectPattern(Orders[0]);
    PatternStore.EnterPattern(Orders[0]);
    // Must precede PaceUltrasound(), which reads it. Base 0 with 4 channels gives 3.
    LastVoice = static_cast<int16_t>(VoiceBase + ActiveChannels - 1);
    // Tempo 125 gives a reload of 200. The default chosen above for a tempo of 0 also prevents a
    // division by zero here.
    if (SoundDevice == DeviceUltrasound) PaceUltrasound(static_cast<uint16_t>(25000 / Tempo));
    if (OutputMode == OutputSoftwareMixing) {
        SamplesPerTick = SamplesPerTickAt(Tempo);
    }
    // Set last, when the position, voices and pacing are ready.
    Playing = 1;
}

void StopPlaying() {
    Playing = 0;
    for (int c = 0; c < ActiveChannels && c < 32; ++c) {
        VoiceRecord& voice = VoiceState[c + VoiceBase];
        voice.Volume = 0;
        // Assigned rather than added, so flags still pending from the song are dropped.
        voice.Flags = VoiceFlagVolume | VoiceFlagStop;
        voice.Instrument = 0;
    }
    LastVoice = static_cast<int16_t>(VoiceBase - 1);
    // 200 is the reload for tempo 125, matching the software mixing case below.
    if (SoundDevice == DeviceUltrasound) PaceUltrasound(200);
    if (OutputMode == OutputSoftwareMixing) {
        SamplesPerTick = SamplesPerTickAt(125);
    }
}
