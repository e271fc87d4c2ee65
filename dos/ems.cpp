/*
 * Serves INT 67h calls by moving 16 KB pages between a store and a four-page frame in the
 * machine's memory. A call enters through Int67, serve records failures, and answer picks the
 * function from AH; mapping, restoring, releasing and shrinking all go through mapPhysical, which
 * alone changes frame_. For each frame page, guarded_ tells whether its copy is still unwritten
 * and fileMapped_ whether it shows the store directly. The SIGSEGV handler reaches guarded_
 * through guardedManager. A page must leave the frame while its handle still owns it, so unmapping
 * comes before freeing.
 */
#include "dos/ems.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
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

// The manager whose frame pages are guarded, for the fault handler.
EmsManager* guardedManager = nullptr;
struct sigaction previousAction {};
bool handlerInstalled = false;

// A write to a guarded frame page: the page becomes writable and counts as
// written from now on. Any other fault goes to whoever handled it before.
void OnFault(int signal, siginfo_t* info, void* context) {
    // Returning restarts the faulting write, which now succeeds because the page has become
    // writable.
    if (guardedManager && guardedManager->unguard(info->si_addr)) return;
    // SA_SIGINFO tells which of the two handler members is valid, so it is tested before either is
    // called.
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) return previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        return previousAction.sa_handler(signal);
    }
    // The fault repeats on return and takes its usual course.
    sigaction(SIGSEGV, &previousAction, nullptr);
}

void InstallFaultHandler() {
    // A second installation would store OnFault itself as the previous action, and a foreign fault
    // would then call it without end.
    if (handlerInstalled) return;
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // SA_NODEFER leaves SIGSEGV unblocked while the handler runs, so a fault raised inside a
    // chained handler is still delivered.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previousAction) != 0)
        throw std::runtime_error("cannot watch writes to the EMS page frame");
    handlerInstalled = true;
}

void Int67() {
    Machine& machine = Machine::get();
    if (EmsManager* ems = machine.find<EmsManager>()) ems->serve(machine.registers());
}

}  // namespace

// Only whole pages count: 100 KB gives 6 pages and the last 4 KB are dropped. With no pages,
// neither store nor frame is set up, but the vector is still installed so that callers get an
// answer.
EmsManager::EmsManager(Machine& machine, uint32_t kilobytes)
    : machine_(machine), totalPages_(kilobytes / 16) {
    if (totalPages_ > 0) {
        fd_ = memfd_create("frost-ems", MFD_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot create the expanded-memory file");
        if (ftruncate(fd_, static_cast<off_t>(totalPages_) * kPageBytes) != 0) {
            // A constructor that throws gets no destructor call, so the descriptor is closed here.
            close(fd_);
            throw std::runtime_error("cannot size the expanded-memory file");
        }
        const size_t bytes = static_cast<size_t>(totalPages_) * kPageBytes;
        // MAP_SHARED makes this view and any frame page mapped from the same file show the same
        // bytes.
        void* store = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (store == MAP_FAILED) {
            close(fd_);
            throw std::runtime_error("cannot map the expanded-memory file");
        }
        store_ = static_cast<uint8_t*>(store);
        // Pages are handed out from the low end of the file.
        for (uint32_t p = totalPages_; p > 0; --p) freePages_.push_back(p - 1);
        setUpFrame();
    }
    machine.setVector(0x67, Int67);
}

void EmsManager::setUpFrame() {
    // The frame's own memory: a file of four pages, which the program sees
    // at the frame (read-only while a page is unwritten) and the manager
    // writes through a second mapping.
    frameFd_ = memfd_create("frost-ems-frame", MFD_CLOEXEC);
    if (frameFd_ < 0 || ftruncate(frameFd_, 4 * static_cast<off_t>(kPageBytes)) != 0)
        throw std::runtime_error("cannot create the EMS page frame");
    void* shadow = mmap(nullptr, 4 * kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, frameFd_, 0);
    if (shadow == MAP_FAILED) throw std::runtime_error("cannot map the EMS page frame");
    shadow_ = static_cast<uint8_t*>(shadow);
    InstallFaultHandler();
    // Handler and manager are in place before the pages below become read-only, so the first write
    // to the frame already finds them.
    guardedManager = this;
    // Calls hostMap directly: frame_ already says that nothing is mapped, so mapPhysical would
    // return without doing anything. The new file reads as zeros, which is what an unmapped page
    // shows.
    for (int p = 0; p < 4; ++p) hostMap(p, Mapping{});
}

// Without expanded memory each frame_ entry is empty, so mapPhysical returns at once and never
// touches the null shadow_.
EmsManager::~EmsManager() {
    // Give the frame back its plain memory before the memory file goes.
    for (int p = 0; p < 4; ++p) mapPhysical(p, Mapping{});
    if (shadow_) {
        if (guardedManager == this) guardedManager = nullptr;
        // MAP_FIXED replaces the four frame mappings in place, leaving zeroed, writable memory at
        // the same addresses that no longer depends on the frame file.
        mmap(framePage(0), 4 * kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0);
        munmap(shadow_, 4 * kPageBytes);
    }
    if (frameFd_ >= 0) close(frameFd_);
    if (store_) munmap(store_, static_cast<size_t>(totalPages_) * kPageBytes);
    if (fd_ >= 0) close(fd_);
}

// Runs inside the signal handler. The address picks the frame page, and false sends the fault on
// to the previous handler.
bool EmsManager::unguard(const void* address) {
    const auto* a = static_cast<const uint8_t*>(address);
    for (size_t p = 0; p < 4; ++p) {
        uint8_t* page = framePage(static_cast<int>(p));
        if (a < page || a >= page + kPageBytes) continue;
        // A page that is already writable faulted for another reason. Claiming that fault would
        // repeat the same access forever.
        if (!guarded_[p] || fileMapped_[p]) return false;
        if (mprotect(page, kPageBytes, PROT_READ | PROT_WRITE) != 0) return false;
        // Cleared only after mprotect succeeds, so the flag does not call a read-only page
        // written.
        guarded_[p] = false;
        return true;
    }
    return false;
}

void EmsManager::guard(int physical) {
    const auto index = static_cast<size_t>(physical);
    // A copy nobody wrote to is still read-only, so replacing one unwritten page by another costs
    // no mprotect call.
    if (guarded_[index]) return;
    if (mprotect(framePage(physical), kPageBytes, PROT_READ) != 0)
        throw std::runtime_error("cannot guard the EMS page frame");
    guarded_[index] = true;
}

void EmsManager::copyIn(int physical, const uint8_t* from) {
    // Writes through the second mapping, since the program's view may be read-only and would raise
    // a fault.
    uint8_t* to = shadow_ + static_cast<size_t>(physical) * kPageBytes;
    if (from)
        std::memcpy(to, from, kPageBytes);
    else
        std::memset(to, 0, kPageBytes);
    guard(physical);
}

void EmsManager::copyBack(int physical) {
    // A page still guarded has not been written since it came in: its
    // place in the store holds it already.
    const auto index = static_cast<size_t>(physical);
    if (guarded_[index]) return;
    // The destination comes from frame_, so this must run before the entry is overwritten and
    // while the handle still owns the page.
    std::memcpy(storePage(frame_[index]), shadow_ + index * kPageBytes, kPageBytes);
}

int EmsManager::openHandles() const {
    int count = 0;
    for (const Handle& h : handles_) count += h.open ? 1 : 0;
    return count;
}

int EmsManager::handlePages(uint16_t number) const {
    // Handle 0 passes the range test but is never opened, so it gives -1 as well.
    if (number > kMaxHandles || !handles_[number].open) return -1;
    return static_cast<int>(handles_[number].pages.size());
}

int EmsManager::mappedLogical(int physical, uint16_t* handleOut) const {
    // at() throws for a frame page outside 0 to 3; a negative number turns into a huge index and
    // throws too.
    const Mapping& m = frame_.at(static_cast<size_t>(physical));
    if (handleOut) *handleOut = static_cast<uint16_t>(m.handle < 0 ? 0 : m.handle);
    return m.logical;
}

// Turns a caller's number into its entry, or nullptr for 0, a number above 255 or a closed handle.
// The array never moves, so the pointer stays good for the whole call.
EmsManager::Handle* EmsManager::handle(uint16_t number) {
    if (number == 0 || number > kMaxHandles || !handles_[number].open) return nullptr;
    return &handles_[number];
}

uint8_t* EmsManager::framePage(int physical) const {
    // Segment times 16 gives the linear address: E000h becomes E0000h, and frame page 2 starts at
    // E8000h.
    return machine_.memory() + static_cast<uint32_t>(kFrameSegment) * 16 +
           static_cast<uint32_t>(physical) * kPageBytes;
}

uint8_t* EmsManager::storePage(Mapping mapping) const {
    // Neither index is checked: the mapping must name an open handle and a logical page below its
    // page count.
    const uint32_t filePage =
        handles_[static_cast<size_t>(mapping.handle)].pages[static_cast<size_t>(mapping.logical)];
    return store_ + static_cast<size_t>(filePage) * kPageBytes;
}

// Changes only the host mapping and its two flags. The caller saves the old contents first, fills
// the frame's own page afterwards and updates frame_.
void EmsManager::hostMap(int physical, Mapping mapping) {
    const auto index = static_cast<size_t>(physical);
    void* result;
    if (mapping.handle < 0) {
        // The frame's own page, guarded, for a copy written through the
        // second mapping (or zeros for an unmapped page).
        result = mmap(framePage(physical), kPageBytes, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
                      frameFd_, static_cast<off_t>(index * kPageBytes));
        guarded_[index] = true;
    } else {
        // The store maps the file from offset 0, so a distance within it is also the file offset:
        // file page 5 lies at 81920.
        const auto offset = static_cast<off_t>(storePage(mapping) - store_);
        result = mmap(framePage(physical), kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
                      offset);
        guarded_[index] = false;
    }
    if (result == MAP_FAILED) throw std::runtime_error("cannot map the EMS page frame");
    fileMapped_[index] = mapping.handle >= 0;
}

void EmsManager::mapPhysical(int physical, Mapping mapping) {
    const auto index = static_cast<size_t>(physical);
    Mapping& current = frame_[index];
    // Mapping what is already shown changes nothing, so a written copy stays in the frame and is
    // not copied out and in again.
    if (current.handle == mapping.handle && current.logical == mapping.logical) return;
    int other = -1;  // another frame page that shows the coming page
    // The search is skipped when unmapping, because other empty entries would match as if they
    // shared a page.
    for (int p = 0; p < 4 && mapping.handle >= 0; ++p) {
        const Mapping& m = frame_[static_cast<size_t>(p)];
        if (p != physical && m.handle == mapping.handle && m.logical == mapping.logical) other = p;
    }
    // The copy of the page leaving the frame goes back to the store, if it
    // was written.
    if (current.handle >= 0 && !fileMapped_[index]) copyBack(physical);

    if (mapping.handle < 0) {
        // Nothing mapped: zeros.
        if (fileMapped_[index]) hostMap(physical, Mapping{});
        copyIn(physical, nullptr);
        current = mapping;
        return;
    }

    if (other >= 0) {
        // The page shows twice: both frame pages become the file page itself.
        if (!fileMapped_[static_cast<size_t>(other)]) {
            // The store must receive the written copy before both frame pages switch to it. If
            // logical page 0 was written at frame page 0 and is now mapped at 2 as well, both show
            // the new bytes.
            copyBack(other);
            hostMap(other, mapping);
        }
        hostMap(physical, mapping);
    } else {
        // Only the frame's own page shows what copyIn writes through the second mapping, so a
        // direct store mapping is replaced first.
        if (fileMapped_[index]) hostMap(physical, Mapping{});
        copyIn(physical, storePage(mapping));
    }
    current = mapping;
}

void EmsManager::unmapPagesOf(int number, size_t fromLogical) {
    for (int p = 0; p < 4; ++p) {
        const Mapping& m = frame_[static_cast<size_t>(p)];
        // Comparing the handle first matters: an empty entry's logical -1 would convert to a huge
        // number and pass the second test.
        if (m.handle == number && static_cast<size_t>(m.logical) >= fromLogical) mapPhysical(p, Mapping{});
    }
    // Saved maps of all handles are cleared too, since one handle may have saved a frame showing
    // another's page. Restoring such an entry would index a page that is gone.
    for (Handle& other : handles_)
        for (Mapping& m : other.savedMap)
            if (m.handle == number && static_cast<size_t>(m.logical) >= fromLogical) m = Mapping{};
}

void EmsManager::serve(Registers& regs) {
    // Kept beforehand because answer replaces AH with the status.
    const uint8_t function = regs.AH();
    answer(regs);
    // The count rises on every failure, but only the first one, when it was still 0, is recorded.
    if (regs.AH() != kOk && failures_++ == 0) firstFailure_ = FailedCall{function, regs.AH()};
}

void EmsManager::answer(Registers& regs) {
    // Time is charged before any check, so failing calls cost as much as successful ones.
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
            // With 64 pages in total and 10 free, a request for 100 gets 87h and one for 20 gets
            // 88h.
            if (pages > totalPages_) return status(kMorePagesThanExist);
            if (pages > freePages()) return status(kMorePagesThanFree);
            // The lowest closed number is taken, starting at 1; reaching 256 means all 255 handles
            // are open.
            int number = 1;
            while (number <= kMaxHandles && handles_[static_cast<size_t>(number)].open) ++number;
            if (number > kMaxHandles) return status(kNoHandles);
            Handle& h = handles_[static_cast<size_t>(number)];
            h = Handle{};
            h.open = true;
            // Taking from the back gives low file pages first: on a fresh manager, a request for 3
            // gets file pages 0, 1 and 2.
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
            // FFFFh means unmap and is tested before the range check, which would reject it. The
            // handle must still be valid.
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
            // Written copies go back through h->pages, so this has to precede emptying that list.
            unmapPagesOf(regs.DX, 0);
            // Pages return last to first, so the handle's first page is the next one handed out.
            while (!h->pages.empty()) {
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
            // Saves which pages are shown, not their contents, and leaves the frame as it is.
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
            // A saved map serves one restore; after it the handle can save again or be released.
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
            // BX reports the pages owned now, so a refused request still tells the caller its
            // current size.
            regs.BX = static_cast<uint16_t>(owned);
            if (wanted > totalPages_) return status(kMorePagesThanExist);
            // The first test keeps the unsigned subtraction from wrapping. With 4 owned, 10 wanted
            // and 5 free, the 6 extra pages are refused.
            if (wanted > owned && wanted - owned > freePages()) return status(kMorePagesThanFree);
            if (wanted < owned) {
                // Only logical pages from the new size up leave the frame; lower ones keep their
                // number and place. A size of 0 leaves the handle open without pages.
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
