// The expanded-memory manager (LIM 4.0 subset) behind INT 67h.
//
// Its memory is a memory file of 16 KB pages, seen whole through one host
// mapping (the store). The page frame is four consecutive pages at E000h in
// the machine's conventional memory, so a pointer into the frame reads
// whatever pages are mapped there, contiguous as on the real board.
//
// A frame page normally holds its own copy of the logical page it shows:
// mapping copies the page in from the store, which costs far less on the
// host than changing its page tables. The copy is read-only to the program
// until its first write, which a fault handler notices once and lets
// through; a page that leaves the frame unwritten needs no copy back, and
// one that was written goes back whole. While the copy is in the frame it
// is the page's only current contents. Only when a logical page is to show
// at two frame pages at once are both made mappings of that page of the
// memory file, so that a write through one shows through the other at once.
// With no expanded memory installed every call answers AH = 84h.
//
// Where the host has no memory mappings or protection (WebAssembly, built
// with FROST_EMS_COPIES), the store is plain memory and every frame page is
// a copy with a snapshot of what it held when it came in or was last
// brought in step: what differs from the snapshot is what the program wrote,
// and only those bytes go back to the page, and into the other frame pages
// that show the same logical page. A page shown at two frame pages is so
// kept in step at every call of the manager, not at every write: a write
// through one reads through the other from the next INT 67h call on. Where
// both were written at the same byte in between, the higher frame page's
// write is kept, and a byte written with the value it held counts as not
// written. ems_copies.cpp holds this form, ems_mapped.cpp the host-mapping
// one; FROST_EMS_COPIES builds the copies natively too, for their tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/machine.h"

namespace frost {

class EmsManager final : public Machine::Part {
  public:
    static constexpr uint16_t kFrameSegment = 0xE000;
    static constexpr uint32_t kPageBytes = 16384;
    static constexpr int kMaxHandles = 255;

    // Installs the INT 67h handler; `kilobytes` of expanded memory (0 = none).
    EmsManager(Machine& machine, uint32_t kilobytes);
    ~EmsManager() override;
    EmsManager(const EmsManager&) = delete;
    EmsManager& operator=(const EmsManager&) = delete;

    // Serves one INT 67h call on the given registers.
    void serve(Registers& regs);

    // ---- State, for tests and reports
    bool installed() const { return totalPages_ > 0; }
    uint32_t totalPages() const { return totalPages_; }
    uint32_t freePages() const { return static_cast<uint32_t>(freePages_.size()); }
    uint32_t allocatedPages() const { return totalPages_ - freePages(); }
    int openHandles() const;
    // Pages owned by a handle, or -1 when it is not open.
    int handlePages(uint16_t handle) const;
    // The logical page of `handle` mapped at physical page p, or -1.
    int mappedLogical(int physical, uint16_t* handle = nullptr) const;
    // The first call that failed (function in AH, status it got), and how
    // many did.
    struct FailedCall {
        uint8_t function = 0;
        uint8_t status = 0;
    };
    const FailedCall& firstFailure() const { return firstFailure_; }
    uint64_t failures() const { return failures_; }

#if !FROST_EMS_COPIES
    // A write fault at `address`: true when it hit a guarded frame page,
    // which is writable from now on.
    bool unguard(const void* address);
#endif

  private:
    struct Mapping {
        int handle = -1;  // -1: nothing mapped
        int logical = -1;
    };
    struct Handle {
        bool open = false;
        std::vector<uint32_t> pages;  // memory-file page of each logical page
        bool saved = false;
        std::array<Mapping, 4> savedMap{};
    };

    void answer(Registers& regs);
    Handle* handle(uint16_t number);
    uint8_t* framePage(int physical) const;
    uint8_t* storePage(Mapping mapping) const;
    // The store and the frame's memory (ems_mapped.cpp or ems_copies.cpp).
    void setUpStore();
    void releaseStore();
    void mapPhysical(int physical, Mapping mapping);
    void unmapPagesOf(int handle, size_t fromLogical);
    // At each call: frame pages that show the same logical page take each
    // other's writes (copies only; mappings are one memory already).
    void keepInStep();

    Machine& machine_;
    uint32_t totalPages_ = 0;
    std::vector<uint32_t> freePages_;  // memory-file pages, next to hand out last
    std::array<Handle, kMaxHandles + 1> handles_{};
    std::array<Mapping, 4> frame_{};
    FailedCall firstFailure_;
    uint64_t failures_ = 0;
    uint8_t* store_ = nullptr;  // the whole memory file

#if FROST_EMS_COPIES
    // Writes what the program changed in frame page p since its snapshot to
    // its store page and to the other frame pages showing that page.
    void bringInStep(int physical);
    std::vector<uint8_t> storeMemory_;
    std::array<std::vector<uint8_t>, 4> snapshot_;
#else
    // Makes frame page p a mapping of the memory file's page for `mapping`,
    // or plain memory again when `mapping` is nothing.
    void hostMap(int physical, Mapping mapping);
    void setUpFrame();
    // Copies a page (zeros for nullptr) into frame page p, which is guarded
    // afterwards; copyBack writes p's copy to its store page if p was written.
    void copyIn(int physical, const uint8_t* from);
    void copyBack(int physical);
    void guard(int physical);
    int fd_ = -1;
    // Frame pages that are mappings of the memory file rather than copies.
    std::array<bool, 4> fileMapped_{};
    // The frame's own memory (the copies), and its second, writable mapping.
    int frameFd_ = -1;
    uint8_t* shadow_ = nullptr;
    // Copies not written since they came in: read-only to the program. Set
    // and cleared in the fault handler too.
    std::array<volatile bool, 4> guarded_{};
#endif
};

}  // namespace frost
