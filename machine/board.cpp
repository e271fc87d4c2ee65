#include "machine/board.h"

#include "machine/audio.h"
#include "machine/dma.h"
#include "machine/gf1.h"
#include "machine/keyboard.h"
#include "machine/pit.h"
#include "machine/sbdsp.h"
#include "machine/speaker.h"
#include "machine/vga.h"

namespace frost {

IrqBus AtIrqBus(Pic& pic) {
    return IrqBus(pic, {0, 1, 9, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
}

void InstallBoard(Machine& machine, const BoardConfig& config) {
    const IrqBus bus = AtIrqBus(machine.pic());
    // The stream first: every sound device registers with it.
    auto& audio = machine.install<AudioStream>(machine, config.hostRate);
    auto& speaker = machine.install<PcSpeaker>(machine);
    audio.addSource(speaker);
    machine.install<Pit>(machine, &speaker, bus.line(0));
    machine.install<Vga>(machine);
    machine.install<KeyboardController>(machine, bus.line(1));
    // The DMA controllers, and the Sound Blaster 16 at 220h, IRQ 7, DMA 1 and 5.
    auto& dma = machine.install<Dma>(machine);
    if (config.soundBlaster)
        machine.install<SbDsp>(machine, dma, bus.line(7), SbDsp::Config{.base = 0x220, .dma8 = 1, .dma16 = 5})
            .attach(audio);
    // The UltraSound's GF1 at 240h; its interrupt line is whatever the program latches.
    if (config.ultrasound)
        machine.install<Gf1>(machine, bus, Gf1::Config{config.ultrasoundPort}).attach(audio);
}

}  // namespace frost
