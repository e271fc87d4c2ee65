// The composition of "frostmix.004". See score.h for the channel plan.
//
// Form (one pattern = four bars of sixteenth-note rows):
//   intro      P0 P1     pads swell under the bell; bass and hats come in; a snare
//                        roll (one beat looped three times) and a noise sweep
//   theme A    P2 P3     Am F C G | Am F G E
//   theme B    P4 P5     F G C Am | Dm Em F E
//   theme A'   P6 P7     the hook varied; ends in a tape stop
//   breakdown  P8 P9     pads and a slow lead; a second roll builds back up
//   return     P2 P3     theme A again
//   theme B'   P10 P11   the climax, the lead an octave up
//   outro      P12       the hook fades, the bell returns, and the song jumps
//                        back to the intro, which grows out of the outro's last chord
#include "art/music/score.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "art/music/synth.h"

namespace frostmusic {
namespace {

constexpr int kBar = 16;

struct Chord {
    int root;        // semitone of the root, 0 = C
    int octave;      // octave of the arpeggio and pad root (as heard)
    int bassOctave;  // octave of the bass root (as heard)
    bool major;
};

const Chord kAm{9, 3, 1, false};
const Chord kF{5, 3, 1, true};
const Chord kC{0, 4, 2, true};
const Chord kG{7, 3, 1, true};
const Chord kE{4, 3, 2, true};
const Chord kDm{2, 4, 2, false};
const Chord kEm{4, 3, 2, false};

using Bars = std::array<Chord, 4>;

// How many octaves each instrument's note bytes sit above the pitch heard.
int OctaveShift(int instrument) {
    switch (instrument) {
        case kBass:
            return 2;
        case kPluck:
        case kPadMinor:
        case kPadMajor:
            return 1;
        default:
            return 0;
    }
}

uint8_t NoteByte(int semitone, int octave) {
    while (semitone < 0) semitone += 12, --octave;
    while (semitone > 11) semitone -= 12, ++octave;
    if (octave < 0 || octave > 9) throw std::runtime_error("note octave out of range");
    return MakeNote(octave, semitone);
}

// "A5", "C#6", "Bb4": a heard pitch, turned into the note byte of `instrument`.
uint8_t ParseNote(std::string_view name, int instrument) {
    static constexpr int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'G')
        throw std::runtime_error("bad note " + std::string(name));
    int semitone = kLetters[name[0] - 'A'];
    size_t i = 1;
    if (name[i] == '#')
        ++semitone, ++i;
    else if (name[i] == 'b')
        --semitone, ++i;
    if (i + 1 != name.size() || name[i] < '0' || name[i] > '9')
        throw std::runtime_error("bad note " + std::string(name));
    return NoteByte(semitone, name[i] - '0' + OctaveShift(instrument));
}

class Writer {
  public:
    explicit Writer(Pattern& p) : p_(p) {}

    Cell& at(int row, int ch) {
        if (row < 0 || row >= kRows || ch < 0 || ch >= kChannels)
            throw std::runtime_error("cell outside pattern");
        return p_[static_cast<size_t>(row)][static_cast<size_t>(ch)];
    }
    void note(int row, int ch, uint8_t note, uint8_t instrument) {
        Cell& c = at(row, ch);
        if (c.note != kNoNote || c.instrument != 0)
            throw std::runtime_error("two notes in one cell" + where(row, ch));
        c.note = note;
        c.instrument = instrument;
    }
    void fx(int row, int ch, int8_t effect, uint8_t param) {
        Cell& c = at(row, ch);
        if (c.effect != kFxNone) throw std::runtime_error("two effects in one cell" + where(row, ch));
        c.effect = effect;
        c.param = param;
    }
    // Song-control commands go into the first channel whose effect column is free.
    void control(int row, int8_t effect, uint8_t param) {
        for (int ch = 0; ch < kChannels; ++ch) {
            if (at(row, ch).effect == kFxNone) {
                fx(row, ch, effect, param);
                return;
            }
        }
        throw std::runtime_error("no free effect column for a control command");
    }

    // A line of whitespace-separated tokens from `row`, one per row:
    //   .        nothing            A5 C#6 Bb4   a note of `instrument`
    //   ~A5      a note without instrument number (keeps the channel's volume)
    //   x        cut the note at once
    //   tok|XYZ  with MOD effect X, parameter YZ (hex), e.g. A5|447 or .|A02
    void line(int ch, int row, int instrument, std::string_view text) {
        std::istringstream in{std::string(text)};
        std::string token;
        while (in >> token) {
            std::string head = token, effect;
            if (const size_t bar = token.find('|'); bar != std::string::npos) {
                head = token.substr(0, bar);
                effect = token.substr(bar + 1);
            }
            if (head == "x") {
                fx(row, ch, kFxExtended, kExNoteCut);
            } else if (head != ".") {
                const bool bare = head[0] == '~';
                note(row, ch, ParseNote(bare ? std::string_view(head).substr(1) : head, instrument),
                     bare ? 0 : static_cast<uint8_t>(instrument));
            }
            if (!effect.empty()) {
                if (effect.size() != 3) throw std::runtime_error("bad effect " + token);
                const int value = std::stoi(effect, nullptr, 16);
                fx(row, ch, static_cast<int8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF));
            }
            ++row;
        }
    }

    // Drums on channel 1, one character per row:
    //   K kick  S snare  g ghost snare  h hat  t soft hat  o open hat  c crash
    //   d the channel's last sound again, a few ticks late (a swung hat)  . rest
    void drums(int row, std::string_view pattern) {
        for (char d : pattern) {
            switch (d) {
                case 'K':
                    note(row, 1, MakeNote(5, 0), kKick);
                    break;
                case 'S':
                    note(row, 1, MakeNote(5, 0), kSnare);
                    break;
                case 'g':
                    note(row, 1, MakeNote(5, 0), kSnare);
                    fx(row, 1, kFxSetVolume, 28);
                    break;
                case 'h':
                    note(row, 1, MakeNote(5, 9), kHat);
                    break;
                case 't':
                    note(row, 1, MakeNote(5, 9), kHat);
                    fx(row, 1, kFxSetVolume, 32);
                    break;
                case 'o':
                    note(row, 1, MakeNote(5, 9), kCrash);
                    fx(row, 1, kFxExtended, kExNoteCut | 5);
                    break;
                case 'c':
                    note(row, 1, MakeNote(5, 0), kCrash);
                    break;
                case 'd':
                    note(row, 1, MakeNote(5, 9), 0);
                    fx(row, 1, kFxExtended, kExNoteDelay | 3);
                    break;
                case '.':
                    break;
                default:
                    throw std::runtime_error("bad drum");
            }
            ++row;
        }
    }

    // Kick and bass on channel 0, one character per row, for one chord:
    //   K kick  b root  B root an octave up  5 the fifth  o root, softened by
    //   starting past the pluck's attack (sample offset)  . rest
    void kickBass(int row, const Chord& chord, std::string_view pattern) {
        for (char d : pattern) {
            const uint8_t root = NoteByte(chord.root, chord.bassOctave + OctaveShift(kBass));
            switch (d) {
                case 'K':
                    note(row, 0, MakeNote(5, 0), kKick);
                    break;
                case 'b':
                    note(row, 0, root, kBass);
                    break;
                case 'B':
                    note(row, 0, static_cast<uint8_t>(root + 16), kBass);
                    break;
                case '5':
                    note(row, 0, NoteByte(chord.root + 7, chord.bassOctave + OctaveShift(kBass)), kBass);
                    break;
                case 'o':
                    note(row, 0, root, kBass);
                    fx(row, 0, kFxSampleOffset, 0x0C);
                    break;
                case '.':
                    break;
                default:
                    throw std::runtime_error("bad bass");
            }
            ++row;
        }
    }

    // Arpeggiated chords on channel 2 with the pluck: 'a' strikes the root,
    // every row from the first strike on carries the chord's arpeggio, 'x' cuts.
    void arps(int row, const Chord& chord, std::string_view rhythm) {
        const uint8_t root = NoteByte(chord.root, chord.octave + OctaveShift(kPluck));
        const uint8_t arp = chord.major ? 0x47 : 0x37;
        bool sounding = false;
        for (char d : rhythm) {
            if (d == 'a') {
                note(row, 2, root, kPluck);
                sounding = true;
            } else if (d == 'x') {
                fx(row, 2, kFxExtended, kExNoteCut);
                sounding = false;
            } else if (d != '.') {
                throw std::runtime_error("bad arpeggio");
            }
            if (sounding) fx(row, 2, kFxArpeggio, arp);
            ++row;
        }
    }

    // A whole-triad pad on channel 2 for one chord.
    void pad(int row, const Chord& chord) {
        note(row, 2, NoteByte(chord.root, chord.octave + OctaveShift(kPadMajor)),
             chord.major ? kPadMajor : kPadMinor);
    }

    // The lead's notes again on another channel, `delay` rows later and quieter.
    void echo(int from, int to, int delay, uint8_t volume, int rowBegin, int rowEnd) {
        for (int r = rowBegin; r + delay < rowEnd; ++r) {
            const Cell src = at(r, from);
            if (src.note == kNoNote) continue;
            Cell& dst = at(r + delay, to);
            if (dst.note != kNoNote || dst.effect != kFxNone) continue;
            dst.note = src.note;
            dst.instrument = src.instrument ? src.instrument : static_cast<uint8_t>(kLead);
            dst.effect = kFxSetVolume;
            dst.param = volume;
        }
    }

    // The build-up bar (rows 48..63 of time, written in rows 47..55): a snare
    // roll whose first beat is looped three times while it grows louder, a kick
    // and re-struck pad on every beat, and a noise sweep that slides up two
    // octaves; a pattern break after the fourth beat.
    void buildUp(const Chord& chord) {
        note(47, 1, MakeNote(5, 0), kSnare);
        fx(47, 1, kFxSetVolume, 10);
        note(47, 3, MakeNote(4, 0), kRiser);
        for (int r = 48; r < 52; ++r) {
            note(r, 1, MakeNote(5, 0), 0);  // no instrument: the roll keeps its growing volume
            fx(r, 1, kFxVolumeSlide, 0x10);
            fx(r, 3, kFxPortaUp, 0x04);
        }
        note(48, 0, MakeNote(5, 0), kKick);
        pad(48, chord);
        for (int r = 52; r < 56; ++r) {
            note(r, 1, MakeNote(5, 0), kSnare);
            fx(r, 3, kFxPortaUp, 0x04);
        }
        note(52, 0, MakeNote(5, 0), kKick);
        note(54, 0, MakeNote(5, 0), kKick);
        control(48, kFxExtended, kExPatternLoop);
        control(51, kFxExtended, kExPatternLoop | 2);
        control(55, kFxPatternBreak, 0x00);
    }

  private:
    static std::string where(int row, int ch) {
        return " (row " + std::to_string(row) + ", channel " + std::to_string(ch) + ")";
    }
    Pattern& p_;
};

// --- The patterns -------------------------------------------------------------

const Bars kVerseA1{kAm, kF, kC, kG};
const Bars kVerseA2{kAm, kF, kG, kE};
const Bars kVerseB1{kF, kG, kC, kAm};
const Bars kVerseB2{kDm, kEm, kF, kE};

constexpr std::string_view kKickBass = "K.b.K.b.K.b.K.b.";
constexpr std::string_view kKickBassTurn = "K.b.K.b.K.bBK.bB";
constexpr std::string_view kKickBassB = "K..bK.b.K..bK.b5";
constexpr std::string_view kBeat = "c.t.S.t.h.t.S.tg";
constexpr std::string_view kBeatPlain = "h.t.S.t.h.t.S.tg";
constexpr std::string_view kBeatTurn = "h.t.S.t.h.tgS.SS";
constexpr std::string_view kBeatOpen = "h.o.S.t.h.o.S.tg";
constexpr std::string_view kArpRhythm = "a..a..a.a..a.a..";
constexpr std::string_view kArpEighths = "a.a.a.a.a.a.a.a.";

Pattern Intro1() {
    Pattern p{};
    Writer w(p);
    const Bars bars{kAm, kF, kC, kG};
    // The pad starts silent and swells over the first half bar.
    for (int b = 0; b < 4; ++b) w.pad(b * kBar, bars[static_cast<size_t>(b)]);
    w.fx(0, 2, kFxSetVolume, 0);
    for (int r = 1; r <= 8; ++r) w.fx(r, 2, kFxVolumeSlide, 0x10);
    w.line(3, 0, kBell,
           "E5 . . A5 . . C6 . . B5 . A5 . . . . "
           "A5 . . . . . . . . . . . . . . . "
           "G5 . . C6 . . E6 . . D6 . C6 . . . . "
           "D6 . . . . . . . B5 . . . . . . .");
    w.drums(32, "t...t...t...t...t...t...t.t.t.tt");
    w.control(0, kFxSpeedTempo, 6);
    w.control(0, kFxSpeedTempo, 130);
    // Stereo placement (the UltraSound plays in stereo): kick and bass in the
    // middle, drums a little right, chords left, lead a little right.
    w.fx(1, 0, kFxExtended, 0x87);
    w.fx(1, 1, kFxExtended, 0x89);
    w.fx(9, 2, kFxExtended, 0x84);
    w.fx(1, 3, kFxExtended, 0x8A);
    return p;
}

Pattern Intro2() {
    Pattern p{};
    Writer w(p);
    const Bars bars{kAm, kF, kC, kG};
    for (int b = 0; b < 3; ++b) {
        w.pad(b * kBar, bars[static_cast<size_t>(b)]);
        w.kickBass(b * kBar, bars[static_cast<size_t>(b)], "..o...o...o...o.");
        w.drums(b * kBar, b == 2 ? "h.t.h.t.h.t.h.t." : "h.t.h.t.h.t.h.t.");
    }
    w.line(3, 0, kBell,
           "E5 . . A5 . . C6 . . B5 . A5 . . . . "
           "A5 . . . . . . . F5 . A5 . C6 . . . "
           "E6 . . D6 . . C6 . . . G5 . . . . .");
    w.buildUp(kG);
    return p;
}

// Bass, drums and arpeggios of one theme pattern; `last` is the fourth bar's beat.
void ThemeBacking(Writer& w, const Bars& bars, std::string_view kickBass, std::string_view firstBeat,
                  std::string_view beat, std::string_view lastBeat, std::string_view arps) {
    for (int b = 0; b < 4; ++b) {
        const Chord& chord = bars[static_cast<size_t>(b)];
        w.kickBass(b * kBar, chord, b == 3 ? kKickBassTurn : kickBass);
        w.drums(b * kBar, b == 0 ? firstBeat : b == 3 ? lastBeat : beat);
        w.arps(b * kBar, chord, arps);
    }
}

Pattern ThemeA1() {
    Pattern p{};
    Writer w(p);
    ThemeBacking(w, kVerseA1, kKickBass, kBeat, kBeatPlain, kBeatTurn, kArpRhythm);
    w.line(3, 0, kLead,
           "E5 . . A5 . . C6 . . B5 . A5 . . G5 . "
           "A5 . . . .|452 .|452 .|452 .|452 F5 . A5 . C6 . . . "
           "E6 . . D6 . . C6 . . . G5 . C6 . D6 . "
           "D6 . . . .|452 .|452 .|452 .|452 B5 . . . G5|306 .|306 .|A02 .");
    return p;
}

Pattern ThemeA2() {
    Pattern p{};
    Writer w(p);
    for (int b = 0; b < 3; ++b) {
        const Chord& chord = kVerseA2[static_cast<size_t>(b)];
        w.kickBass(b * kBar, chord, kKickBass);
        w.drums(b * kBar, kBeatPlain);
        w.arps(b * kBar, chord, kArpRhythm);
    }
    // Fourth bar: the toms fall (the kick sample played high, sliding down).
    w.kickBass(48, kE, "K.b.K.b.K.b.K.b.");
    w.drums(48, "h.t.S.t.");
    w.line(1, 56, kKick, "A5|208 . F5|208 . D5|208 . A4|208 .");
    w.arps(48, kE, kArpRhythm);
    w.line(3, 0, kLead,
           "E5 . . A5 . . C6 . . B5 . A5 . . E6 . "
           "F6 . . . .|451 .|451 E6 . D6 . C6 . A5 . C6 . "
           "B5 . . D6 . . G6 . . . F6 . D6 . B5 . "
           "E6 . . . .|451 .|451 .|451 .|451 .|451 .|451 .|451 .|451 B5 . G#5 .");
    return p;
}

Pattern ThemeB1(bool climax) {
    Pattern p{};
    Writer w(p);
    ThemeBacking(w, kVerseB1, kKickBassB, kBeat, climax ? kBeatOpen : kBeatPlain, kBeatTurn,
                 climax ? kArpEighths : kArpRhythm);
    if (!climax) {
        w.line(3, 0, kLead,
               "A5 . . . C6 . . . F6 . . . E6 . C6 . "
               "D6 . . . .|452 .|452 .|452 .|452 B5 . . . G5 . . . "
               "C6 . . . E6 . . . G6 . . . E6 . C6 . "
               "E6 . . . .|451 .|451 .|451 .|451 .|451 .|451 D6 . C6 . B5 .");
    } else {
        w.line(3, 0, kLead,
               "A5 . C6 . F6 . . . A6 . . . G6 . F6 . "
               "D6 . . . .|452 .|452 B5 . D6 . G6 . . . F6 . "
               "E6 . . . G6 . . . E6 . D6 . C6 . E6 . "
               "A6 . . . .|451 .|451 .|451 .|451 G6 . E6 . C6 . B5 .");
    }
    return p;
}

Pattern ThemeB2(bool climax) {
    Pattern p{};
    Writer w(p);
    for (int b = 0; b < 3; ++b) {
        const Chord& chord = kVerseB2[static_cast<size_t>(b)];
        w.kickBass(b * kBar, chord, kKickBassB);
        w.drums(b * kBar, climax ? kBeatOpen : kBeatPlain);
        w.arps(b * kBar, chord, climax ? kArpEighths : kArpRhythm);
    }
    // Fourth bar: a snare run that grows to full volume.
    w.kickBass(48, kE, "K.b.K.b.K.bBK.bB");
    w.drums(48, "h.t.S.t.");
    static constexpr uint8_t kRun[8] = {20, 28, 34, 40, 46, 52, 58, 64};
    for (int i = 0; i < 8; ++i) {
        w.note(56 + i, 1, MakeNote(5, 0), kSnare);
        w.fx(56 + i, 1, kFxSetVolume, kRun[i]);
    }
    w.arps(48, kE, kArpRhythm);
    if (!climax) {
        w.line(3, 0, kLead,
               "A5 . . . D6 . . . F6 . . . E6 . D6 . "
               "E6 . . . .|451 .|451 B5 . . . G5 . B5 . E6 . "
               "F6 . . . E6 . . . C6 . . . A5 . C6 . "
               "B5 . . . .|452 .|452 .|452 .|452 G#5 . . . B5 . D6 .");
    } else {
        w.line(3, 0, kLead,
               "A5 . D6 . F6 . A6 . . . G6 . F6 . D6 . "
               "E6 . . . .|451 .|451 B5 . . . E6 . G6 . E6 . "
               "F6 . . . E6 . . . C6 . . . A5 . C6 . "
               "B5 . . . .|452 .|452 .|452 .|452 G#5 . B5 . D6 . E6|EC4 .");
    }
    return p;
}

Pattern ThemeA1Varied() {
    Pattern p{};
    Writer w(p);
    ThemeBacking(w, kVerseA1, kKickBass, kBeat, kBeatOpen, kBeatTurn, kArpRhythm);
    w.line(3, 0, kLead,
           "A5|EC3 . C6|EC3 . E6 . . D6 . C6 . B5 . C6 . A5 . "
           "A5 . . . .|452 .|452 F5|ED3 . A5 . C6 . F6|306 .|306 . . "
           "E6 . . . D6 . C6 . . . G5 . C6|ED2 . E6 . "
           "D6 . . . .|452 .|452 .|452 .|452 B5 . D6 . G6 . F6 .");
    return p;
}

// Theme A's second half once more, ending in a tape stop: the rows slow down
// while lead, chord and bass slide down together.
Pattern ThemeA2TapeStop() {
    Pattern p{};
    Writer w(p);
    for (int b = 0; b < 3; ++b) {
        const Chord& chord = kVerseA2[static_cast<size_t>(b)];
        w.kickBass(b * kBar, chord, kKickBass);
        w.drums(b * kBar, kBeatOpen);
        w.arps(b * kBar, chord, kArpRhythm);
    }
    w.kickBass(48, kE, "K.b.K.b.");
    w.drums(48, "h.t.S.t.c");
    w.arps(48, kE, "a..a..a.");
    constexpr std::string_view kFall = ".|203 .|203 .|204 .|204 .|206 .|206 .|208 .|208";
    w.line(0, 56, kBass, kFall);
    w.line(2, 56, kPluck, kFall);
    w.line(3, 0, kLead,
           "E5 . . A5 . . C6 . . B5 . A5 . . E6 . "
           "F6 . . . .|451 .|451 E6 . D6 . C6 . A5 . C6 . "
           "B5 . . D6 . . G6 . . . F6 . D6 . B5 . "
           "E6 . . . .|451 .|451 .|451 .|451");
    w.line(3, 56, kLead, kFall);
    w.control(56, kFxSpeedTempo, 7);
    w.control(58, kFxSpeedTempo, 8);
    w.control(60, kFxSpeedTempo, 10);
    w.control(62, kFxSpeedTempo, 13);
    return p;
}

// The bass of the breakdown moves under the held chord: the octave on the
// "and" of beat three, the root again on beat four (no instrument number, so
// it keeps the quiet breakdown volume).
void BreakdownPulse(Writer& w, int row, uint8_t root) {
    w.note(row + 10, 0, static_cast<uint8_t>(root + 16), 0);
    w.note(row + 14, 0, root, 0);
}

// Breakdown: pads, a bass that glides from root to root, swung hats.
void BreakdownBacking(Writer& w, const Bars& bars) {
    for (int b = 0; b < 4; ++b) {
        const Chord& chord = bars[static_cast<size_t>(b)];
        w.pad(b * kBar, chord);
        const uint8_t root = NoteByte(chord.root, chord.bassOctave + OctaveShift(kBass));
        if (b == 0) {
            w.note(0, 0, root, kBass);
            w.fx(0, 0, kFxSetVolume, 34);
        } else {
            w.note(b * kBar, 0, root, 0);  // no instrument: keeps its volume and slides
            w.fx(b * kBar, 0, kFxTonePorta, 0x10);
        }
        BreakdownPulse(w, b * kBar, root);
    }
}

Pattern Breakdown1() {
    Pattern p{};
    Writer w(p);
    BreakdownBacking(w, {kF, kG, kEm, kAm});
    w.fx(0, 2, kFxSetVolume, 0);
    for (int r = 1; r <= 8; ++r) w.fx(r, 2, kFxVolumeSlide, 0x10);
    for (int b = 0; b < 4; ++b) w.drums(b * kBar, "..t...d...t...d.");
    w.line(3, 0, kLead,
           "C6 . . . . . .|452 .|452 .|452 .|452 A5 . . . C6 . "
           "D6 . . . . . .|452 .|452 B5 . . . G5 . . . "
           "B5 . . . . . .|452 .|452 .|452 .|452 .|452 .|452 G5 . A5 . "
           "A5 . . . .|452 .|452 .|452 .|452 .|603 .|603 .|603 .|603 .|603 .|603 .|603 .|603");
    w.control(0, kFxSpeedTempo, 6);
    return p;
}

Pattern Breakdown2() {
    Pattern p{};
    Writer w(p);
    const Bars bars{kDm, kEm, kF, kE};
    for (int b = 0; b < 3; ++b) {
        const Chord& chord = bars[static_cast<size_t>(b)];
        w.pad(b * kBar, chord);
        const uint8_t root = NoteByte(chord.root, chord.bassOctave + OctaveShift(kBass));
        w.note(b * kBar, 0, root, 0);
        w.fx(b * kBar, 0, kFxTonePorta, 0x10);
        BreakdownPulse(w, b * kBar, root);
        w.drums(b * kBar, b == 2 ? "K.t.S.t.K.t.S.t." : "K.t...d.K.t...d.");
    }
    w.line(3, 0, kLead,
           "F5 . . . A5 . . . D6 . . . .|452 .|452 C6 . "
           "B5 . . . .|452 .|452 .|452 .|452 G5 . . . E5 . G5 . "
           "A5 . . . .|452 .|452 C6 . . . F6 . . . .|A02");
    w.buildUp(kE);
    return p;
}

Pattern Outro() {
    Pattern p{};
    Writer w(p);
    const Bars bars{kAm, kF, kC, kG};
    for (int b = 0; b < 2; ++b) {
        w.kickBass(b * kBar, bars[static_cast<size_t>(b)], kKickBass);
        w.drums(b * kBar, b == 0 ? kBeat : kBeatPlain);
    }
    w.line(3, 0, kLead,
           "E5 . . A5 . . C6 . . B5 . A5 . . G5 . "
           "A5 . . . .|452 .|452 .|452 .|452 .|A01 .|A01 .|A01 .|A01 .|A01 .|A01 .|A01 .|A01");
    w.echo(3, 2, 3, 16, 0, 32);
    // Bars 3 and 4: the groove thins out, the bell of the intro returns and
    // everything fades so that the intro's swelling pad follows without a seam.
    w.pad(32, kC);
    w.pad(48, kG);
    w.fx(48, 2, kFxSetVolume, 36);
    for (int r = 50; r < 64; r += 2) w.fx(r, 2, kFxVolumeSlide, 0x01);
    w.line(0, 32, kBass,
           "C2 . . . . . . . . . . . .|A01 . .|A01 . ~G1|C1C . . . .|A02 . . . .|A02 . . . .|A02 . . .");
    w.drums(32, "h.t.t.t.t.t.t.t.t...t...t.......");
    w.line(3, 32, kBell,
           "E6 . . . G5 . . . C6 . . . . . . . "
           "D6 . . . B5 . . . G5 . . . . . .|A02 .");
    w.control(63, kFxPositionJump, 0);
    return p;
}

}  // namespace

Module ComposeFrostmix() {
    Module m;
    m.title = "frost and fire";
    m.initialSpeed = 6;
    m.initialTempo = 130;
    m.samples = {MakeKick(), MakeSnare(),    MakeClosedHat(), MakeCrash(), MakeBass(), MakePluck(),
                 MakeLead(), MakePad(false), MakePad(true),   MakeBell(),  MakeRiser()};
    m.patterns = {Intro1(),       Intro2(),       ThemeA1(),       ThemeA2(),
                  ThemeB1(false), ThemeB2(false), ThemeA1Varied(), ThemeA2TapeStop(),
                  Breakdown1(),   Breakdown2(),   ThemeB1(true),   ThemeB2(true),
                  Outro()};
    m.orders = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 10, 11, 12};
    return m;
}

}  // namespace frostmusic
