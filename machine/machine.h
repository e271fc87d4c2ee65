// The stand-in PC's hardware core: virtual clock and event queue, the port
// bus, the CPU's interrupt flag and interrupt dispatch, conventional memory
// and the code registry behind far code pointers.
//
// One thread runs the DOS program. Time on the PC only moves inside platform
// calls: each port access costs an ISA cycle, services cost what their work
// would take, and waits jump ahead to the next thing that can change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "machine/cpu.h"

namespace frost {

using Nanos = int64_t;

constexpr Nanos kNanosPerSecond = 1'000'000'000;
// Cost of one port access on the ISA bus, and of one polling memory read.
constexpr Nanos kPortAccessCost = 1000;
constexpr Nanos kMemoryPollCost = 1000;

constexpr uint32_t kConventionalBytes = 0x110000;  // 1 MB + 64 KB (HMA), a whole number of host pages

// A device on the port bus. Reads may promise that their answer cannot
// change on its own before a given time: a program that reads the same
// port again and gets the same answer then skips ahead to that time (or the
// next event), as if it had polled every microsecond in between.
class Device {
  public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;
    // `stableUntil` starts at 0 (no promise); a device may raise it.
    virtual uint8_t read(uint16_t port, Nanos& stableUntil) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
    // Word access defaults to two byte accesses at port and port + 1.
    virtual uint16_t readWord(uint16_t port, Nanos& stableUntil);
    virtual void writeWord(uint16_t port, uint16_t value);
};

// What the front-end wants to hear from the machine.
class HostHooks {
  public:
    virtual ~HostHooks() = default;
    // A frame was scanned out at a vertical retrace.
    virtual void frameShown() {}
    // The BIOS was asked for a key while its buffer was empty.
    virtual void keyWait() {}
    // The BIOS still waits for that key: an event came and went, and the
    // buffer is still empty (a key typed may not have reached it).
    virtual void keyStillAwaited() {}
    // Text written to the console through DOS or the BIOS.
    virtual void consoleOutput(char) {}
    // Called from waits and at every retrace so that a real-time front-end
    // can pace the virtual clock and pump its events.
    virtual void pace() {}
};

// Thrown by the host (through an event or a hook) to end the whole run.
// Never caught by system code, which has no handlers.
struct StopRun {
    int exitCode;
    std::string reason;
};

// Hears every port write of the program as it happens, before the device
// on the port (if any) sees it. Word writes come as two byte writes.
class PortListener {
  public:
    virtual ~PortListener() = default;
    virtual void portWritten(uint16_t port, uint8_t value) = 0;
};

struct PortAccess {
    Nanos time;
    uint16_t port;
    uint16_t value;
    bool write;
    bool word;
    bool operator==(const PortAccess&) const = default;
};

class Pic;

class Machine {
  public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The one machine; exists while a Pc is booted.
    static Machine& get() {
        if (!current_) [[unlikely]]
            NoMachine();
        return *current_;
    }
    static bool exists() { return current_ != nullptr; }

    // ---- Clock and events
    Nanos now() const { return now_; }
    // An event's slot in the low 32 bits and the slot's generation in the
    // high 32. A slot is reused once its event has come up, under a new
    // generation, so an old id names nothing: cancelling it does nothing.
    using EventId = uint64_t;
    // Runs `action` when the clock reaches `when` (never earlier than now).
    // Events at the same time run in the order they were scheduled.
    EventId schedule(Nanos when, std::function<void()> action);
    // Drops the event's action if it is still to come; any other id
    // (run, cancelled, or from an earlier use of the slot) is ignored.
    void cancel(EventId id);
    // The event is still to come and not cancelled. False inside its own
    // action, which has left the queue before it runs.
    bool pending(EventId id) const;
    // INT64_MAX when none. Cancelled events stay queued until they come up;
    // they only make a wait stop early, which is harmless.
    Nanos nextEventTime() const { return queue_.empty() ? INT64_MAX : queue_.top().when; }
    // Adds `cost` to the clock, runs the events that fall due and delivers
    // interrupts. Every platform call goes through here, so the usual case
    // (no event due, no request waiting) is kept short.
    void advance(Nanos cost) {
        const Nanos when = now_ + cost;
        if (nextEventTime() <= when) {
            runUntil(when);
            return;
        }
        if (when > now_) now_ = when;
        deliverInterrupts();
    }
    // Moves the clock to `when` (not back), running events and delivering
    // interrupts on the way at their own times.
    void runUntil(Nanos when);
    // HLT: jump to the next event, run it, deliver interrupts.
    void haltUntilEvent();

    // ---- Port bus
    void mapPorts(uint16_t first, uint16_t last, Device& device);
    uint8_t portIn(uint16_t port);
    void portOut(uint16_t port, uint8_t value);
    uint16_t portInWord(uint16_t port);
    void portOutWord(uint16_t port, uint16_t value);
    // Records every program port access while set (nullptr stops).
    void setPortTrace(std::vector<PortAccess>* trace) { trace_ = trace; }
    // One listener to the program's port writes (nullptr: none).
    void setPortListener(PortListener* listener) { listener_ = listener; }

    // ---- Memory
    uint8_t* memory() { return memory_.get(); }
    uint8_t* at(uint32_t linear) { return memory_.get() + (linear % kConventionalBytes); }
    bool contains(const void* pointer) const;
    uint32_t linearOf(const void* pointer) const;
    // Polling reads (cost time; repeated identical answers skip to the next event).
    uint32_t pollMemory(uint32_t linear, int bytes);
    // The polling read of a firmware service that only looks (INT 16h
    // AH=01h). It counts as the program's own read: when the program does
    // nothing but call that service again and again and gets the same
    // answer, the clock skips ahead as for a loop of polling reads, on the
    // grid of the loop's own period (service and read cost together).
    uint32_t pollMemoryInService(uint32_t linear, int bytes);

    // ---- Idle skip (on by default). Off, every repeated read costs its
    // microsecond like any other: tests and benchmarks compare the two.
    void setIdleSkip(bool on) { idleSkip_ = on; }

    // ---- CPU
    bool interruptFlag() const { return interruptFlag_; }
    void setInterruptFlag(bool on);
    // Delivers pending hardware interrupts while the flag is set.
    void deliverInterrupts() {
        if (interruptFlag_ && requestPending_) deliverPending();
    }
    // INT n with registers (software interrupt).
    void softwareInterrupt(uint8_t number, Registers& regs);
    // Registers of the software interrupt being served (for firmware handlers).
    Registers& registers();
    // Nesting depth of hardware interrupt handlers currently running.
    int interruptDepth() const { return interruptDepth_; }

    // ---- Far code pointers and the vector table at 0000:0000
    uint32_t codeAddress(InterruptProc procedure);  // segment << 16 | offset
    InterruptProc codeAt(uint32_t farAddress) const;
    InterruptProc vector(uint8_t number) const;
    void setVector(uint8_t number, InterruptProc procedure);
    uint32_t vectorAddress(uint8_t number) const;

    // ---- Devices: owned by the machine, found by type
    template <class D, class... Args>
    D& install(Args&&... args) {
        auto device = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *device;
        owned_.push_back(std::move(device));
        found_.clear();
        return ref;
    }
    // Firmware handlers look their device up on every call, so answers are
    // remembered per type until the next install.
    template <class D>
    D* find() const {
        const std::type_index type(typeid(D));
        for (const auto& [known, part] : found_)
            if (known == type) return static_cast<D*>(part);
        D* result = nullptr;
        for (const auto& d : owned_)
            if ((result = dynamic_cast<D*>(d.get()))) break;
        found_.emplace_back(type, result);
        return result;
    }
    Pic& pic() { return *pic_; }

    // ---- Front-end hooks (may be null)
    HostHooks* hooks() const { return hooks_; }
    void setHooks(HostHooks* hooks) { hooks_ = hooks; }

    // Owned helpers that are not on the port bus (audio stream, firmware
    // state...) derive from this so the machine can own them.
    class Part {
      public:
        virtual ~Part() = default;
    };

  private:
    [[noreturn]] static void NoMachine();
    static Machine* current_;
    void deliverPending();

    struct Event {
        Nanos when;
        uint64_t sequence;
        uint32_t slot;
        bool operator>(const Event& o) const {
            return when != o.when ? when > o.when : sequence > o.sequence;
        }
    };
    void runDueEvents();
    // The `bytes` bytes from `linear` on, lowest first.
    uint32_t littleEndianAt(uint32_t linear, int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(*at(linear + i)) << (8 * i);
        return value;
    }
    uint8_t readPort(uint16_t port, Nanos& stableUntil);
    void skipIfRepeated(uint32_t key, uint32_t value, Nanos stableUntil, Nanos pollCost);
    void skipAhead(Nanos stableUntil, Nanos period);
    void forgetLastRead() {
        lastReadKey_ = 0xFFFFFFFF;
        serviceEntryRead_.key = 0xFFFFFFFF;
    }

    Nanos now_ = 0;
    uint64_t sequence_ = 0;
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> queue_;
    struct Slot {
        std::function<void()> action;  // empty = cancelled, or the slot is free
        uint32_t generation = 0;       // raised each time the slot is freed
    };
    static uint32_t slotOf(EventId id) { return static_cast<uint32_t>(id); }
    static uint32_t generationOf(EventId id) { return static_cast<uint32_t>(id >> 32); }
    std::vector<Slot> slots_;
    std::vector<uint32_t> freeSlots_;

    std::vector<Device*> ports_;  // 65536 entries
    std::vector<PortAccess>* trace_ = nullptr;
    PortListener* listener_ = nullptr;
    // Last read (port or memory), for the idle skip.
    uint32_t lastReadKey_ = 0xFFFFFFFF;
    uint32_t lastReadValue_ = 0;
    Nanos lastReadTime_ = 0;
    // The program's last read as it stood when the current software
    // interrupt was entered, and whether that service made a looking read.
    struct ReadMark {
        uint32_t key = 0xFFFFFFFF;
        uint32_t value = 0;
        Nanos time = 0;
    };
    ReadMark serviceEntryRead_;
    bool serviceLooked_ = false;
    bool idleSkip_ = true;

    // Conventional memory is a private anonymous mapping of whole host pages,
    // so that parts of it (the EMS page frame) can be mapped over.
    struct MemoryUnmap {
        void operator()(uint8_t* memory) const;
    };
    std::unique_ptr<uint8_t[], MemoryUnmap> memory_;

    bool interruptFlag_ = true;
    bool requestPending_ = false;  // the PIC has a request it would deliver (kept by the PIC)
    bool delivering_ = false;
    int interruptDepth_ = 0;
    Registers* registers_ = nullptr;
    Registers idleRegisters_;

    std::vector<InterruptProc> code_;

    std::vector<std::unique_ptr<Part>> owned_;
    mutable std::vector<std::pair<std::type_index, void*>> found_;
    Pic* pic_ = nullptr;
    HostHooks* hooks_ = nullptr;

    friend class Pic;
};

// One owner's event on the machine's queue: at most one at a time, and
// cancelling it (or destroying the handle) removes that event and no other,
// even after the machine has reused its id for someone else's.
class TimerHandle {
  public:
    explicit TimerHandle(Machine& machine) : machine_(machine) {}
    ~TimerHandle() { cancel(); }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;

    // Runs `action` at `when`, in place of the event still to come, if any.
    void schedule(Nanos when, std::function<void()> action) {
        cancel();
        id_ = machine_.schedule(when, std::move(action));
        holds_ = true;
    }
    void cancel() {
        if (holds_) machine_.cancel(id_);
        holds_ = false;
    }
    // The event is still to come (false inside its own action).
    bool pending() const { return holds_ && machine_.pending(id_); }

  private:
    Machine& machine_;
    Machine::EventId id_ = 0;
    bool holds_ = false;  // id_ names an event of this handle's
};

// Devices may also be Parts; the machine owns both kinds the same way.
class BusDevice : public Device, public Machine::Part {};

}  // namespace frost
