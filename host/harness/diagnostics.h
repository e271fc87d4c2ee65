// What the host tells the user after a run. The intro itself says nothing
// when something goes wrong (a missing module plays the demo in silence, a
// card described wrongly is silent, a run-time error ends with bells); the
// host watches the PC and DOS and puts what it saw into one line each.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace frost::host {

// One line for the user (without the "frostmix: " in front).
struct Diagnostic {
    bool error = false;  // errors print even when the user asked for quiet
    std::string text;
};

// The resources the program asked of the bus, for the cards' checks:
// interrupt lines it unmasked at the PIC and DMA channels it set a mode for.
struct BusUse {
    uint16_t linesUnmasked = 0;  // bit n: IRQ n
    uint8_t dmaChannels = 0;     // bit n: channel n
};

// One sound card's view of the program's port writes. Each installed card
// has one; a card the program programmed owns its interrupt line and DMA
// channels, and what the program took beyond those of every programmed
// card is reported by the cards that were programmed.
class CardCheck {
  public:
    virtual ~CardCheck() = default;
    virtual void portWritten(uint16_t port, uint8_t value) = 0;
    // Whether the program wrote to this card at all.
    virtual bool programmed() const = 0;
    // Whether it tried to, at the card's ports or at ports the card might
    // have been set to.
    virtual bool tried() const = 0;
    virtual uint16_t linesOwned() const = 0;
    virtual uint8_t channelsOwned() const = 0;
    // What went wrong; `unowned` holds the lines and channels the program
    // took that no programmed card owns.
    virtual void findings(const BusUse& unowned, std::vector<Diagnostic>& out) const = 0;
};

// The Sound Blaster's check: the DSP reset at a port where no card sits,
// lines and channels the card is not on. `card` is null when the PC has no
// Sound Blaster.
struct BlasterResources {
    uint16_t base = 0;
    int irq = 0;
    int dma8 = 0;
    int dma16 = 0;
};
std::unique_ptr<CardCheck> MakeBlasterCheck(std::optional<BlasterResources> card);

// How the run went, as the host saw it.
struct RunOutcome {
    bool demo = false;  // the intro itself ran: it should be heard
    int exitCode = 0;
    bool endedByHost = false;  // time limit, no keys, a signal...
    double soundPeak = 0;
    double pcSeconds = 0;
    uint32_t emsKilobytes = 0;
    std::map<std::string, std::string> environment;  // the DOS environment at boot
};

// Listens to the machine's port writes from construction to destruction
// (the machine must outlive it) and reads DOS's and the EMS manager's
// records at the end.
class Diagnostics final : public PortListener {
  public:
    explicit Diagnostics(Machine& machine);
    ~Diagnostics() override;
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    void portWritten(uint16_t port, uint8_t value) override;

    // Everything worth telling about the run that just ended, in order:
    // errors of the run time, what could not be opened or run, the cards,
    // expanded memory, the sound, the bells.
    std::vector<Diagnostic> collect(const RunOutcome& outcome) const;

  private:
    Machine& machine_;
    std::vector<std::unique_ptr<CardCheck>> cards_;
    BusUse bus_;
    uint8_t masks_[2];  // the PIC masks as last written
};

// The meaning of a run-time error code ("heap overflow"); empty if unknown.
std::string RunErrorMeaning(int code);
// A DOS error code in words with its number ("file not found (DOS error 2)").
std::string DosErrorWords(int error);

}  // namespace frost::host
