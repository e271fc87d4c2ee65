#include "machine/machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "machine/pic.h"

namespace frost {

Machine* Machine::current_ = nullptr;

namespace {

// Far code pointers live in a segment of the BIOS ROM area that no program
// reads: procedure i sits at F000:(1000h + 4i).
constexpr uint16_t kCodeSegment = 0xF000;
constexpr uint16_t kCodeFirstOffset = 0x1000;
constexpr uint32_t kMemoryKeyBit = 0x80000000u;   // marks a memory poll in lastReadKey_
constexpr uint32_t kServiceKeyBit = 0x40000000u;  // ... made by a firmware service
}  // namespace

uint16_t Device::readWord(uint16_t port, Nanos& stableUntil) {
    Nanos a = 0;
    Nanos b = 0;
    const uint8_t low = read(port, a);
    const uint8_t high = read(static_cast<uint16_t>(port + 1), b);
    stableUntil = std::min(a, b);
    return static_cast<uint16_t>(low | (high << 8));
}

void Device::writeWord(uint16_t port, uint16_t value) {
    write(port, static_cast<uint8_t>(value));
    write(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

// Zero-filled, readable and writable conventional memory.
static uint8_t* MapConventionalMemory() {
    void* memory =
        mmap(nullptr, kConventionalBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("cannot map conventional memory");
    return static_cast<uint8_t*>(memory);
}

void Machine::MemoryUnmap::operator()(uint8_t* memory) const {
    munmap(memory, kConventionalBytes);
}

Machine::Machine() : ports_(65536, nullptr), memory_(MapConventionalMemory()) {
    if (current_) throw std::logic_error("only one machine may exist at a time");
    current_ = this;
    code_.push_back(nullptr);  // far address F000:1000 is never a procedure
    pic_ = &install<Pic>(*this);
}

Machine::~Machine() {
    // Parts go in the reverse order of their installation; one that looks
    // another up while it goes finds only those still there.
    while (!owned_.empty()) {
        std::unique_ptr<Part> part = std::move(owned_.back());
        owned_.pop_back();
        found_.clear();
        part.reset();
    }
    current_ = nullptr;
}

void Machine::NoMachine() {
    throw std::logic_error("no machine is booted");
}

// ---------------------------------------------------------------------------
// Clock and events
// ---------------------------------------------------------------------------

Machine::EventId Machine::schedule(Nanos when, std::function<void()> action) {
    uint32_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
        slots_[slot].action = std::move(action);
    } else {
        slot = static_cast<uint32_t>(slots_.size());
        slots_.push_back(Slot{std::move(action), 0});
    }
    queue_.push(Event{std::max(when, now_), sequence_++, slot});
    return static_cast<EventId>(slots_[slot].generation) << 32 | slot;
}

void Machine::cancel(EventId id) {
    const uint32_t slot = slotOf(id);
    if (slot < slots_.size() && slots_[slot].generation == generationOf(id)) slots_[slot].action = nullptr;
}

bool Machine::pending(EventId id) const {
    const uint32_t slot = slotOf(id);
    return slot < slots_.size() && slots_[slot].generation == generationOf(id) && slots_[slot].action;
}

void Machine::runDueEvents() {
    while (!queue_.empty() && queue_.top().when <= now_) {
        const Event event = queue_.top();
        queue_.pop();
        Slot& slot = slots_[event.slot];
        std::function<void()> action = std::move(slot.action);
        slot.action = nullptr;
        ++slot.generation;
        freeSlots_.push_back(event.slot);
        if (action) action();
    }
}

void Machine::runUntil(Nanos when) {
    // Events are run at their own times, and interrupts they raise are taken
    // there, before the clock moves on.
    while (true) {
        const Nanos next = nextEventTime();
        if (next > when) break;
        if (next > now_) now_ = next;
        runDueEvents();
        deliverInterrupts();
    }
    if (when > now_) now_ = when;
    deliverInterrupts();
}

void Machine::haltUntilEvent() {
    const Nanos next = nextEventTime();
    if (next == INT64_MAX) throw StopRun{3, "the PC halted with nothing left to wake it"};
    runUntil(next);
    if (hooks_) hooks_->pace();
}

// ---------------------------------------------------------------------------
// Port bus
// ---------------------------------------------------------------------------

void Machine::mapPorts(uint16_t first, uint16_t last, Device& device) {
    for (uint32_t p = first; p <= last; ++p) ports_[p] = &device;
}

uint8_t Machine::readPort(uint16_t port, Nanos& stableUntil) {
    Device* device = ports_[port];
    if (!device) return 0xFF;  // nothing answers: the bus floats high, and no skip
    return device->read(port, stableUntil);
}

void Machine::skipIfRepeated(uint32_t key, uint32_t value, Nanos stableUntil, Nanos pollCost) {
    const bool repeated = key == lastReadKey_ && value == lastReadValue_;
    lastReadKey_ = key;
    lastReadValue_ = value;
    if (idleSkip_ && repeated) skipAhead(stableUntil, pollCost);
    lastReadTime_ = now_;  // where the loop's next period starts
}

void Machine::skipAhead(Nanos stableUntil, Nanos pollCost) {
    if (stableUntil <= now_) return;
    // The answer cannot change before stableUntil except through an event.
    // A program polling every `pollCost` would read again at now + k *
    // pollCost: jump to the last such poll before the change (or the event),
    // so that the next read comes exactly when that poll would have, and an
    // event is taken at its own time inside that read, as when polling.
    const Nanos limit = std::min(stableUntil, nextEventTime());
    if (limit == INT64_MAX || limit - now_ <= pollCost) return;
    const Nanos target = now_ + ((limit - now_ - 1) / pollCost) * pollCost;
    runUntil(target);
    if (hooks_) hooks_->pace();
}

uint8_t Machine::portIn(uint16_t port) {
    advance(kPortAccessCost);
    Nanos stableUntil = 0;
    const uint8_t value = readPort(port, stableUntil);
    if (trace_) trace_->push_back({now_, port, value, false, false});
    skipIfRepeated(port, value, stableUntil, kPortAccessCost);
    return value;
}

void Machine::portOut(uint16_t port, uint8_t value) {
    advance(kPortAccessCost);
    forgetLastRead();
    if (trace_) trace_->push_back({now_, port, value, true, false});
    if (listener_) listener_->portWritten(port, value);
    if (Device* device = ports_[port]) device->write(port, value);
    deliverInterrupts();
}

uint16_t Machine::portInWord(uint16_t port) {
    advance(kPortAccessCost);
    Nanos stableUntil = 0;
    uint16_t value = 0xFFFF;
    if (Device* device = ports_[port]) value = device->readWord(port, stableUntil);
    if (trace_) trace_->push_back({now_, port, value, false, true});
    skipIfRepeated(0x10000u | port, value, stableUntil, kPortAccessCost);
    return value;
}

void Machine::portOutWord(uint16_t port, uint16_t value) {
    advance(kPortAccessCost);
    forgetLastRead();
    if (trace_) trace_->push_back({now_, port, value, true, true});
    if (listener_) {
        listener_->portWritten(port, static_cast<uint8_t>(value));
        listener_->portWritten(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    }
    if (Device* device = ports_[port]) device->writeWord(port, value);
    deliverInterrupts();
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

bool Machine::contains(const void* pointer) const {
    const auto* p = static_cast<const uint8_t*>(pointer);
    return p >= memory_.get() && p < memory_.get() + kConventionalBytes;
}

uint32_t Machine::linearOf(const void* pointer) const {
    if (!contains(pointer)) throw std::logic_error("pointer outside conventional memory");
    return static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - memory_.get());
}

uint32_t Machine::pollMemory(uint32_t linear, int bytes) {
    advance(kMemoryPollCost);
    const uint32_t value = littleEndianAt(linear, bytes);
    // Memory changes only through events and the handlers they cause, so a
    // repeated answer holds at least until the next event.
    skipIfRepeated(kMemoryKeyBit | linear, value, INT64_MAX, kMemoryPollCost);
    return value;
}

uint32_t Machine::pollMemoryInService(uint32_t linear, int bytes) {
    advance(kMemoryPollCost);
    const uint32_t value = littleEndianAt(linear, bytes);
    // Compared with the program's last read before it called the service:
    // the same look, the same answer, and nothing in between (any interrupt
    // taken, port written or other service called forgets the mark).
    const uint32_t key = kMemoryKeyBit | kServiceKeyBit | linear;
    const ReadMark before = serviceEntryRead_;
    lastReadKey_ = key;
    lastReadValue_ = value;
    serviceLooked_ = true;
    if (idleSkip_ && before.key == key && before.value == value && now_ > before.time)
        skipAhead(INT64_MAX, now_ - before.time);
    lastReadTime_ = now_;  // where the loop's next period starts
    return value;
}

// ---------------------------------------------------------------------------
// CPU
// ---------------------------------------------------------------------------

void Machine::setInterruptFlag(bool on) {
    interruptFlag_ = on;
    if (on) deliverInterrupts();
}

void Machine::deliverPending() {
    // The PIC keeps requestPending_ up to date as each one is accepted.
    while (interruptFlag_ && requestPending_) {
        const int irq = pic_->deliverable();
        if (irq < 0) return;
        const uint8_t number = pic_->accept(irq);
        InterruptProc handler = vector(number);
        // The CPU clears the flag on entry and IRET restores it.
        interruptFlag_ = false;
        ++interruptDepth_;
        forgetLastRead();
        struct Restore {
            Machine& m;
            ~Restore() {
                --m.interruptDepth_;
                m.interruptFlag_ = true;
                m.forgetLastRead();
            }
        } restore{*this};
        if (handler) handler();
    }
}

void Machine::softwareInterrupt(uint8_t number, Registers& regs) {
    InterruptProc handler = vector(number);
    Registers* saved = registers_;
    const bool flag = interruptFlag_;
    registers_ = &regs;
    interruptFlag_ = false;
    // The program's last read, for a service that only looks; everything
    // else a service does breaks a run of identical reads.
    const ReadMark outerEntry = serviceEntryRead_;
    const bool outerLooked = serviceLooked_;
    serviceEntryRead_ = ReadMark{lastReadKey_, lastReadValue_, lastReadTime_};
    serviceLooked_ = false;
    lastReadKey_ = 0xFFFFFFFF;
    struct Restore {
        Machine& m;
        Registers* saved;
        bool flag;
        ReadMark outerEntry;
        bool outerLooked;
        ~Restore() {
            m.registers_ = saved;
            m.interruptFlag_ = flag;
            // Only a service that did nothing but look leaves its read as
            // the program's last one.
            if (!m.serviceLooked_) m.lastReadKey_ = 0xFFFFFFFF;
            m.serviceEntryRead_ = outerEntry;
            m.serviceLooked_ = outerLooked;
        }
    } restore{*this, saved, flag, outerEntry, outerLooked};
    if (handler) handler();
    // IRET: with the flag back on, pending interrupts are taken at once.
    if (flag) {
        registers_ = saved;
        interruptFlag_ = true;
        deliverInterrupts();
    }
}

Registers& Machine::registers() {
    return registers_ ? *registers_ : idleRegisters_;
}

// ---------------------------------------------------------------------------
// Far code pointers and vectors
// ---------------------------------------------------------------------------

uint32_t Machine::codeAddress(InterruptProc procedure) {
    if (!procedure) return 0;
    auto it = std::find(code_.begin(), code_.end(), procedure);
    size_t index = static_cast<size_t>(it - code_.begin());
    if (it == code_.end()) {
        if (code_.size() >= (0x10000 - kCodeFirstOffset) / 4) throw std::length_error("too many procedures");
        code_.push_back(procedure);
    }
    return (static_cast<uint32_t>(kCodeSegment) << 16) | static_cast<uint32_t>(kCodeFirstOffset + 4 * index);
}

InterruptProc Machine::codeAt(uint32_t farAddress) const {
    const uint16_t segment = static_cast<uint16_t>(farAddress >> 16);
    const uint16_t offset = static_cast<uint16_t>(farAddress);
    if (segment != kCodeSegment || offset < kCodeFirstOffset || (offset - kCodeFirstOffset) % 4)
        return nullptr;
    const size_t index = (offset - kCodeFirstOffset) / 4u;
    return index < code_.size() ? code_[index] : nullptr;
}

uint32_t Machine::vectorAddress(uint8_t number) const {
    const uint8_t* entry = memory_.get() + 4u * number;
    const uint16_t offset = static_cast<uint16_t>(entry[0] | (entry[1] << 8));
    const uint16_t segment = static_cast<uint16_t>(entry[2] | (entry[3] << 8));
    return (static_cast<uint32_t>(segment) << 16) | offset;
}

InterruptProc Machine::vector(uint8_t number) const {
    return codeAt(vectorAddress(number));
}

void Machine::setVector(uint8_t number, InterruptProc procedure) {
    const uint32_t address = codeAddress(procedure);
    uint8_t* entry = memory_.get() + 4u * number;
    entry[0] = static_cast<uint8_t>(address);
    entry[1] = static_cast<uint8_t>(address >> 8);
    entry[2] = static_cast<uint8_t>(address >> 16);
    entry[3] = static_cast<uint8_t>(address >> 24);
}

}  // namespace frost
