// The EMS manager's store and page frame as host mappings: the store is a
// memory file, each frame page a guarded copy or, for a page shown twice, a
// mapping of the file's page itself (see ems.h).
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include "dos/ems.h"

namespace frost {

namespace {

// The manager whose frame pages are guarded, for the fault handler.
EmsManager* guardedManager = nullptr;
struct sigaction previousAction {};
bool handlerInstalled = false;

// A write to a guarded frame page: the page becomes writable and counts as
// written from now on. Any other fault goes to whoever handled it before.
void OnFault(int signal, siginfo_t* info, void* context) {
    if (guardedManager && guardedManager->unguard(info->si_addr)) return;
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) return previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        return previousAction.sa_handler(signal);
    }
    // The fault repeats on return and takes its usual course.
    sigaction(SIGSEGV, &previousAction, nullptr);
}

void InstallFaultHandler() {
    if (handlerInstalled) return;
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previousAction) != 0)
        throw std::runtime_error("cannot watch writes to the EMS page frame");
    handlerInstalled = true;
}

}  // namespace

void EmsManager::setUpStore() {
    fd_ = memfd_create("frost-ems", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot create the expanded-memory file");
    if (ftruncate(fd_, static_cast<off_t>(totalPages_) * kPageBytes) != 0) {
        close(fd_);
        throw std::runtime_error("cannot size the expanded-memory file");
    }
    const size_t bytes = static_cast<size_t>(totalPages_) * kPageBytes;
    void* store = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (store == MAP_FAILED) {
        close(fd_);
        throw std::runtime_error("cannot map the expanded-memory file");
    }
    store_ = static_cast<uint8_t*>(store);
    setUpFrame();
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
    guardedManager = this;
    for (int p = 0; p < 4; ++p) hostMap(p, Mapping{});
}

void EmsManager::releaseStore() {
    // Give the frame back its plain memory before the memory file goes.
    for (int p = 0; p < 4; ++p) mapPhysical(p, Mapping{});
    if (shadow_) {
        if (guardedManager == this) guardedManager = nullptr;
        mmap(framePage(0), 4 * kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0);
        munmap(shadow_, 4 * kPageBytes);
    }
    if (frameFd_ >= 0) close(frameFd_);
    if (store_) munmap(store_, static_cast<size_t>(totalPages_) * kPageBytes);
    if (fd_ >= 0) close(fd_);
}

bool EmsManager::unguard(const void* address) {
    const auto* a = static_cast<const uint8_t*>(address);
    for (size_t p = 0; p < 4; ++p) {
        uint8_t* page = framePage(static_cast<int>(p));
        if (a < page || a >= page + kPageBytes) continue;
        if (!guarded_[p] || fileMapped_[p]) return false;
        if (mprotect(page, kPageBytes, PROT_READ | PROT_WRITE) != 0) return false;
        guarded_[p] = false;
        return true;
    }
    return false;
}

void EmsManager::guard(int physical) {
    const auto index = static_cast<size_t>(physical);
    if (guarded_[index]) return;
    if (mprotect(framePage(physical), kPageBytes, PROT_READ) != 0)
        throw std::runtime_error("cannot guard the EMS page frame");
    guarded_[index] = true;
}

void EmsManager::copyIn(int physical, const uint8_t* from) {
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
    std::memcpy(storePage(frame_[index]), shadow_ + index * kPageBytes, kPageBytes);
}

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
        const auto offset = static_cast<off_t>(storePage(mapping) - store_);
        result = mmap(framePage(physical), kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
                      offset);
        guarded_[index] = false;
    }
    if (result == MAP_FAILED) throw std::runtime_error("cannot map the EMS page frame");
    fileMapped_[index] = mapping.handle >= 0;
}

void EmsManager::keepInStep() {}

void EmsManager::mapPhysical(int physical, Mapping mapping) {
    const auto index = static_cast<size_t>(physical);
    Mapping& current = frame_[index];
    if (current.handle == mapping.handle && current.logical == mapping.logical) return;
    int other = -1;  // another frame page that shows the coming page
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
            copyBack(other);
            hostMap(other, mapping);
        }
        hostMap(physical, mapping);
    } else {
        if (fileMapped_[index]) hostMap(physical, Mapping{});
        copyIn(physical, storePage(mapping));
    }
    current = mapping;
}

}  // namespace frost
