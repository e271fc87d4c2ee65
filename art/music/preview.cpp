// frostpreview: renders a 4-channel MOD the way the frostmix player and its
// software mixer play it (same tick sequencing, effect rules, period table,
// 16.16 sample stepping without interpolation, volume index = volume / 2,
// mono 16-bit sum), so the composer can measure loudness, peaks and the
// balance of the channels without the stand-in PC. It covers what a
// 4-channel "M.K." file of this kind uses: no S3M, no global volume, no
// tremolo, retrigger or skip markers in the order list. The tests measure
// the module through the real engine and mixer instead.
//
//   frostpreview MODULE OUT.wav [--seconds S] [--rate R] [--only CHANNEL]
//                [--until-loop]
//   frostpreview --measure FILE.wav [--from S] [--to S]
//       peak and RMS in dBFS and the integrated loudness (ITU-R BS.1770:
//       K-weighting, 400 ms blocks, absolute and relative gates) of a 16-bit
//       WAV; a mono file counts as the same sound on both speakers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "art/music/loudness.h"
#include "art/music/module.h"

namespace {

// Indexed by the low four bits of a note byte. Entries 12 to 15 repeat the first one, so a masked
// note cannot index past the table.
constexpr std::array<uint16_t, 16> kSemitonePeriods = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140,
                                                       1076, 1016, 960,  907,  1712, 1712, 1712, 1712};
// Holds positions 0 to 31 of a 64-step wave; the vibrato code gets positions 32 to 63 by negating
// the same entries.
constexpr std::array<int8_t, 32> kSineHalf = {0,  6,  12, 19, 24, 30, 36, 41, 45, 49, 53, 56, 59, 61, 63, 64,
                                              64, 64, 63, 61, 59, 56, 53, 49, 45, 41, 36, 30, 24, 19, 12, 6};

// A sample with its playing data. Lengths and loop points are in bytes, doubled from the header's
// words, and data is 256 bytes longer than length so the mixer can read a little past the end.
struct Instrument {
    std::vector<int8_t> data;
    int32_t length = 0, loopBegin = 0, loopEnd = 0;
    bool looped = false;
    int volume = 0;
};

// One unpacked pattern cell. The note byte is octave * 16 + semitone; 255 in note or command means
// the cell has none, and instrument 0 means no change.
struct Cell {
    uint8_t note = 255, instrument = 0, command = 255, param = 0;
};

// What the sequencer remembers about a channel between rows. The period and volume here are the
// base values; effects that only bend the sound for a moment write to the Voice and leave these
// alone.
struct Channel {
    int volume = 0, note = 64, lastNote = 64, period = 1712, target = 1712, instrument = 0;
    int command = 255, param = 0, portaSpeed = 0, vibratoParam = 0, portaDown = 0, portaUp = 0;
    int slideStep = 0, slideMemory = 0, vibratoPos = 0, arpX = 0, arpY = 0, arpStep = 0;
    // Counts down once per tick in tickEffects, and the command first acts on the tick that brings
    // it to 0. A value of 2 therefore skips the first tick of the row, and 0 acts at once.
    int effectDelay = 0;
    // Set by noteTrigger when it has already carried out the cell's command, so that rowEffects
    // skips the channel once.
    bool taken = false;
};

// What the mixer reads for a channel. In flags, 0x10 and 4 both restart the sample at offset and
// 0x20 silences the voice; mixTick clears them each tick, so a request acts once.
struct Voice {
    int period = 1712, offset = 0, flags = 0, instrument = 0, volume = 0;
    uint32_t position = 0;
    bool finished = true;
};

int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(hi, v));
}

// Plays a module in steps of one tick. The constructor unpacks patterns and samples, then render
// alternates mixTick, which turns the voices into samples, with tick, which moves the song on and
// updates the voices for the next mix. On the first tick of a row noteTrigger runs before
// rowEffects, and tickEffects follows on every tick. Playing state is not rewound by render, apart
// from speed and tempo, so a fresh run needs a new object.
class Preview {
  public:
    explicit Preview(const std::vector<uint8_t>& f) {
        // The size test comes first because the signature is read at bytes 1080 to 1083. It also
        // covers the plain header indexing below; later reads of pattern data use at(), which
        // throws on a short file.
        if (f.size() < 1084 || std::memcmp(&f[1080], "M.K.", 4) != 0)
            throw std::runtime_error("not an M.K. MOD");
        songLength_ = f[950];
        std::copy(f.begin() + 952, f.begin() + 1080, orders_.begin());
        int patterns = 0;
        // All 128 order entries count, even those past the song length, because the pattern total
        // fixes where the sample data begins. A highest entry of 5 gives 6 patterns, so samples
        // start at 1084 + 6 * 1024 = 7228.
        for (uint8_t o : orders_) patterns = std::max<int>(patterns, o + 1);
        auto be16 = [&](size_t at) { return (f.at(at) << 8) | f.at(at + 1); };
        for (int i = 1; i <= 31; ++i) {
            const size_t h = 20 + static_cast<size_t>(i - 1) * 30;
            Instrument& ins = instruments_[static_cast<size_t>(i)];
            ins.length = be16(h + 22) * 2;
            ins.volume = std::min<int>(f[h + 25], 64);
            const int loopStart = be16(h + 26) * 2, loopLength = be16(h + 28) * 2;
            // A loop length of one word is 2 bytes and means no loop; two words, 4 bytes, is the
            // shortest loop accepted.
            if (loopLength >= 3) {
                ins.looped = true;
                ins.loopBegin = loopStart;
                ins.loopEnd = std::min(loopStart + loopLength, ins.length);
            }
        }
        size_t at = 1084;
        patterns_.resize(static_cast<size_t>(patterns));
        for (auto& p : patterns_) {
            for (auto& c : p) {
                const uint8_t b0 = f.at(at), b1 = f.at(at + 1), b2 = f.at(at + 2), b3 = f.at(at + 3);
                at += 4;
                const int period = ((b0 & 15) << 8) | b1;
                // The instrument number is split over two bytes. The bytes 11 AC 1C 20 (hex) give
                // instrument 0x11 = 17, period 0x1AC = 428, command 12 and parameter 0x20 = 32.
                c.instrument = static_cast<uint8_t>((b0 & 0xF0) | (b2 >> 4));
                c.command = static_cast<uint8_t>(b2 & 15);
                c.param = b3;
                // An all-zero effect is an empty field, not an arpeggio, so it becomes the
                // no-command value.
                if (c.command == 0 && c.param == 0) c.command = 255;
                if (period) {
                    // Finds the nearest table entry, counting n from 1; the search relies on
                    // ModPeriods falling from entry to entry. It stops at the first entry not
                    // above the period, then steps back if the larger neighbour is closer. Between
                    // neighbours 453 and 428, a period of 445 is 8 from the first and 17 from the
                    // second, so it takes 453. A tie keeps the smaller period.
                    int n = 60;
                    for (int k = 0; k < 60; ++k)
                        if (frostmusic::ModPeriods[static_cast<size_t>(k)] <= period) {
                            n = k + 1;
                            break;
                        }
                    if (n < 60 && n > 1 && period < frostmusic::ModPeriods[static_cast<size_t>(n - 2)] &&
                        period > frostmusic::ModPeriods[static_cast<size_t>(n - 1)] &&
                        frostmusic::ModPeriods[static_cast<size_t>(n - 2)] - period <
                            period - frostmusic::ModPeriods[static_cast<size_t>(n - 1)])
                        --n;
                    // Table entry 1 becomes octave 2, semitone 0. Entry 25 gives (2 + 24 / 12) *
                    // 16 + 0 = 64, whose NotePeriod is 1712.
                    c.note = static_cast<uint8_t>((2 + (n - 1) / 12) * 16 + (n - 1) % 12);
                }
            }
        }
        // Samples follow the patterns back to back in instrument order, so the read position
        // carries on from the pattern loop. If the file ends early the rest of the data stays
        // zero, which is silence.
        for (int i = 1; i <= 31; ++i) {
            Instrument& ins = instruments_[static_cast<size_t>(i)];
            ins.data.assign(static_cast<size_t>(ins.length) + 256, 0);
            for (int32_t k = 0; k < ins.length && at < f.size(); ++k)
                ins.data[static_cast<size_t>(k)] = static_cast<int8_t>(f[at++]);
            // Repeats the start of the loop after its end, because the mixer plays the byte at
            // loopEnd before it wraps. Copying upwards matters for short loops: with a 4-byte
            // loop, j = 4 reads the byte that j = 0 has just written.
            if (ins.looped)
                for (int j = 0; j < 128; ++j)
                    ins.data[static_cast<size_t>(ins.loopEnd + j)] =
                        ins.data[static_cast<size_t>(ins.loopBegin + j)];
        }
    }

    // Renders `seconds` of mono 16-bit samples centred on 0 (the SB16 path's
    // 0x8000-centred words minus 0x8000).
    std::vector<int16_t> render(double seconds, int rate, int only, bool untilLoop) {
        // speed_ counts ticks per row and tempo_ sets the length of a tick; both are reset here,
        // while the song position is not.
        rate_ = rate;
        speed_ = 6;
        tempo_ = 125;
        std::vector<int16_t> out;
        const auto total = static_cast<size_t>(seconds * rate);
        while (out.size() < total) {
            // Rounded down to whole samples: at 22222 Hz and tempo 125 it is 222220 / 500 = 444.
            // The divisor cannot be 0, since the only command that changes tempo_ stores values
            // above 31.
            const int spt = rate_ * 10 / (tempo_ * 4);
            // Mixing comes before the sequencer step, so the first tick of a new Preview is
            // silent: no voice has an instrument yet. Whole ticks are written, so the output can
            // run slightly past the requested total.
            mixTick(out, spt, only);
            tick();
            // Only a jump to order 0 sets looped_, and it does so as the row with the jump begins,
            // so the output stops just before that row is heard. A song that merely runs off the
            // end of its order list wraps without setting it and fills the whole time.
            if (untilLoop && looped_) break;
        }
        return out;
    }

    // Time from the start of rendering to the row holding the latest jump to order 0, or 0 if
    // there was none. Meaningful only after render, which sets the rate.
    double songSeconds() const { return songSamples_ / static_cast<double>(rate_); }

  private:
    Cell& cell(int ch) {
        return patterns_[orders_[currentOrder_]][static_cast<size_t>(currentRow_ * 4 + ch)];
    }

    // Each octave halves the period. Octave 4 gives the table value itself, so note 0x49 is 1016 *
    // 16 >> 4 = 1016, and 0x59 is 508.
    static int NotePeriod(int note) {
        const int base = kSemitonePeriods[static_cast<size_t>(note & 15)] * 16;
        return Clamp(base >> (note >> 4), 5, 32000);
    }

    // Keeps the channel's stored volume and the voice's playing volume equal, limited to 0 to 64,
    // so slides may pass in values outside the range.
    void setVolume(Channel& ch, Voice& v, int vol) {
        ch.volume = Clamp(vol, 0, 64);
        v.volume = ch.volume;
        v.flags |= 1;
    }

    void tick() {
        // A pattern break on the last order leaves currentOrder_ equal to songLength_; this sends
        // it back to order 0 one tick later.
        if (currentOrder_ >= songLength_) nextOrder_ = 0;
        currentOrder_ = nextOrder_;
        currentRow_ = nextRow_;
        // The row ends once speed_ ticks have run. After a jump the target row is already in
        // currentRow_, taken from nextRow_ on the tick after the command, so stepping on here
        // would skip that row.
        if (tickCounter_ >= speed_ && speed_ > 0) {
            tickCounter_ = 0;
            if (patternDelay_ == 0) {
                if (!jumpPending_) ++currentRow_;
                if (currentRow_ > 63) {
                    ++currentOrder_;
                    currentRow_ = 0;
                    if (currentOrder_ > songLength_ - 1) currentOrder_ = 0;
                }
            }
        }
        // By default the next tick stays at this position; the row effects below overwrite it for
        // jumps, breaks and loops.
        nextOrder_ = currentOrder_;
        nextRow_ = currentRow_;
        // Speed 0 freezes the song: no counter moves and no effect runs, while render goes on
        // mixing the voices as they are.
        if (speed_ > 0) {
            ++tickCounter_;
            if (tickCounter_ == 1) {
                // During a pattern delay the row is not triggered again, but its tick effects
                // still run. A delay of 2 makes the row last three times its normal length.
                if (patternDelay_) {
                    --patternDelay_;
                } else {
                    // Notes come first because the row effects change the volume and period that
                    // noteTrigger sets, and because it marks the channels whose command it has
                    // already handled.
                    noteTrigger();
                    rowEffects();
                }
            }
            tickEffects();
        }
    }

    // Combines note, instrument and a few commands of each cell into one decision: restart the
    // sample, let it run on, or start it later. Results go to the channel for later rows and to
    // the voice for the mixer.
    void noteTrigger() {
        for (int c = 0; c < 4; ++c) {
            Channel& ch = channels_[static_cast<size_t>(c)];
            Voice& v = voices_[static_cast<size_t>(c)];
            const Cell& k = cell(c);
            // Drops any vibrato or arpeggio offset left from the previous row.
            v.period = ch.period;
            if (k.note == 254)
                ch.note = 254;
            else if (ch.note == 254)
                ch.note = ch.lastNote;
            // Nothing to trigger. The command is not marked as taken, so rowEffects still handles
            // it; a lone volume command works that way.
            if (k.note >= 254 && k.instrument == 0) continue;
            int vol = ch.volume, period = ch.period, note = ch.note, offset = 0;
            // Repeating the current instrument without a note keeps the sample running, while a
            // note or a different instrument restarts it. The command tests below can override
            // this.
            enum { Start, Keep, Delay } mode = Start;
            int ins = ch.instrument;
            if (k.instrument >= 1 && k.instrument <= 31) {
                ins = k.instrument;
                if (ins == ch.instrument) mode = Keep;
            }
            // With a tone slide the note only sets the target; the current period stays so
            // tickEffects can glide from it. The sample runs on unless the cell also names a
            // different instrument.
            if (k.command == 3 || k.command == 5) {
                mode = Keep;
                if (k.note < 254) {
                    note = k.note;
                    ch.target = NotePeriod(note);
                }
            } else if (k.note < 254) {
                note = k.note;
                period = NotePeriod(note);
                ch.target = ch.period = period;
                mode = Start;
            }
            const Instrument& in = instruments_[static_cast<size_t>(ins)];
            // Naming an instrument resets the volume to its default, even when the sample is not
            // restarted. A note alone keeps the channel's volume.
            if (k.instrument != 0) {
                vol = std::min(in.volume, 64);
                if (ch.instrument != k.instrument) mode = Start;
            }
            // Samples longer than 2 bytes start at their third byte unless command 9 gives another
            // offset.
            if (in.length > 2) offset = 2;
            // The parameter counts pages of 256 bytes, so 0x0A starts at byte 2560. Flag 4 moves
            // the position even if the sample would otherwise run on.
            if (k.command == 9) {
                offset = k.param * 256;
                ch.taken = true;
                ch.command = 9;
                ch.param = k.param;
                v.offset = offset;
                v.flags |= 4;
            } else if (k.command == 12) {
                vol = std::min<int>(k.param, 64);
                ch.taken = true;
                ch.command = 12;
                ch.param = vol;
            } else if (k.command == 14 && k.param == 0xC0) {
                mode = Keep;
                v.flags |= 0x20;
            } else if (k.command == 14 && (k.param >> 4) == 13) {
                mode = (k.param & 15) ? Delay : Start;
            }
            ch.volume = vol;
            ch.note = note;
            ch.lastNote = note;
            ch.instrument = ins;
            // Limits the start to the sample's length, so an offset beyond the end of an unlooped
            // sample plays only the zero padding.
            if (in.length < offset) offset = in.length;
            v.instrument = ins;
            v.period = period;
            if (mode == Start) {
                v.flags |= 0x10;
                v.offset = offset;
            } else {
                v.flags |= 1;
            }
            v.volume = vol;
        }
    }

    // Runs once per row, after noteTrigger. It does the one-time effects, fills in remembered
    // parameters and sets up command, param and effectDelay for tickEffects.
    void rowEffects() {
        nextOrder_ = currentOrder_;
        nextRow_ = currentRow_;
        // tick has already used this flag to choose the row now playing; clearing it lets the
        // commands of this row request a new jump.
        jumpPending_ = false;
        patternDelay_ = 0;
        for (int c = 0; c < 4; ++c) {
            Channel& ch = channels_[static_cast<size_t>(c)];
            Voice& v = voices_[static_cast<size_t>(c)];
            if (ch.note == 254) v.flags |= 0x20;
            if (ch.taken) {
                ch.taken = false;
                continue;
            }
            const Cell& k = cell(c);
            int p = k.param;
            const int hi = p >> 4, lo = p & 15;
            ch.effectDelay = 0;
            ch.command = k.command;
            ch.param = p;
            switch (k.command) {
                case 0:
                    if (p) ch.arpX = hi, ch.arpY = lo;
                    ch.param = ch.arpX * 16 + ch.arpY;
                    ch.arpStep = 0;
                    ch.lastNote = ch.note;
                    break;
                case 1:
                    if (!p)
                        ch.param = ch.portaUp;
                    else
                        ch.portaUp = p;
                    // Slides skip the row's first tick, so at speed 6 they move five times:
                    // parameter 3 changes the period by 5 * 3 * 4 = 60.
                    ch.effectDelay = 2;
                    break;
                case 2:
                    if (!p)
                        ch.param = ch.portaDown;
                    else
                        ch.portaDown = p;
                    ch.effectDelay = 2;
                    break;
                case 3:
                    if (p) ch.portaSpeed = p;
                    ch.param = ch.portaSpeed;
                    // A channel already at its target has nothing to slide, so the command is
                    // switched off for this row.
                    if (ch.period != ch.target)
                        ch.effectDelay = 2;
                    else
                        ch.command = 255;
                    break;
                case 4: {
                    // Each half of the parameter is remembered on its own. After 0x46, a parameter
                    // of 0x80 gives speed 8 and keeps depth 6.
                    const int depth = lo ? lo : (ch.vibratoParam & 15);
                    const int sp = hi ? hi : (ch.vibratoParam >> 4);
                    ch.param = ch.vibratoParam = sp * 16 + depth;
                    break;
                }
                case 5:
                    if (!p) p = ch.slideMemory;
                    // Sliding down wins when both halves are set: 0x42 becomes 0x02. The reduced
                    // value is what a later zero parameter repeats.
                    if (p & 15) p &= 15;
                    ch.slideMemory = ch.param = p;
                    break;
                case 6:
                    if (!p) p = ch.slideMemory;
                    if (p & 15)
                        p &= 15, ch.slideStep = -p;
                    else
                        ch.slideStep = p >> 4;
                    ch.slideMemory = ch.param = p;
                    break;
                case 9:
                    v.offset = p * 256;
                    v.flags |= 4;
                    break;
                case 10:
                    if (!p) p = ch.slideMemory;
                    if (p & 15)
                        p &= 15, ch.slideStep = -p;
                    else
                        ch.slideStep = p >> 4;
                    ch.param = ch.slideMemory = p;
                    ch.effectDelay = 2;
                    break;
                case 11:
                    // Targets at or past the song length are ignored. Jump and break on one row
                    // combine in either channel order: a jump to order 2 with break parameter 0x16
                    // continues at order 2, row 16.
                    if (p < songLength_) {
                        nextOrder_ = p;
                        if (!jumpPending_) nextRow_ = 0;
                        jumpPending_ = true;
                        if (p == 0) looped_ = true, songSamples_ = rendered_;
                    }
                    break;
                case 12:
                    setVolume(ch, v, std::min(p, 64));
                    ch.param = std::min(p, 64);
                    break;
                case 13:
                    if (!jumpPending_) nextOrder_ = currentOrder_ + 1;
                    // The parameter holds two decimal digits, so 0x32 means row 32, not 50.
                    nextRow_ = hi * 10 + lo;
                    jumpPending_ = true;
                    break;
                case 14:
                    switch (hi) {
                        case 1:
                            ch.period = Clamp(ch.period - lo * 4, 5, 32000), v.period = ch.period;
                            break;
                        case 2:
                            ch.period = Clamp(ch.period + lo * 4, 5, 32000), v.period = ch.period;
                            break;
                        case 6:
                            // Loop start and counter are shared by all four channels. A parameter
                            // of 2 plays the section three times: the first two visits count 2 to
                            // 1 and 1 to 0 and jump back, and the third finds 0, ends the loop and
                            // goes on.
                            if (lo == 0) {
                                loopStart_ = currentRow_;
                            } else {
                                if (!loopActive_) loopCount_ = lo, loopActive_ = true;
                                if (loopCount_ == 0) {
                                    loopActive_ = false;
                                    loopStart_ = 0;
                                } else {
                                    --loopCount_;
                                    nextRow_ = loopStart_;
                                    jumpPending_ = true;
                                }
                            }
                            break;
                        case 10:
                            setVolume(ch, v, ch.volume + lo);
                            break;
                        case 11:
                            setVolume(ch, v, ch.volume - lo);
                            break;
                        case 13:
                            // Adding 1 allows for the countdown on the row's first tick: a delay
                            // of 3 starts the note on the fourth tick. At speed 6 a delay of 6
                            // never starts, because the next row resets the counter first.
                            if (lo)
                                ch.effectDelay = lo + 1;
                            else
                                ch.command = 255;
                            break;
                        case 14:
                            patternDelay_ = lo;
                            break;
                        default:
                            break;
                    }
                    break;
                case 15:
                    if (p <= 31)
                        speed_ = p;
                    else
                        tempo_ = p;
                    break;
                case 255:
                    break;
                default:
                    ch.command = 255;
                    ch.param = 0;
            }
        }
    }

    // Runs on every tick, including the first of a row straight after rowEffects, and applies the
    // command stored there.
    void tickEffects() {
        for (int c = 0; c < 4; ++c) {
            Channel& ch = channels_[static_cast<size_t>(c)];
            Voice& v = voices_[static_cast<size_t>(c)];
            if (ch.command == 255) continue;
            if (ch.effectDelay > 0 && --ch.effectDelay > 0) continue;
            const int p = ch.param, hi = p >> 4, lo = p & 15;
            auto vibrato = [&] {
                const int depth = ch.vibratoParam & 15, sp = ch.vibratoParam >> 4;
                const int pos = ch.vibratoPos;
                const int table = pos < 32 ? kSineHalf[static_cast<size_t>(pos)]
                                           : -kSineHalf[static_cast<size_t>(pos - 32)];
                // Only the voice's period moves; the channel keeps the true pitch, so the wave
                // always swings around it. Depth 8 at the peak of 64 shifts it by 8 * 64 / 16 =
                // 32.
                v.period = Clamp(ch.period + depth * table / 16, 5, 32000);
                ch.vibratoPos += sp;
                if (ch.vibratoPos > 63) ch.vibratoPos -= 64;
            };
            auto tonePorta = [&] {
                const int s = ch.portaSpeed * 4;
                // Approaches the target from either side and stops exactly on it, since min and
                // max cut off the last step.
                if (ch.period < ch.target)
                    ch.period = std::min(ch.period + s, ch.target);
                else
                    ch.period = std::max(ch.period - s, ch.target);
                ch.period = Clamp(ch.period, 5, 32000);
                v.period = ch.period;
            };
            switch (ch.command) {
                case 0: {
                    // Cycles base note, first offset, second offset, one per tick. Semitones past
                    // 11 carry into the octave: note 0x49 plus 4 becomes semitone 1 of octave 5,
                    // period 1616 * 16 >> 5 = 808.
                    const int step = ch.arpStep % 3;
                    const int add = step == 0 ? 0 : step == 1 ? ch.arpX : ch.arpY;
                    int semi = (ch.lastNote & 15) + add, oct = (ch.lastNote >> 4) & 15;
                    while (semi > 11) semi -= 12, ++oct;
                    v.period = Clamp((kSemitonePeriods[static_cast<size_t>(semi)] * 16) >> oct, 5, 32000);
                    ch.arpStep = (ch.arpStep + 1) & 255;
                    break;
                }
                case 1:
                    ch.period = std::max(ch.period - p * 4, 5), v.period = ch.period;
                    break;
                case 2:
                    ch.period = std::min(ch.period + p * 4, 32000), v.period = ch.period;
                    break;
                case 3:
                    tonePorta();
                    break;
                case 4:
                    vibrato();
                    break;
                case 5:
                    setVolume(ch, v, lo ? ch.volume - lo : ch.volume + hi);
                    tonePorta();
                    break;
                case 6:
                    vibrato();
                    setVolume(ch, v, ch.volume + ch.slideStep);
                    break;
                case 10:
                    setVolume(ch, v, ch.volume + ch.slideStep);
                    break;
                case 14:
                    // The low half of the parameter counts down to the cut: a value of 2 drops to
                    // 1, then 0, and the third tick silences the voice, so two ticks are heard.
                    if (hi == 12) {
                        if (lo == 0) {
                            v.flags |= 0x20;
                            ch.command = 255;
                        } else {
                            ch.param = hi * 16 + lo - 1;
                        }
                    } else if (hi == 13) {
                        // Keeps the delayed start from firing again on the following ticks;
                        // rowEffects resets the counter on the next row.
                        ch.effectDelay = 255;
                        v.instrument = ch.instrument;
                        v.period = ch.period;
                        v.offset = 0;
                        v.volume = ch.volume;
                        v.flags |= 0x10;
                    }
                    break;
                default:
                    break;
            }
        }
    }

    // Adds one tick of all four voices to the output and uses up their flags. Sample positions
    // carry over, so sound continues unbroken from tick to tick.
    void mixTick(std::vector<int16_t>& out, int samples, int only) {
        std::vector<int32_t> sum(static_cast<size_t>(samples), 0);
        for (int c = 0; c < 4; ++c) {
            Voice& v = voices_[static_cast<size_t>(c)];
            if (v.instrument == 0) {
                v.flags = 0;
                continue;
            }
            // The upper 16 bits of position are the byte index and the lower 16 the fraction, so
            // the offset is shifted up.
            if (v.flags & 0x14) v.position = static_cast<uint32_t>(v.offset) << 16, v.finished = false;
            if (v.flags & 0x20) v.volume = 0;
            v.flags = 0;
            const Instrument& in = instruments_[static_cast<size_t>(v.instrument)];
            const int index = (v.volume * 64) >> 7;
            const uint64_t rp = static_cast<uint32_t>(rate_ * v.period);
            // Adding half the divisor rounds to nearest. At 22222 Hz and period 1712 the step is
            // 24664, about 0.376 bytes per output sample; half the period doubles it. The dividend
            // needs 64 bits.
            const auto step = static_cast<uint32_t>((rp / 2 + 938308796416ULL) / rp);
            const uint32_t end =
                in.looped ? static_cast<uint32_t>(in.loopEnd) : static_cast<uint32_t>(in.length);
            const bool mute = only >= 0 && only != c;
            for (int i = 0; i < samples; ++i) {
                // Past its end an unlooped voice adds nothing more. Its position stays there, so
                // later ticks stop here at once until a restart.
                if (!in.looped && (v.position >> 16) > end) break;
                const int8_t b = in.data[std::min<size_t>(v.position >> 16, in.data.size() - 1)];
                v.position += step;
                // A muted channel still advances its position. The index is at most 32, so a voice
                // reaches at most 32 * 128 = 4096 in size and four reach 16384, which fits the
                // 16-bit output without clipping.
                if (index >= 1 && !mute) sum[static_cast<size_t>(i)] += index * b;
                // Wraps after the byte at loopEnd, which is a copy of the one at loopBegin, so the
                // loop length stays exact. For a loop from 10 to 14, index 15 becomes 11, with the
                // fraction kept.
                if (in.looped && (v.position >> 16) >= end + 1)
                    v.position -= static_cast<uint32_t>(in.loopEnd - in.loopBegin) << 16;
            }
        }
        for (int32_t s : sum) out.push_back(static_cast<int16_t>(s));
        rendered_ += samples;
    }

    int rate_ = 22222;
    int songLength_ = 0;
    std::array<uint8_t, 128> orders_{};
    std::vector<std::array<Cell, 256>> patterns_;
    // Entry 0 is never loaded, as cells number instruments from 1; a voice with instrument 0 is
    // silent.
    std::array<Instrument, 32> instruments_;
    std::array<Channel, 4> channels_{};
    std::array<Voice, 4> voices_{};
    // The next values are where effects ask to go; tick copies them into the current ones when it
    // starts.
    int currentOrder_ = 0, currentRow_ = 0, tickCounter_ = 0, nextOrder_ = 0, nextRow_ = 0;
    bool jumpPending_ = false;
    int speed_ = 6, tempo_ = 125, patternDelay_ = 0, loopStart_ = 0, loopCount_ = 0;
    bool loopActive_ = false;
    bool looped_ = false;
    int64_t rendered_ = 0, songSamples_ = 0;
};

struct Wav {
    int rate = 0, channels = 0;
    std::vector<std::vector<double>> samples;  // per channel, -1..1
};

// Walks the file's chunks, skipping unknown ones, and splits the interleaved samples by channel.
// Throws on other sample widths, on data before the format, and when no sound data turns up.
Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16 | f.at(at + 3) << 24);
    };
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8); };
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0) throw std::runtime_error("not a WAV file");
    Wav w;
    size_t at = 12;
    while (at + 8 <= f.size()) {
        const uint32_t size = u32(at + 4);
        if (std::memcmp(&f[at], "fmt ", 4) == 0) {
            // Offsets count from the chunk's start and include its 8-byte header, so the channel
            // count, at byte 2 of the format data, is at 10.
            w.channels = u16(at + 10);
            w.rate = static_cast<int>(u32(at + 12));
            if (u16(at + 22) != 16) throw std::runtime_error("only 16-bit WAV files");
        } else if (std::memcmp(&f[at], "data", 4) == 0) {
            if (w.channels == 0) throw std::runtime_error("data before format");
            w.samples.assign(static_cast<size_t>(w.channels), {});
            // A chunk size larger than the file is cut to the bytes present, and an incomplete
            // last frame is dropped.
            const size_t frames =
                std::min<size_t>(size, f.size() - at - 8) / (2u * static_cast<size_t>(w.channels));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < w.channels; ++c)
                    w.samples[static_cast<size_t>(c)].push_back(
                        static_cast<int16_t>(u16(
                            at + 8 + (i * static_cast<size_t>(w.channels) + static_cast<size_t>(c)) * 2)) /
                        32768.0);
        }
        // Chunks are padded to an even size: one of 5 bytes advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (w.samples.empty()) throw std::runtime_error("no sound data");
    return w;
}

void Measure(const std::string& path, double from, double to) {
    Wav w = ReadWav(path);
    const auto first = static_cast<size_t>(from * w.rate);
    for (auto& ch : w.samples) {
        // An end time of 0 or less means the end of the file. A start beyond the end time gives an
        // empty range rather than a reversed one.
        const size_t last = to > 0 ? std::min(ch.size(), static_cast<size_t>(to * w.rate)) : ch.size();
        ch = std::vector<double>(ch.begin() + static_cast<long>(std::min(first, last)),
                                 ch.begin() + static_cast<long>(last));
    }
    const frostmusic::Loudness l = frostmusic::MeasureLoudness(w.samples, w.rate);
    std::cout << "seconds " << static_cast<double>(w.samples[0].size()) / w.rate << "\n"
              << "peak dBFS " << l.peakDb << "\n"
              << "rms dBFS " << l.rmsDb << "\n"
              << "integrated LUFS " << l.lufs << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::string(argv[1]) == "--measure") {
            double from = 0, to = 0;
            for (int i = 3; i + 1 < argc; i += 2) {
                const std::string a = argv[i];
                if (a == "--from")
                    from = std::stod(argv[i + 1]);
                else if (a == "--to")
                    to = std::stod(argv[i + 1]);
                else
                    throw std::runtime_error("unknown option " + a);
            }
            Measure(argv[2], from, to);
            return 0;
        }
        if (argc < 3)
            throw std::runtime_error(
                "usage: frostpreview MODULE OUT.wav [--seconds S] [--rate R] [--only C] [--until-loop]");
        double seconds = 240;
        // Channels are numbered from 0 for --only; a negative value mixes all four.
        int rate = 22222, only = -1;
        bool untilLoop = false;
        for (int i = 3; i < argc; ++i) {
            const std::string a = argv[i];
            // An option given last without its value fails these tests and is reported as unknown.
            if (a == "--seconds" && i + 1 < argc)
                seconds = std::stod(argv[++i]);
            else if (a == "--rate" && i + 1 < argc)
                rate = std::stoi(argv[++i]);
            else if (a == "--only" && i + 1 < argc)
                only = std::stoi(argv[++i]);
            else if (a == "--until-loop")
                untilLoop = true;
            else
                throw std::runtime_error("unknown option " + a);
        }
        // A file that cannot be opened reads as empty, and the Preview constructor then rejects
        // it.
        std::ifstream in(argv[1], std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        Preview preview(file);
        const auto pcm = preview.render(seconds, rate, only, untilLoop);
        frostmusic::WriteMonoWav(argv[2], pcm, rate);
        if (untilLoop) std::cout << "loop after " << preview.songSeconds() << " s\n";
    } catch (const std::exception& e) {
        // Bad numbers in the options end up here too, since std::stod and std::stoi throw on them.
        std::cerr << "frostpreview: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
