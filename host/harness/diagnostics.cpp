/*
 * Watches the port writes of a run and turns them, with the records of DOS and the EMS manager,
 * into lines for the user. During the run Diagnostics::portWritten gathers the interrupt lines
 * unmasked and DMA channels set up, and passes each write on to both card checks, which note
 * whether their card was programmed or looked for elsewhere. Afterwards collect() takes away what
 * the programmed cards own and lets each check report on the rest. Nothing is judged while the
 * program runs, because a line may be unmasked before its card is touched.
 */
#include "host/harness/diagnostics.h"

#include <cmath>
#include <cstdio>

#include "dos/dos.h"
#include "dos/ems.h"
#include "machine/gf1.h"
#include "machine/pic.h"
#include "machine/sbdsp.h"

namespace frost::host {

namespace {

constexpr uint16_t kPicMasterMask = 0x21;
constexpr uint16_t kPicSlaveMask = 0xA1;
constexpr uint16_t kDmaModeLow = 0x0B;         // channels 0..3
constexpr uint16_t kDmaModeHigh = 0xD6;        // channels 4..7
// Bits 0, 1 and 2. These lines belong to the PC itself, so unmasking them says nothing about a
// sound card.
constexpr uint16_t kLinesOfTheBoard = 0x0007;  // timer, keyboard, cascade
// As a fraction of full scale; 20 * log10(1/128) is about -42 dB.
constexpr double kSilentPeak = 1.0 / 128;

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

// Names the set bits in words: 0020h with "IRQ" gives "IRQ 5", 00A0h gives "IRQs 5 and 7". With no
// bit set only the bare word would come back, so callers test for zero first.
std::string Lines(uint16_t bits, const char* what) {
    std::string text;
    int count = 0;
    for (int n = 0; n < 16; ++n) {
        if (!(bits & (1u << n))) continue;
        text += (count++ ? " and " : " ") + std::to_string(n);
    }
    return std::string(what) + (count > 1 ? "s" : "") + text;
}

// Keeps two separate facts: which possible bases saw a DSP reset, whether or not a card is there,
// and whether the installed card's own ports were written. programmed_ can only become true when
// card_ holds a value, and findings() relies on that.
class BlasterCheck final : public CardCheck {
  public:
    explicit BlasterCheck(std::optional<BlasterResources> card) : card_(card) {}

    // Only the value 1, which starts a reset, counts; the 0 that ends it is ignored. The base
    // digit picks the bit: 226h sets bit 2.
    void portWritten(uint16_t port, uint8_t value) override {
        // The DSP reset port of each base the card can be set to, 2x6h.
        if (port >= 0x210 && port <= 0x26F && (port & 0x0F) == 0x06 && value == 1)
            resetBases_ |= static_cast<uint8_t>(1u << ((port >> 4) & 0x0F));
        // Any of the sixteen ports from the base counts, so a reset at the card's own base also
        // marks it as programmed.
        if (card_ && port >= card_->base && port < card_->base + 16) programmed_ = true;
    }
    bool programmed() const override { return programmed_; }
    bool tried() const override { return programmed_ || resetBases_ != 0; }
    uint16_t linesOwned() const override { return card_ ? static_cast<uint16_t>(1u << card_->irq) : 0; }
    // Both the 8-bit and the 16-bit channel belong to the card, whichever of them the program
    // uses.
    uint8_t channelsOwned() const override {
        return card_ ? static_cast<uint8_t>((1u << card_->dma8) | (1u << card_->dma16)) : 0;
    }

    void findings(const BusUse& unowned, std::vector<Diagnostic>& out) const override {
        const std::string where =
            card_ ? "the Sound Blaster is at " + Hex(card_->base) : "the PC has no Sound Blaster";
        // Resets elsewhere are reported even when the card was programmed too, while a reset at
        // the card's own base is skipped.
        for (unsigned base = 1; base <= 6; ++base) {
            const uint16_t port = static_cast<uint16_t>(0x200 + base * 0x10);
            if (!(resetBases_ & (1u << base)) || (card_ && card_->base == port)) continue;
            out.push_back({false, "Sound Blaster: the program reset a DSP at " + Hex(port) +
                                      ", where no card sits (" + where + "): its commands went nowhere"});
        }
        // Past this point card_ is known to hold a value, so the messages below may read it.
        if (!programmed_) return;
        // What is left was unmasked by the program and belongs to no programmed card. With the
        // card on IRQ 7 and IRQs 0 and 5 unmasked, 0021h becomes 0020h and the message names IRQ
        // 5.
        const auto irq = static_cast<uint16_t>(unowned.linesUnmasked & ~kLinesOfTheBoard);
        if (irq)
            out.push_back({false, "Sound Blaster: the program unmasked " + Lines(irq, "IRQ") +
                                      " for it, but the card is on IRQ " + std::to_string(card_->irq) +
                                      ": its interrupts go unanswered"});
        if (unowned.dmaChannels)
            out.push_back({false, "Sound Blaster: the program set up " +
                                      Lines(unowned.dmaChannels, "DMA channel") +
                                      " for it, but the card is on DMA " + std::to_string(card_->dma8) +
                                      " and " + std::to_string(card_->dma16) + ": it fetches no samples"});
    }

  private:
    std::optional<BlasterResources> card_;
    uint8_t resetBases_ = 0;  // bit n: 2n6h was reset
    bool programmed_ = false;
};

// The UltraSound's check: the card looked for at a port where none sits,
// and an interrupt line unmasked that the card's IRQ latch does not send to.
class UltrasoundCheck final : public CardCheck {
  public:
    // Without a card base_ is 0, but every use of it as a card's address first tests card_.
    explicit UltrasoundCheck(const Gf1* card) : card_(card), base_(card ? card->config().base : 0) {}

    // The value does not matter here: a write to a register select port already shows that the
    // program is looking for a card. 323h sets bit 2, for base 220h.
    void portWritten(uint16_t port, uint8_t value) override {
        (void)value;
        // The register select port of each base the card can be set to, 2x0h + 103h.
        if (port >= 0x313 && port <= 0x363 && (port & 0x0F) == 0x03)
            probedBases_ |= static_cast<uint8_t>(1u << ((port >> 4) & 0x0F));
        if (card_ &&
            ((port >= base_ && port < base_ + 16) || (port >= base_ + 0x100 && port < base_ + 0x108)))
            programmed_ = true;
    }
    bool programmed() const override { return programmed_; }
    bool tried() const override { return programmed_ || probedBases_ != 0; }
    uint16_t linesOwned() const override {
        if (!card_) return 0;
        const int line = card_->irqLine();
        if (line == 0) return 0;
        return static_cast<uint16_t>(1u << (line == 2 ? 9 : line));  // line 2 arrives as 9 on an AT
    }
    uint8_t channelsOwned() const override { return 0; }

    void findings(const BusUse& unowned, std::vector<Diagnostic>& out) const override {
        // Probing several bases is how a program searches for the card, so misses are reported
        // only if it never wrote to the real one.
        if (!programmed_) {
            for (unsigned base = 1; base <= 6; ++base) {
                if (!(probedBases_ & (1u << base)) || (card_ && base_ == 0x200 + base * 0x10)) continue;
                out.push_back(
                    {false, "UltraSound: the program looked for a card at " + Hex(0x200 + base * 0x10) +
                                ", where none sits (" +
                                (card_ ? "the UltraSound is at " + Hex(base_) : "the PC has no UltraSound") +
                                ")"});
            }
            return;
        }
        // Here the card was programmed, so card_ is not null. The line it really uses has already
        // been taken out of unowned.
        const auto irq = static_cast<uint16_t>(unowned.linesUnmasked & ~kLinesOfTheBoard);
        if (!irq) return;
        // The same change from 2 to 9 as in linesOwned(), so that the message names the line in
        // the numbering of the unmasked bits.
        const int line = card_->irqLine();
        out.push_back({false, "UltraSound: the program unmasked " + Lines(irq, "IRQ") +
                                  " for it, but the card's IRQ latch " +
                                  (line == 0 ? std::string("sends its interrupts nowhere")
                                             : "sends them to IRQ " + std::to_string(line == 2 ? 9 : line)) +
                                  ": the music does not advance"});
    }

  private:
    const Gf1* card_;
    uint16_t base_;
    uint8_t probedBases_ = 0;  // bit n: 2n0h was probed
    bool programmed_ = false;
};

std::string EmsStatusWords(uint8_t status, bool installed) {
    // Tested before the status, since without expanded memory the cause is the same whatever code
    // was returned.
    if (!installed) return "no expanded memory is installed (--ems 0)";
    switch (status) {
        case 0x85:
            return "no EMS handle is free";
        case 0x87:
        case 0x88:
            return "not enough expanded memory (--ems sets its size)";
        default:
            return "EMS status " + Hex(status);
    }
}

}  // namespace

std::unique_ptr<CardCheck> MakeBlasterCheck(std::optional<BlasterResources> card) {
    return std::make_unique<BlasterCheck>(card);
}

// These are the run-time library's numbers. They overlap the DOS codes below 100 but the wording
// is not always the same, so DosErrorWords keeps its own table.
std::string RunErrorMeaning(int code) {
    switch (code) {
        case 2:
            return "file not found";
        case 3:
            return "path not found";
        case 4:
            return "too many open files";
        case 5:
            return "file access denied";
        case 6:
            return "invalid file handle";
        case 12:
            return "invalid file access code";
        case 100:
            return "disk read error";
        case 101:
            return "disk write error";
        case 102:
            return "file not assigned";
        case 103:
            return "file not open";
        case 104:
            return "file not open for input";
        case 105:
            return "file not open for output";
        case 106:
            return "invalid numeric format";
        case 200:
            return "division by zero";
        case 201:
            return "range check error";
        case 202:
            return "stack overflow";
        case 203:
            return "heap overflow";
        case 204:
            return "invalid pointer operation";
        case 205:
            return "floating point overflow";
        case 206:
            return "floating point underflow";
        case 207:
            return "invalid floating point operation";
        default:
            return {};
    }
}

// A code without words still yields its number: 15 gives "DOS error 15".
std::string DosErrorWords(int error) {
    std::string words;
    switch (error) {
        case 2:
            words = "file not found";
            break;
        case 3:
            words = "path not found";
            break;
        case 4:
            words = "too many open files";
            break;
        case 5:
            words = "access denied";
            break;
        case 8:
            words = "not enough memory";
            break;
        case 11:
            words = "not a program image";
            break;
        default:
            break;
    }
    const std::string number = "DOS error " + std::to_string(error);
    return words.empty() ? number : words + " (" + number + ")";
}

// A check is made for each card even when the PC lacks it, because a program looking for an absent
// card is itself worth reporting. The listener is set last: from then on portWritten needs the
// checks and the starting masks.
Diagnostics::Diagnostics(Machine& machine) : machine_(machine) {
    std::optional<BlasterResources> blaster;
    if (const SbDsp* dsp = machine.find<SbDsp>()) {
        const SbDsp::Config& c = dsp->config();
        blaster = BlasterResources{c.base, dsp->irq().input(), c.dma8, c.dma16};
    }
    cards_.push_back(MakeBlasterCheck(blaster));
    cards_.push_back(std::make_unique<UltrasoundCheck>(machine.find<Gf1>()));
    // Starting from the masks in force now, only lines the program opens later are counted, not
    // those already open.
    masks_[0] = machine.pic().masterMask();
    masks_[1] = machine.pic().slaveMask();
    machine_.setPortListener(this);
}

Diagnostics::~Diagnostics() {
    machine_.setPortListener(nullptr);
}

void Diagnostics::portWritten(uint16_t port, uint8_t value) {
    switch (port) {
        case kPicMasterMask:
        case kPicSlaveMask: {
            const int slave = port == kPicSlaveMask ? 1 : 0;
            // A set mask bit blocks its line, so a line is newly open where the old bit is 1 and
            // the new one 0. From BCh to 9Ch only bit 5 changes, giving IRQ 5.
            const auto unmasked = static_cast<uint8_t>(masks_[slave] & ~value);
            // The slave's bits stand for IRQ 8 to 15. Bits are only ever added, so a line masked
            // again before the end still counts as used.
            bus_.linesUnmasked |= static_cast<uint16_t>(unmasked << (8 * slave));
            masks_[slave] = value;
            break;
        }
        case kDmaModeLow:
            // The low two bits of a mode byte select the channel within its controller: 59h means
            // channel 1 here and channel 5 at the high port.
            bus_.dmaChannels |= static_cast<uint8_t>(1u << (value & 3));
            break;
        case kDmaModeHigh:
            bus_.dmaChannels |= static_cast<uint8_t>(1u << (4 + (value & 3)));
            break;
        default:
            break;
    }
    // Cards see every write, including those handled above, and pick out their own ports.
    for (const auto& card : cards_) card->portWritten(port, value);
}

std::vector<Diagnostic> Diagnostics::collect(const RunOutcome& outcome) const {
    std::vector<Diagnostic> out;
    const Dos* dos = machine_.find<Dos>();

    // Run-time errors: the program ended with a number and no words.
    if (dos) {
        // These are always errors, so they print in quiet mode too.
        for (const RunErrorRecord& e : dos->runErrors()) {
            std::string text = e.program + " ended with run-time error " + std::to_string(e.code);
            if (const std::string meaning = RunErrorMeaning(e.code); !meaning.empty())
                text += " (" + meaning + ")";
            // The last file in the list is taken as the one the program was working on.
            const std::string file = e.openFiles.empty() ? std::string() : e.openFiles.back();
            if (e.code == 100 && !file.empty()) {
                text += ": " + file + " ended early, before the data its headers promise";
            } else if (e.code == ErrorHeapOverflow) {
                text += ": a request for " + std::to_string(e.request) + " bytes";
                if (!file.empty()) text += " while loading " + file;
                text += " did not fit: the largest free block of its " + std::to_string(e.heapBytes) +
                        "-byte heap was " + std::to_string(e.heapFree) + " bytes";
                if (!file.empty() && outcome.demo)
                    text += "; the module is too big for the intro (frostplay plays such modules)";
            } else if (!file.empty()) {
                text += " with " + file + " open";
            }
            out.push_back({true, text});
        }
        for (const FailedRequest& f : dos->failedOpens())
            out.push_back(
                {false,
                 f.program + " could not open " + f.file + ": " + DosErrorWords(f.error) +
                     (outcome.demo && f.file == "frostmix.004" ? "; the demo plays without music" : "")});
        for (const FailedRequest& f : dos->failedExecs())
            out.push_back({false, f.program + " could not run " + f.file + ": " + DosErrorWords(f.error) +
                                      (outcome.demo ? "; the demo goes on without that part" : "")});
        for (const std::string& choice : dos->caseChoices()) out.push_back({false, choice});
    }

    // The sound cards.
    BusUse unowned = bus_;
    bool anyTried = false;
    // All programmed cards must give up their resources before any check reports. With a Sound
    // Blaster on IRQ 5 and an UltraSound on IRQ 11, both programmed, 0820h becomes 0; otherwise
    // each would complain about the other's line. A card that was never programmed removes
    // nothing, so a line opened for it in vain stays visible.
    for (const auto& card : cards_) {
        anyTried = anyTried || card->tried();
        if (!card->programmed()) continue;
        unowned.linesUnmasked &= static_cast<uint16_t>(~card->linesOwned());
        unowned.dmaChannels &= static_cast<uint8_t>(~card->channelsOwned());
    }
    for (const auto& card : cards_) card->findings(unowned, out);
    // Reached only when no check saw even a probe, so the cause is sought in the environment
    // variables that describe the cards.
    if (outcome.demo && !anyTried) {
        std::string taken;
        for (const char* name : {"ULTRASND", "BLASTER"}) {
            const auto variable = outcome.environment.find(name);
            if (variable == outcome.environment.end()) continue;
            taken += (taken.empty() ? "" : " or ") + std::string(name) + "=" + variable->second;
        }
        out.push_back({false, taken.empty()
                                  ? "no sound card was programmed: neither ULTRASND nor BLASTER is set "
                                    "in the DOS environment"
                                  : "no sound card was programmed: the player took nothing from " + taken});
    }

    // Expanded memory.
    if (const EmsManager* ems = machine_.find<EmsManager>(); ems && ems->failures() > 0) {
        // Only the first failure is told. It counts as an error when the run ended with a nonzero
        // code, otherwise as a remark.
        const auto& first = ems->firstFailure();
        out.push_back(
            {outcome.exitCode != 0, "an expanded-memory request (INT 67h function " + Hex(first.function) +
                                        ") failed: " + EmsStatusWords(first.status, ems->installed()) +
                                        (outcome.demo ? "; the Sound Blaster mixer needs it" : "")});
    }

    // A click at the start of a transfer is no music: below -42 dBFS the
    // run counts as silent.
    if (outcome.demo && outcome.soundPeak < kSilentPeak) {
        std::string text = "no sound during the run";
        // Complete silence has no level in decibels, as the logarithm of 0 is minus infinity. A
        // peak of 0.004 prints as -48 dBFS.
        if (outcome.soundPeak > 0) {
            char loudest[64];
            std::snprintf(loudest, sizeof loudest, " (the loudest sample was %.0f dBFS)",
                          20 * std::log10(outcome.soundPeak));
            text += loudest;
        }
        out.push_back({false, text});
    }

    // Bells at an abnormal end are an alarm (the player's exit handler rings
    // 30); a program that beeps and ends well needs no comment.
    if (dos && dos->bells() > 0 && outcome.exitCode != 0 && !outcome.endedByHost) {
        // Runs ended by the host are left out above, because their nonzero code need not come from
        // the program.
        std::string text = "the program rang the bell " + std::to_string(dos->bells()) + " time" +
                           (dos->bells() == 1 ? "" : "s");
        if (outcome.demo && dos->bells() == 30)
            text += ": the player's exit handler, which silences the card when the program ends early";
        out.push_back({false, text});
    }
    return out;
}

}  // namespace frost::host
