/*
 * Answers INT 67h calls by keeping account of which handle owns which 16 KB page of the store and
 * which logical page each of the four frame pages shows. An interrupt goes from Int67 to serve(),
 * which brings the frame pages in step, lets answer() carry out the function in AH and counts
 * failures. Page numbers move between freePages_ and the handles' page lists. The frame changes
 * only through mapPhysical, which finds store pages through those lists, so a mapping has to go
 * before the page it names is given up.
 */
#include "dos/ems.h"

#include <cstring>
#include <stdexcept>

#include "dos/costs.h"

namespace frost {

namespace {

// Status codes in AH.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kInvalidHandle = 0x83;
constexpr uint8_t kUndefinedFunction = 0x84;
constexpr uint8_t kNoHandles = 0x85;
constexpr uint8_t kSavedMapHeld = 0x86;
constexpr uint8_t kMorePagesThanExist = 0x87;
constexpr uint8_t kMorePagesThanFree = 0x88;
constexpr uint8_t kZeroPages = 0x89;
constexpr uint8_t kLogicalOutOfRange = 0x8A;
constexpr uint8_t kPhysicalOutOfRange = 0x8B;
constexpr uint8_t kAlreadySaved = 0x8D;
constexpr uint8_t kNotSaved = 0x8E;

void Int67() {
    Machine& machine = Machine::get();
    if (EmsManager* ems = machine.find<EmsManager>()) ems->serve(machine.registers());
}

}  // namespace

// The division rounds down: 100 KB gives 6 pages, and less than 16 KB gives none. The vector is
// set even then, so that calls still get a status.
EmsManager::EmsManager(Machine& machine, uint32_t kilobytes)
    : machine_(machine), totalPages_(kilobytes / 16) {
    if (totalPages_ > 0) {
        setUpStore();
        // Pages are handed out from the low end of the file.
        for (uint32_t p = totalPages_; p > 0; --p) freePages_.push_back(p - 1);
    }
    machine.setVector(0x67, Int67);
}

EmsManager::~EmsManager() {
    if (totalPages_ > 0) releaseStore();
}

int EmsManager::openHandles() const {
    int count = 0;
    for (const Handle& h : handles_) count += h.open ? 1 : 0;
    return count;
}

int EmsManager::handlePages(uint16_t number) const {
    // Handle 0 is never given out, so its entry stays closed and yields -1 here.
    if (number > kMaxHandles || !handles_[number].open) return -1;
    return static_cast<int>(handles_[number].pages.size());
}

int EmsManager::mappedLogical(int physical, uint16_t* handleOut) const {
    const Mapping& m = frame_.at(static_cast<size_t>(physical));
    // An unmapped frame page reports handle 0, which no allocation returns, along with logical
    // page -1.
    if (handleOut) *handleOut = static_cast<uint16_t>(m.handle < 0 ? 0 : m.handle);
    return m.logical;
}

EmsManager::Handle* EmsManager::handle(uint16_t number) {
    if (number == 0 || number > kMaxHandles || !handles_[number].open) return nullptr;
    return &handles_[number];
}

uint8_t* EmsManager::framePage(int physical) const {
    // Segment E000h starts at linear address E0000h, so physical page 2 lies at E8000h.
    return machine_.memory() + static_cast<uint32_t>(kFrameSegment) * 16 +
           static_cast<uint32_t>(physical) * kPageBytes;
}

uint8_t* EmsManager::storePage(Mapping mapping) const {
    // The mapping must name a page its handle owns, as nothing is checked here. If a handle owns
    // file pages 5 and 6, its logical page 1 is file page 6, at byte 98304 of the store.
    const uint32_t filePage =
        handles_[static_cast<size_t>(mapping.handle)].pages[static_cast<size_t>(mapping.logical)];
    return store_ + static_cast<size_t>(filePage) * kPageBytes;
}

// Call this while the handle still owns the pages: mapPhysical may write a leaving page back
// through the handle's list. Maps saved under other handles are cleared too, or a later restore
// would look up a page that is gone.
void EmsManager::unmapPagesOf(int number, size_t fromLogical) {
    for (int p = 0; p < 4; ++p) {
        const Mapping& m = frame_[static_cast<size_t>(p)];
        if (m.handle == number && static_cast<size_t>(m.logical) >= fromLogical) mapPhysical(p, Mapping{});
    }
    for (Handle& other : handles_)
        for (Mapping& m : other.savedMap)
            if (m.handle == number && static_cast<size_t>(m.logical) >= fromLogical) m = Mapping{};
}

void EmsManager::serve(Registers& regs) {
    keepInStep();
    // Read first, because answer() puts the status into AH.
    const uint8_t function = regs.AH();
    answer(regs);
    if (regs.AH() != kOk && failures_++ == 0) firstFailure_ = FailedCall{function, regs.AH()};
}

void EmsManager::answer(Registers& regs) {
    machine_.advance(kServiceCallCost);
    const uint8_t function = regs.AH();
    if (!installed()) {
        regs.SetAH(kUndefinedFunction);
        return;
    }
    auto status = [&regs](uint8_t code) { regs.SetAH(code); };
    switch (function) {
        case 0x40:
            status(kOk);
            break;  // manager status
        case 0x41:  // page frame segment
            regs.BX = kFrameSegment;
            status(kOk);
            break;
        case 0x42:  // unallocated and total pages
            regs.BX = static_cast<uint16_t>(freePages());
            regs.DX = static_cast<uint16_t>(totalPages_);
            status(kOk);
            break;
        case 0x43: {  // allocate
            const uint16_t pages = regs.BX;
            if (pages == 0) return status(kZeroPages);
            if (pages > totalPages_) return status(kMorePagesThanExist);
            // With 10 pages in all and 4 free, a request for 12 gets 87h and one for 6 gets 88h.
            if (pages > freePages()) return status(kMorePagesThanFree);
            // The lowest closed number is taken, so released numbers are used again.
            int number = 1;
            while (number <= kMaxHandles && handles_[static_cast<size_t>(number)].open) ++number;
            if (number > kMaxHandles) return status(kNoHandles);
            Handle& h = handles_[static_cast<size_t>(number)];
            h = Handle{};
            h.open = true;
            for (uint16_t i = 0; i < pages; ++i) {
                h.pages.push_back(freePages_.back());
                freePages_.pop_back();
            }
            regs.DX = static_cast<uint16_t>(number);
            status(kOk);
            break;
        }
        case 0x44: {  // map or unmap one page of the frame
            const uint8_t physical = regs.AL();
            Handle* h = handle(regs.DX);
            if (!h) return status(kInvalidHandle);
            if (physical > 3) return status(kPhysicalOutOfRange);
            // Tested before the range check, which would refuse FFFFh. The handle only has to be
            // open; the frame page is cleared whichever handle it shows.
            if (regs.BX == 0xFFFF) {
                mapPhysical(physical, Mapping{});
                return status(kOk);
            }
            if (regs.BX >= h->pages.size()) return status(kLogicalOutOfRange);
            mapPhysical(physical, Mapping{regs.DX, regs.BX});
            status(kOk);
            break;
        }
        case 0x45: {  // release a handle and its pages
            Handle* h = handle(regs.DX);
            if (!h) return status(kInvalidHandle);
            if (h->saved) return status(kSavedMapHeld);
            unmapPagesOf(regs.DX, 0);
            while (!h->pages.empty()) {
                // Going from the last page to the first leaves the handle's first page on top, to
                // be handed out next.
                freePages_.push_back(h->pages.back());
                h->pages.pop_back();
            }
            *h = Handle{};
            status(kOk);
            break;
        }
        case 0x46:  // version 4.0
            regs.SetAL(0x40);
            status(kOk);
            break;
        case 0x47: {  // save the frame's mapping
            Handle* h = handle(regs.DX);
            if (!h) return status(kInvalidHandle);
            if (h->saved) return status(kAlreadySaved);
            // All four mappings are saved, whichever handles they belong to, but not the contents
            // of the pages.
            h->savedMap = frame_;
            h->saved = true;
            status(kOk);
            break;
        }
        case 0x48: {  // restore it
            Handle* h = handle(regs.DX);
            if (!h) return status(kInvalidHandle);
            if (!h->saved) return status(kNotSaved);
            for (int p = 0; p < 4; ++p) mapPhysical(p, h->savedMap[static_cast<size_t>(p)]);
            h->saved = false;
            status(kOk);
            break;
        }
        case 0x4B:  // open handles
            regs.BX = static_cast<uint16_t>(openHandles());
            status(kOk);
            break;
        case 0x51: {  // reallocate
            Handle* h = handle(regs.DX);
            if (!h) return status(kInvalidHandle);
            const uint32_t wanted = regs.BX;
            const uint32_t owned = static_cast<uint32_t>(h->pages.size());
            // Set before the checks, so that a refused call reports the size the handle still has.
            regs.BX = static_cast<uint16_t>(owned);
            if (wanted > totalPages_) return status(kMorePagesThanExist);
            // The first comparison keeps the unsigned difference from wrapping when the handle
            // shrinks.
            if (wanted > owned && wanted - owned > freePages()) return status(kMorePagesThanFree);
            if (wanted < owned) {
                // Shrinking from 5 pages to 2 unmaps logical pages 2 to 4 and leaves 0 and 1 in
                // the frame. A size of 0 is accepted and leaves the handle open without pages.
                unmapPagesOf(regs.DX, wanted);
                while (h->pages.size() > wanted) {
                    freePages_.push_back(h->pages.back());
                    h->pages.pop_back();
                }
            }
            while (h->pages.size() < wanted) {
                h->pages.push_back(freePages_.back());
                freePages_.pop_back();
            }
            regs.BX = static_cast<uint16_t>(h->pages.size());
            status(kOk);
            break;
        }
        default:
            status(kUndefinedFunction);
            break;
    }
}

}  // namespace frost
