// UltraSound voice programming: the register sequences on one voice, the
// card's reset, the number of active voices, and the two passes the pacing
// interrupt runs (once per tick from VoiceState, and the ramp service on
// every interrupt).
#include "drivers/blaster/blaster.h"
#include "drivers/ultrasound/ultrasound.h"
#include "player/player.h"

// Multiplies the table value in GusTargetVolumeOf. With 15 the loudest entry gives 2844 * 15 +
// 20000 = 62660. A scale of 16 still fits 16 bits (65504), but 17 would wrap.
int16_t GusVolumeScale = 15;
// Must match the card's active voice count, as every step from GusFrequencyFromPeriod is scaled by
// it. 7056 is the rate table's entry for 14 voices, the count GusReset sets.
uint16_t GusRateValue = 7056;

// The card's output rate for N active voices, in hertz div 100, times 16.
// It never runs fewer than 14 voices.
const uint16_t GusRateTable[33] = {7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056,
                                   7056, 7056, 7056, 7056, 6576, 6160, 5808, 5488, 5184, 4928, 4704,
                                   4480, 4288, 4112, 3936, 3792, 3648, 3520, 3392, 3280, 3184, 3072};

// Card volumes are logarithmic, so the curve flattens: the steps shrink from 256 at entry 1 to 7
// near the top. GusTargetVolumeOf limits its index to the last entry, 65.
const uint16_t GusVolumeTable[66] = {
    0,    1246, 1502, 1646, 1758, 1846, 1902, 1958, 2014, 2070, 2102,  // 0..10
    2130, 2158, 2186, 2214, 2242, 2270, 2298, 2326, 2344, 2358, 2372,  // 11..21
    2386, 2400, 2414, 2428, 2442, 2456, 2470, 2484, 2498, 2512, 2526,  // 22..32
    2540, 2554, 2568, 2582, 2593, 2600, 2607, 2614, 2621, 2628, 2635,  // 33..43
    2642, 2649, 2656, 2663, 2670, 2677, 2684, 2691, 2698, 2705, 2712,  // 44..54
    2719, 2726, 2733, 2740, 2747, 2754, 2761, 2768, 2775, 2782, 2844,  // 55..65
};

// Voice registers.
constexpr uint8_t RegVoiceControl = 0x00;
constexpr uint8_t RegFrequency = 0x01;
constexpr uint8_t RegLoopStartHigh = 0x02;
constexpr uint8_t RegLoopStartLow = 0x03;
constexpr uint8_t RegEndHigh = 0x04;
constexpr uint8_t RegEndLow = 0x05;
constexpr uint8_t RegRampRate = 0x06;
constexpr uint8_t RegRampStart = 0x07;
constexpr uint8_t RegRampEnd = 0x08;
constexpr uint8_t RegVolume = 0x09;
constexpr uint8_t RegAddressHigh = 0x0A;
constexpr uint8_t RegAddressLow = 0x0B;
constexpr uint8_t RegPan = 0x0C;
constexpr uint8_t RegVolumeControl = 0x0D;
// Added to a voice register's number to read it instead of writing it: volume control is written
// at 0x0D and read at 0x8D.
constexpr uint8_t ReadBit = 0x80;

// The selection is state held in the card and shared by all code that touches voices. Interrupts
// must stay off from here to the last register access, or the pacing interrupt could select
// another voice and redirect the remaining writes.
static void SelectVoice(uint8_t Voice) {
    PortOut(GusPortTable.VoiceSelectPort, Voice);
}
// Byte registers take their data at the high data port, word registers in one 16-bit write at the
// low one. The register select port also stays as it was last set, so the port pair needs the same
// protection as the voice selection.
static void PutByte(uint8_t Register, uint8_t Value) {
    PortOut(GusPortTable.RegisterSelectPort, Register);
    PortOut(GusPortTable.DataHighPort, Value);
}
static void PutWord(uint8_t Register, uint16_t Value) {
    PortOut(GusPortTable.RegisterSelectPort, Register);
    PortOutW(GusPortTable.DataLowPort, Value);
}
static uint8_t GetByte(uint8_t Register) {
    PortOut(GusPortTable.RegisterSelectPort, static_cast<uint8_t>(Register | ReadBit));
    return PortIn(GusPortTable.DataHighPort);
}
// A DRAM byte address in a high/low register pair, fraction bits zero.
static void PutAddress(uint8_t HighRegister, uint8_t LowRegister, uint32_t Address) {
    // The high word takes address bits 7 to 19 and the low word bits 0 to 6, moved up to bit 9.
    // Address 0x12345 becomes 0x0246 and 0x8A00. Bits from 20 up are dropped.
    PutWord(HighRegister, static_cast<uint16_t>((Address >> 7) & 0x1FFF));
    PutWord(LowRegister, static_cast<uint16_t>((Address & 0x7F) << 9));
}

// The voice operations run inside the pacing interrupt as well as in the
// main line, so they keep the caller's interrupt state instead of enabling.
void GusSetFrequency(uint8_t Voice, uint16_t Step) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutWord(RegFrequency, Step);
    RestoreFlags(Saved);
}

void GusSetPan(uint8_t Voice, uint8_t Pan) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutByte(RegPan, Pan);
    RestoreFlags(Saved);
}

void GusSetVolume(uint8_t Voice, uint16_t Volume) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    // The ramp goes off first, since a running one would go on changing the level written next.
    PutByte(RegVolumeControl, GusVoiceStop);
    PutWord(RegVolume, Volume);
    RestoreFlags(Saved);
}

void GusStopVoice(uint8_t Voice) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutByte(RegVolumeControl, GusVoiceStop);
    PutWord(RegVolume, 0);
    PutByte(RegVolumeControl, GusVoiceStop);
    // Reading the control byte first keeps the voice's other mode bits: 0x28 becomes 0x0B, with
    // bit 3 untouched.
    const uint8_t Control = GetByte(RegVoiceControl);
    // Wave interrupt off, stopped and stop requested.
    PutByte(RegVoiceControl, static_cast<uint8_t>((Control & 0xDF) | 3));
    RestoreFlags(Saved);
}

// Gives a voice new bounds without touching its frequency or volume. The voice is stopped while
// the three addresses change, so it can't run with a mixture of old and new ones.
void GusSetAddresses(uint8_t Voice, uint8_t Mode, uint32_t Start, uint32_t LoopStart, uint32_t End) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutByte(RegVoiceControl, GusVoiceStop);
    PutAddress(RegAddressHigh, RegAddressLow, Start);
    PutAddress(RegLoopStartHigh, RegLoopStartLow, LoopStart);
    PutAddress(RegEndHigh, RegEndLow, End);
    // Bit 0 is the stopped bit; clearing it whatever Mode holds sets the voice going, so this has
    // to be the last write.
    PutByte(RegVoiceControl, static_cast<uint8_t>(Mode & 0xFE));
    RestoreFlags(Saved);
}

// Everything is loaded while both the voice and its ramp are stopped, and the control write comes
// last. The first sample therefore already plays with the new step, bounds and volume.
void GusStartVoice(uint8_t Voice, uint8_t Mode, uint32_t Start, uint32_t LoopStart, uint32_t End,
                   uint16_t Step, uint16_t Volume) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutByte(RegVolumeControl, GusVoiceStop);
    PutByte(RegVoiceControl, GusVoiceStop);
    PutWord(RegFrequency, Step);
    PutAddress(RegAddressHigh, RegAddressLow, Start);
    PutAddress(RegLoopStartHigh, RegLoopStartLow, LoopStart);
    PutAddress(RegEndHigh, RegEndLow, End);
    PutWord(RegVolume, Volume);
    PutByte(RegVoiceControl, static_cast<uint8_t>(Mode & 0xFE));
    RestoreFlags(Saved);
}

// From and To are the high bytes of 16-bit volumes. The level is set to From at once, then the
// card moves it by itself, and GusRampService finishes the job when the ramp ends.
void GusRampVolume(uint8_t Voice, int16_t From, int16_t To, uint8_t Rate) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutByte(RegVolumeControl, GusVoiceStop);
    PutWord(RegVolume, static_cast<uint16_t>(From << 8));
    PutByte(RegRampRate, Rate);
    // The card ramps between a lower and an upper level in one direction.
    if (To > From) {
        PutByte(RegRampEnd, static_cast<uint8_t>(To));
        PutByte(RegRampStart, static_cast<uint8_t>(From));
        PutByte(RegVolumeControl, GusRampUp);
    } else {
        // The end register holds the upper level even on the way down: from 241 to 226 writes end
        // 241 and start 226. Equal levels also come here, as a downward ramp of no length.
        PutByte(RegRampEnd, static_cast<uint8_t>(From));
        PutByte(RegRampStart, static_cast<uint8_t>(To));
        PutByte(RegVolumeControl, GusRampDown);
    }
    RestoreFlags(Saved);
}

// Only the current address moves. Loop start, end and control stay, so a running voice plays on
// from the new place.
void GusSetPosition(uint8_t Voice, uint32_t Address) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SelectVoice(Voice);
    PutAddress(RegAddressHigh, RegAddressLow, Address);
    RestoreFlags(Saved);
}

// Stops every voice, its ramp, position and volume.
static void SilenceAllVoices() {
    // Covers all 32 voices whatever number is active, and leaves voice 31 selected. The caller
    // must have interrupts off.
    for (uint8_t Voice = 0; Voice < 32; ++Voice) {
        SelectVoice(Voice);
        PutByte(RegVoiceControl, GusVoiceStop);
        PutByte(RegVolumeControl, GusVoiceStop);
        PutWord(RegAddressHigh, 0);
        PutWord(RegAddressLow, 0);
        PutWord(RegVolume, 0);
    }
}

// These registers belong to the whole card, so the selected voice does not matter.
static void ClearDmaTimerSampling() {
    PutByte(GusDramDmaRegister, 0);
    PutByte(GusTimerRegister, 0);
    PutByte(GusSamplingRegister, 0);
}

void GusSetActiveVoices(int16_t LastVoiceIndex) {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    SilenceAllVoices();
    int16_t N = LastVoiceIndex;
    // The parameter is an index, one less than the count, so 13 means 14 voices. Smaller and
    // negative values are raised to it.
    if (N < 13) N = 13;
    ClearDmaTimerSampling();
    // The register wants the top two bits set along with the index: 13 is sent as 0xCD, 31 as
    // 0xDF.
    PutByte(GusActiveVoicesRegister, static_cast<uint8_t>(N | 0xC0));
    SilenceAllVoices();
    ClearDmaTimerSampling();
    RestoreFlags(Saved);
}

// Holds the card in reset, releases it, clears what could be pending and only then enables its
// output and interrupts. It ends with interrupts enabled whatever the caller had, unlike the voice
// operations, so it must not run inside the pacing interrupt.
void GusReset() {
    const uint16_t Base = DevicePort;
    DisableInterrupts();
    PutByte(GusResetRegister, 0);
    for (int I = 0; I < 10; ++I) GusDelay();
    PutByte(GusResetRegister, 1);
    for (int I = 0; I < 10; ++I) GusDelay();
    PutByte(GusDramDmaRegister, 0);
    // The value is dropped; the read is made for its effect on the card.
    PortIn(static_cast<uint16_t>(Base + GusIrqStatus));
    GusDelay();
    ClearDmaTimerSampling();
    GusDelay();
    PortIn(static_cast<uint16_t>(Base + GusIrqStatus));
    EnableInterrupts();

    // DRAM bytes 0 and 1 := 0.
    PutByte(GusDramHighRegister, 0);
    PutWord(GusDramLowRegister, 0);
    PortOut(GusPortTable.DramPort, 0);
    // The high address part is still 0 from the first write, so only the low word moves on.
    PutWord(GusDramLowRegister, 1);
    PortOut(GusPortTable.DramPort, 0);

    GusSetActiveVoices(13);

    DisableInterrupts();
    PortIn(static_cast<uint16_t>(Base + GusIrqStatus));
    GusDelay();
    // Running, with the DAC and the card's interrupts enabled.
    PutByte(GusResetRegister, 7);
    GusDelay();
    PortOut(static_cast<uint16_t>(Base + GusRegisterControl), 5);
    PortOut(static_cast<uint16_t>(Base + GusMixControl), 0x0B);
    PortOut(static_cast<uint16_t>(Base + GusIrqLatch), 0);
    PortOut(static_cast<uint16_t>(Base + GusRegisterControl), 0);
    GusDelay();
    // Line in off, line out on, latches enabled.
    PortOut(static_cast<uint16_t>(Base + GusMixControl), 9);
    EnableInterrupts();
}

void GusShutdown() {
    GusReset();
    // The reset leaves 9 in mix control. Writing 8 clears bit 0 alone, which lets line in through
    // again.
    PortOut(static_cast<uint16_t>(DevicePort + GusMixControl), 8);
}

// The step is inversely proportional to the period. Period 1712 gives the divisor 1712 * 1764 =
// 3019968 and the step 194. Period 5 would give 66505, so periods from 1 to 5 end at 0xFFFF, and
// so does 0, which can't be divided by.
uint16_t GusFrequencyFromPeriod(uint32_t Period) {
    const int32_t Divisor = static_cast<int32_t>(Period) * static_cast<int32_t>(GusRateValue >> 2);
    // A period too small for 16 bits plays at the highest pitch the card
    // can make, not at the low 16 bits of the quotient.
    if (Divisor == 0) return 0xFFFF;
    const int32_t Quotient = 586580935 / Divisor;
    if (Quotient > 0xFFFF) return 0xFFFF;
    return static_cast<uint16_t>(Quotient);
}

// Volume 64 with MasterVolume 64 gives index 64 and 2782 * 15 + 20000 = 61730. Volume 0 still
// gives 20000, so real silence needs GusStopVoice.
uint16_t GusTargetVolumeOf(uint16_t Volume) {
    uint32_t Index = (static_cast<uint32_t>(Volume) * static_cast<uint32_t>(MasterVolume)) >> 6;
    // The table ends at 65; a louder voice stays at its top.
    if (Index > 65) Index = 65;
    return static_cast<uint16_t>(GusVolumeTable[Index] * GusVolumeScale + 20000);
}

void GusUpdateVoices() {
    if (LastVoice < 0) return;
    // The second bound keeps the index within the card's 32 voices, however large LastVoice is.
    for (int16_t V = 0; V <= LastVoice && V < 32; ++V) {
        const uint8_t Voice = static_cast<uint8_t>(V);
        VoiceRecord& Rec = VoiceState[V];
        GusSetFrequency(Voice, GusFrequencyFromPeriod(Rec.Period));
        // Stored on every tick, flag or not, because GusRampService takes the exact level from it.
        // The card itself hears of a change only through the start or volume flag.
        Rec.GusTargetVolume = GusTargetVolumeOf(Rec.Volume);

        // A start sets position, volume and pan itself, so the other flags of the same tick are
        // passed over, a stop among them.
        if (Rec.Flags & VoiceFlagStart) {
            const uint16_t Step = GusFrequencyFromPeriod(Rec.Period);
            const uint8_t I = Rec.Instrument;
            const InstrumentRecord& Ins = Instruments[I];
            const uint32_t Base = SampleAddress[I];
            // The offset moves only the starting point; loop and end are still counted from the
            // sample's base.
            const uint32_t Start = Base + Rec.SampleOffset;
            if (Ins.Looped != 0) {
                GusStartVoice(Voice, GusModeLooped, Start, Base + static_cast<uint32_t>(Ins.LoopBegin),
                              Base + static_cast<uint32_t>(Ins.LoopEnd), Step, GusStartVolume);
            } else {
                GusStartVoice(Voice, 0, Start, Start, Base + static_cast<uint32_t>(Ins.Length) + 1, Step,
                              GusStartVolume);
            }
            // Rising from the start volume instead of jumping to the target avoids a click. The
            // ramp sees only high bytes: a target of 61730 is approached as 241.
            GusRampVolume(Voice, GusStartVolume >> 8, static_cast<int16_t>(Rec.GusTargetVolume >> 8),
                          GusRampRate);
            GusSetPan(Voice, Rec.Pan);
            // This is where the next ramp will begin, not the level now heard: the card may still
            // be on its way there.
            Rec.GusCurrentVolume = Rec.GusTargetVolume;
        } else {
            if (Rec.Flags & VoiceFlagVolume) {
                if (Rec.GusTargetVolume != Rec.GusCurrentVolume) {
                    GusRampVolume(Voice, static_cast<int16_t>(Rec.GusCurrentVolume >> 8),
                                  static_cast<int16_t>(Rec.GusTargetVolume >> 8), GusRampRate);
                }
                Rec.GusCurrentVolume = Rec.GusTargetVolume;
            }
            if (Rec.Flags & VoiceFlagPan) GusSetPan(Voice, Rec.Pan);
            if (Rec.Flags & VoiceFlagJump)
                GusSetPosition(Voice, SampleAddress[Rec.Instrument] + Rec.SampleOffset);
            // Handled last, so that it also ends a ramp begun above in the same tick.
            if (Rec.Flags & VoiceFlagStop) {
                Rec.GusCurrentVolume = Rec.GusTargetVolume;
                GusStopVoice(Voice);
                // Keeps later ticks at the bottom target of 20000 until a new volume is set. The
                // zero target below lasts only until the next tick works it out again.
                Rec.Volume = 0;
                Rec.GusTargetVolume = 0;
            }
        }
        // Each request is carried out once; the player has to set a flag again to repeat it.
        Rec.Flags = 0;
    }
}

void GusRampService() {
    const uint16_t Saved = SaveFlags();
    DisableInterrupts();
    // Selected once for the whole loop: changing the voice is then enough to read that voice's
    // ramp state, which keeps the work per interrupt small.
    PortOut(GusPortTable.RegisterSelectPort, static_cast<uint8_t>(RegVolumeControl | ReadBit));
    if (LastVoice < 0) {
        RestoreFlags(Saved);
        return;
    }
    for (int16_t V = 0; V <= LastVoice && V < 32; ++V) {
        SelectVoice(static_cast<uint8_t>(V));
        const uint8_t Control = PortIn(GusPortTable.DataHighPort);
        // Stopped by itself, no stop requested: the ramp ran to its end
        // on an 8-bit level; the exact 16-bit target replaces it.
        if ((Control & 3) == 1) {
            PutByte(RegVolumeControl, GusVoiceStop);
            // For a target of 61730 the ramp ended on 241 * 256 = 61696, and this adds the missing
            // 34.
            PutWord(RegVolume, VoiceState[V].GusTargetVolume);
            // The two writes above changed the selected register, so the next voice's read needs
            // it set back.
            PortOut(GusPortTable.RegisterSelectPort, static_cast<uint8_t>(RegVolumeControl | ReadBit));
        }
    }
    RestoreFlags(Saved);
}
