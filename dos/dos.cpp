// DOS: INT 21h, the memory arena, the environment, files and program runs.
#include "dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dos/costs.h"
#include "dos/programs.h"
#include "dos/records.h"
#include "dos/runtime.h"

namespace frost {

// Works on its own copy of the string, so the caller's text stays as it was. The cast to unsigned
// char is needed because toupper is undefined for negative values, which a plain char above 7Fh
// can have.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// A memory control block in the arena.
struct Mcb {
    uint8_t* p;
    // A view of the header inside the PC's memory, not a copy: what set() writes is at once part
    // of the arena's chain. The header takes one paragraph, so the memory it governs starts at the
    // next segment.
    MemoryControlBlock& record() const { return *reinterpret_cast<MemoryControlBlock*>(p); }
    uint8_t type() const { return record().Type; }
    uint16_t owner() const { return record().Owner; }
    uint16_t size() const { return record().Paragraphs; }
    // Type 'M' means another header follows and 'Z' marks the last one; owner 0 means free. The
    // size leaves out the header itself, so the next header is at segment + 1 + size.
    void set(uint8_t type, uint16_t owner, uint16_t size) {
        record().Type = type;
        record().Owner = owner;
        record().Paragraphs = size;
    }
};

// Rounds up to whole 16-byte paragraphs: 16 bytes give 1, 17 give 2. Anything too large for 16
// bits becomes FFFFh instead of wrapping to a small number, and since that is more than the whole
// arena, such a minimum is refused for lack of memory.
uint16_t Paragraphs(uint64_t bytes) {
    return static_cast<uint16_t>(std::min<uint64_t>((bytes + 15) / 16, 0xFFFF));
}

}  // namespace

// An open DOS file handle.
struct Dos::OpenFile {
    std::string name;  // as the program gave it
    int fd = -1;
    uint16_t owner = 0;
    int64_t position = 0;
    // Closes the host descriptor on every path: an open given up halfway in openNamed, a close by
    // the program, and the sweep when a program ends.
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Handles 0..4 are the standard devices; files start at 5.
constexpr uint16_t kFirstFileHandle = 5;
// Counted per PSP in openNamed, so files a parent holds open do not use up its child's share.
constexpr int kHandlesPerProgram = 15;

Dos::Dos(Machine& machine, PcConfig config) : machine_(machine), config_(std::move(config)) {}

Dos::~Dos() = default;

// The interrupt handlers are plain procedures without arguments, so this is how they reach the
// object. A machine without the part is a mistake in the host's setup, hence an exception and not
// a DOS error.
Dos& Dos::get() {
    Dos* dos = Machine::get().find<Dos>();
    if (!dos) throw std::logic_error("the PC has no DOS installed");
    return *dos;
}

// For run-time services, which make no sense without a program. Code that can do without one calls
// current() and tests for null.
ProgramContext& Dos::program() {
    if (contexts_.empty()) throw StopRun{1, "a run-time service was called with no program running"};
    return *contexts_.back();
}

// Only level 0 counts, so the heap of a child started by EXEC never raises the reported figure.
void Dos::noteHeapUse(const ProgramContext& context) {
    if (context.level == 0) firstHeapPeak_ = std::max(firstHeapPeak_, context.heap.peak());
}

// The level is fixed in the handler, not taken from the program now running: a parent's hook
// reached while its child runs marks the parent. A level that is no longer on the stack is
// ignored.
void Dos::onBreak(int level) {
    if (level < static_cast<int>(contexts_.size())) contexts_[level]->breakFlag = true;
}

// Has to run once the boot steps have set their vectors. Until then the snapshot is all zeros, and
// vectorsChanged would report each vector that is not zero.
void Dos::snapshotVectors() {
    for (int v = 0; v < 256; ++v) bootVectors_[v] = machine_.vectorAddress(static_cast<uint8_t>(v));
}

std::vector<int> Dos::vectorsChanged() const {
    std::vector<int> changed;
    for (int v = 0; v < 256; ++v)
        if (machine_.vectorAddress(static_cast<uint8_t>(v)) != bootVectors_[v]) changed.push_back(v);
    return changed;
}

void Dos::showPrompt(const std::string& commandLine) {
    // The shell's prompt goes straight to the screen; it is not part of the
    // program's console output.
    const std::string line = "C:\\FROSTMIX>" + commandLine;
    // consoleWrite records text and can reach the host's hooks. Both are put aside for the prompt
    // and put back afterwards, so that only the screen shows it.
    const std::string saved = console_;
    HostHooks* hooks = machine_.hooks();
    machine_.setHooks(nullptr);
    for (char c : line) consoleWrite(c);
    consoleWrite('\r');
    consoleWrite('\n');
    machine_.setHooks(hooks);
    console_ = saved;
}

// ---------------------------------------------------------------------------
// Memory arena
// ---------------------------------------------------------------------------

void Dos::installDos() {
    // One free block spans the arena to begin with: A000h - 0C00h - 1 = 93FFh paragraphs, the 1
    // being its header. This must come before the allocate call below, which walks the chain from
    // here.
    Mcb{machine_.at(static_cast<uint32_t>(kArenaStart) * 16)}.set('Z', 0, kArenaEnd - kArenaStart - 1);
    std::memset(machine_.at(static_cast<uint32_t>(kTransferSegment) * 16), 0, kTransferBytes);
    machine_.setVector(0x21, &Dos::Int21);

    // The shell's master environment, names in upper case.
    std::string block;
    for (const auto& [name, value] : config_.environment) {
        if (name.empty() || value.empty()) continue;
        block += Upper(name) + "=" + value;
        block += '\0';
    }
    // An environment without variables still starts with an empty string, so it ends in two zero
    // bytes, as one with variables does.
    if (block.empty()) block += '\0';
    block += '\0';
    // The extra 256 bytes leave zeroed room behind the strings. A block of 100 bytes takes 356, so
    // 23 paragraphs.
    const uint16_t paragraphs = Paragraphs(block.size() + 256);
    // The owner only has to be something other than 0 here, or the next allocate would take the
    // block for free memory. No program has this value as its PSP, so the block outlives every
    // run.
    masterEnvironment_ = allocate(paragraphs, 0x0008);
    if (!masterEnvironment_) throw std::runtime_error("the DOS environment does not fit in memory");
    std::memset(machine_.at(masterEnvironment_ * 16u), 0, paragraphs * 16u);
    std::memcpy(machine_.at(masterEnvironment_ * 16u), block.data(), block.size());
}

// First fit from the bottom of the arena. Returns the segment after the header, or 0 when nothing
// fits. Neighbouring free blocks are joined here, during the walk, because release only marks a
// block free.
uint16_t Dos::allocate(uint16_t paragraphs, uint16_t owner) {
    uint16_t segment = kArenaStart;
    while (true) {
        Mcb mcb{machine_.at(segment * 16u)};
        if (mcb.owner() == 0) {
            // Merge the free blocks that follow.
            while (mcb.type() == 'M') {
                const uint16_t nextSegment = static_cast<uint16_t>(segment + 1 + mcb.size());
                Mcb next{machine_.at(nextSegment * 16u)};
                if (next.owner() != 0) break;
                // The joined block takes over the type of the one it swallows, so the end of the
                // chain stays marked. Its size grows by that block and its header: 10 and 20
                // paragraphs become 31.
                mcb.set(next.type(), 0, static_cast<uint16_t>(mcb.size() + 1 + next.size()));
            }
            if (mcb.size() >= paragraphs) {
                // What is left over becomes a free block of its own and inherits the end mark, if
                // there was one. Taking 16 from 100 puts a new header 17 segments on, with 83
                // paragraphs, as 16 + 1 + 83 = 100. With exactly one paragraph to spare, the new
                // block has size 0 and is only a header, which a later merge picks up.
                if (mcb.size() > paragraphs) {
                    const uint16_t restSegment = static_cast<uint16_t>(segment + 1 + paragraphs);
                    Mcb{machine_.at(restSegment * 16u)}.set(
                        mcb.type(), 0, static_cast<uint16_t>(mcb.size() - paragraphs - 1));
                    mcb.set('M', owner, paragraphs);
                } else {
                    mcb.set(mcb.type(), owner, paragraphs);
                }
                return static_cast<uint16_t>(segment + 1);
            }
        }
        if (mcb.type() != 'M') return 0;
        segment = static_cast<uint16_t>(segment + 1 + mcb.size());
    }
}

// Takes the segment allocate returned, whose header lies one paragraph below. Segment 0 is
// accepted and does nothing, so failure paths can release a block they never got. The contents
// stay; only the owner changes.
void Dos::release(uint16_t segment) {
    if (!segment) return;
    Mcb mcb{machine_.at((segment - 1u) * 16u)};
    mcb.set(mcb.type(), 0, mcb.size());
}

void Dos::setOwner(uint16_t segment, uint16_t owner) {
    Mcb mcb{machine_.at((segment - 1u) * 16u)};
    mcb.set(mcb.type(), owner, mcb.size());
}

// Answers what allocate could grant without changing the arena. Free blocks in a row are added up
// with the headers between them, just as allocate would join them, so a request of this size
// succeeds if nothing is allocated in between.
uint16_t Dos::largestFree() const {
    Machine& m = machine_;
    uint16_t largest = 0;
    uint16_t segment = kArenaStart;
    uint32_t run = 0;  // paragraphs of free blocks in a row, headers between them included
    bool inRun = false;
    while (true) {
        Mcb mcb{m.at(segment * 16u)};
        if (mcb.owner() == 0) {
            run = inRun ? run + 1 + mcb.size() : mcb.size();
            inRun = true;
            largest = static_cast<uint16_t>(std::max<uint32_t>(largest, std::min<uint32_t>(run, 0xFFFF)));
        } else {
            inRun = false;
        }
        if (mcb.type() != 'M') return largest;
        segment = static_cast<uint16_t>(segment + 1 + mcb.size());
    }
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

std::optional<std::string> Dos::lookup(uint16_t environment, const std::string& name) {
    if (!environment) return std::nullopt;
    const uint8_t* p = Machine::get().at(environment * 16u);
    const std::string wanted = Upper(name);
    // NAME=value strings, an empty string after the last.
    for (uint32_t guard = 0; *p && guard < 0x8000; ++guard) {
        const std::string entry(reinterpret_cast<const char*>(p));
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && Upper(entry.substr(0, eq)) == wanted) return entry.substr(eq + 1);
        p += entry.size() + 1;
    }
    return std::nullopt;
}

// For the one variable A=1 the result is "A=1", 00, 00, then 01 00, the path and a last 00. A
// program finds its own path by skipping to the double zero and then over the word. Source 0 means
// no variables, which still gives two zeros before the word.
std::string Dos::environmentBlock(uint16_t source, const std::string& programPath) const {
    // A copy of the strings, the empty string, a word 1 and the program's
    // full path, as DOS 3 and later give every program.
    std::string block;
    if (source) {
        const uint8_t* p = const_cast<Machine&>(machine_).at(source * 16u);
        while (*p && block.size() < 0x7FFF) {
            const std::string entry(reinterpret_cast<const char*>(p));
            block += entry;
            block += '\0';
            p += entry.size() + 1;
        }
    }
    if (block.empty()) block += '\0';
    block += '\0';
    block += '\x01';
    block += '\0';
    block += programPath;
    block += '\0';
    return block;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

std::optional<std::filesystem::path> Dos::resolve(const std::string& dosName, int& error) const {
    namespace fs = std::filesystem;
    // The host's own assignments come first and are looked up by the whole name as given, drive
    // and folders included. The keys have to be in upper case to be found.
    if (const auto host = config_.hostFiles.find(Upper(dosName)); host != config_.hostFiles.end())
        return host->second;
    std::string name = dosName;
    // The drive letter is dropped without a look at it: "A:X.DAT" and "C:X.DAT" lead to the same
    // file. Both kinds of slash separate folders, and empty parts and "." are skipped, so
    // "C:\SUB\\.\X.DAT" becomes SUB and X.DAT.
    if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.empty()) {
        error = 2;
        return std::nullopt;
    }
    fs::path path = config_.dosDirectory;
    // Walks one folder level per part, because the host may tell upper from lower case at each
    // level and the spelling has to be settled before going deeper.
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::error_code ec;
        fs::path found;
        // Every name alike but for case: the one spelt as asked if there
        // is one, else the first in byte order, whatever order the host
        // lists them in; a choice among several is noted.
        const std::string wanted = Upper(parts[i]);
        std::vector<std::string> alike;
        for (const auto& entry : fs::directory_iterator(path, ec))
            if (Upper(entry.path().filename().string()) == wanted) alike.push_back(entry.path().filename());
        std::sort(alike.begin(), alike.end());
        if (fs::exists(path / parts[i], ec)) {
            found = path / parts[i];
        } else if (!alike.empty()) {
            found = path / alike.front();
        }
        if (alike.size() > 1) {
            std::string note = wanted + " matched " + alike.front();
            for (size_t k = 1; k < alike.size(); ++k)
                note += (k + 1 == alike.size() ? " and " : ", ") + alike[k];
            note += "; DOS took " + found.filename().string();
            // The same file may be opened many times in a run, so a note already kept is not added
            // again. The list is mutable because resolving a name is otherwise a const operation.
            if (std::find(caseChoices_.begin(), caseChoices_.end(), note) == caseChoices_.end())
                caseChoices_.push_back(note);
        }
        if (found.empty() || (!last && !fs::is_directory(found, ec))) {
            // A missing last part is "file not found" (2). A missing folder on the way, or a plain
            // file where a folder is needed, is "path not found" (3).
            error = last ? 2 : 3;
            return std::nullopt;
        }
        path = found;
    }
    return path;
}

// Names the program on top of the stack as the one that asked. For a failed EXEC that is right
// because the child's context, if there was one, is gone by the time exec calls this.
FailedRequest Dos::failure(const std::string& file, int error) const {
    FailedRequest failed;
    if (!contexts_.empty()) failed.program = contexts_.back()->name;
    failed.file = file;
    failed.error = error;
    failed.seconds = static_cast<double>(machine_.now()) / kNanosPerSecond;
    return failed;
}

// Has to be called at the moment of the error, while the heap and the open files are still as the
// error found them; the files are closed when the run ends. The record waits in the context until
// noteRunError.
void Dos::takeRunError(ProgramContext& context) {
    RunErrorRecord& record = context.lastRunError;
    record.program = context.name;
    record.code = context.errorCode;
    record.seconds = static_cast<double>(machine_.now()) / kNanosPerSecond;
    record.heapBytes = context.heap.size();
    record.heapFree = context.heap.maxAvail();
    // The context keeps the size of the last request that failed, which may be from long before,
    // so it is reported only when the heap overflow is what ended the program.
    record.request = context.errorCode == ErrorHeapOverflow ? context.failedRequest : 0;
    record.openFiles.clear();
    for (const auto& file : files_)
        if (file && file->owner == context.psp) record.openFiles.push_back(file->name);
}

void Dos::noteRunError(const ProgramContext& context) {
    RunErrorRecord record = context.lastRunError;
    // The code is taken from the context once more, as it stands at the end; the rest remains as
    // takeRunError saw it.
    record.code = context.errorCode;
    runErrors_.push_back(std::move(record));
}

// Wraps openNamed so that its many ways to fail are all recorded in one place.
int Dos::openFile(const std::string& name, uint16_t& handle) {
    const int error = openNamed(name, handle);
    if (error) failedOpens_.push_back(failure(name, error));
    return error;
}

int Dos::openNamed(const std::string& name, uint16_t& handle) {
    int error = 0;
    const auto path = resolve(name, error);
    if (!path) return error;
    // Only a plain file opens: a folder, a pipe or a device is access
    // denied. The open does not wait for a pipe's writer, and the check is
    // made on what was opened, so nothing can be swapped in between.
    auto file = std::make_unique<OpenFile>();
    file->name = name;
    file->fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file->fd < 0) return 5;
    struct stat st {};
    if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return 5;
    file->owner = currentPsp_;
    // Counts before a slot is taken, and after the file was found and opened: with all handles in
    // use, a missing file still reports 2 and only a good one reports 4. Returning here closes the
    // host file through ~OpenFile.
    int owned = 0;
    for (const auto& f : files_)
        if (f && f->owner == currentPsp_) ++owned;
    if (owned >= kHandlesPerProgram) return 4;
    // The lowest free slot is used first, as DOS does: with 5, 6 and 7 open, closing 6 makes the
    // next open return 6. Slots are never removed from the list, since a handle is its index plus
    // 5.
    for (size_t i = 0; i < files_.size(); ++i)
        if (!files_[i]) {
            files_[i] = std::move(file);
            handle = static_cast<uint16_t>(kFirstFileHandle + i);
            return 0;
        }
    files_.push_back(std::move(file));
    handle = static_cast<uint16_t>(kFirstFileHandle + files_.size() - 1);
    return 0;
}

Dos::OpenFile* Dos::fileOf(uint16_t handle) const {
    // For handles 0 to 4 the subtraction wraps to a huge index; the test on the handle itself
    // turns them away before any use. The pointer is good only until the handle is closed.
    const size_t index = static_cast<size_t>(handle) - kFirstFileHandle;
    if (handle < kFirstFileHandle || index >= files_.size()) return nullptr;
    return files_[index].get();
}

int Dos::closeFile(uint16_t handle) {
    if (!fileOf(handle)) return 6;
    files_[static_cast<size_t>(handle) - kFirstFileHandle].reset();
    return 0;
}

// Reads until the count is met or the file ends, since the host may deliver less per call.
// Reaching the end is no error: done is then smaller than count, or 0. The position is kept in the
// OpenFile and moves with the bytes delivered, also when a later piece fails.
int Dos::readFile(uint16_t handle, uint8_t* destination, uint32_t count, uint32_t& done) {
    done = 0;
    OpenFile* const found = fileOf(handle);
    if (!found) return 6;
    OpenFile& file = *found;
    while (done < count) {
        ssize_t n = ::pread(file.fd, destination + done, count - done, file.position);
        if (n < 0 && errno == EFAULT) {
            // Memory the kernel may not write (an EMS frame page still
            // read-only to programs): through a buffer and a plain copy.
            std::vector<uint8_t> buffer(count - done);
            n = ::pread(file.fd, buffer.data(), buffer.size(), file.position);
            if (n > 0) std::memcpy(destination + done, buffer.data(), static_cast<size_t>(n));
        }
        if (n < 0) return 5;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
        file.position += n;
    }
    return 0;
}

// Whence 0, 1 and 2 count from the start, the current position and the end. In a file of 100
// bytes, FFFF:FFF0h from the end is -16 and gives 84; from the start the same bits mean
// 4294967280.
int Dos::seekFile(uint16_t handle, uint8_t whence, int32_t offset, uint32_t& position) {
    OpenFile* const found = fileOf(handle);
    if (!found) return 6;
    OpenFile& file = *found;
    int64_t base = 0;
    if (whence == 1) {
        base = file.position;
    } else if (whence == 2) {
        struct stat st {};
        if (::fstat(file.fd, &st) != 0) return 5;
        base = st.st_size;
    } else if (whence != 0) {
        return 1;
    }
    // From the start, CX:DX is a position of 32 bits unsigned; from here or
    // from the end it is a signed distance. A position past the end is
    // allowed: a read there finds nothing.
    const int64_t distance = whence == 0 ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : offset;
    const int64_t target = base + distance;
    // The new position must fit the 32 bits of DX:AX. When it does not, the seek error 25 is
    // returned and the old position stays.
    if (target < 0 || target > 0xFFFFFFFFLL) return 25;
    file.position = target;
    position = static_cast<uint32_t>(target);
    return 0;
}

// Goes by owner, so files a parent opened stay open when its child ends.
void Dos::closeFilesOf(uint16_t psp) {
    for (auto& f : files_)
        if (f && f->owner == psp) f.reset();
}

// ---------------------------------------------------------------------------
// INT 21h
// ---------------------------------------------------------------------------

namespace {

// The DOS convention for a failed call: carry set and the error code in AX. Whatever AX held is
// lost.
void Fail(Registers& r, int error) {
    r.AX = static_cast<uint16_t>(error);
    r.Flags |= FlagCarry;
}

// Clears carry alone. Results such as AX are set by the caller, and the other flags stay as the
// program had them.
void Succeed(Registers& r) {
    r.Flags = static_cast<uint16_t>(r.Flags & ~FlagCarry);
}

// The offset wraps within its segment, as on the PC: FFFFh + 1 is offset 0 of the same segment. A
// name longer than the limit is cut there without an error.
std::string AsciiZ(Machine& m, uint16_t segment, uint16_t offset, size_t limit = 128) {
    std::string s;
    for (size_t i = 0; i < limit; ++i) {
        const char c = static_cast<char>(*m.at(segment * 16u + static_cast<uint16_t>(offset + i)));
        if (!c) break;
        s += c;
    }
    return s;
}

}  // namespace

void Dos::Int21() {
    Dos& dos = get();
    Machine& m = dos.machine_;
    m.setInterruptFlag(true);  // DOS lets interrupts in while it works
    m.advance(kServiceCallCost);
    dos.dosService(m.registers());
}

// The function number is in AH. Cases that end in break leave carry as it was; those that can fail
// return through Fail or Succeed, which set or clear it. A new case has to follow one of the two,
// and functions not listed answer with error 1.
void Dos::dosService(Registers& r) {
    Machine& m = machine_;
    switch (r.AH()) {
        case 0x02:
            consoleWrite(static_cast<char>(r.DL()));
            r.SetAL(r.DL());
            break;
        case 0x09: {  // "$"-terminated string
            // The text wraps within DS, and the bound ends the loop when the segment holds no "$".
            for (uint16_t i = 0; i < 0xFFFF; ++i) {
                const char c = static_cast<char>(*m.at(r.DS * 16u + static_cast<uint16_t>(r.DX + i)));
                if (c == '$') break;
                consoleWrite(c);
            }
            r.SetAL('$');
            break;
        }
        case 0x25: {
            // Each vector takes four bytes from address 0, offset first and then segment, low byte
            // first. INT 21h is therefore at 84h.
            uint8_t* entry = m.at(4u * r.AL());
            entry[0] = static_cast<uint8_t>(r.DX);
            entry[1] = static_cast<uint8_t>(r.DX >> 8);
            entry[2] = static_cast<uint8_t>(r.DS);
            entry[3] = static_cast<uint8_t>(r.DS >> 8);
            break;
        }
        case 0x30:  // version 5.0
            // The major number goes in AL and the minor in AH, so 5.0 reads as 0005h.
            r.AX = 0x0005;
            r.BX = 0;
            r.CX = 0;
            break;
        case 0x35: {
            // The address comes as segment << 16 | offset, so the upper half belongs in ES and the
            // lower in BX. A program saves this pair to put the vector back with AH=25h.
            const uint32_t address = m.vectorAddress(r.AL());
            r.ES = static_cast<uint16_t>(address >> 16);
            r.BX = static_cast<uint16_t>(address);
            break;
        }
        case 0x3D: {
            uint16_t handle = 0;
            const int error = openFile(AsciiZ(m, r.DS, r.DX), handle);
            m.advance(kFileOperationCost);
            if (error) return Fail(r, error);
            r.AX = handle;
            return Succeed(r);
        }
        case 0x3E: {
            const int error = closeFile(r.BX);
            m.advance(kFileOperationCost);
            if (error) return Fail(r, error);
            return Succeed(r);
        }
        case 0x3F: {
            // A buffer that runs past the top of memory wraps to address 0,
            // as addresses do on the PC; it never reaches past the region.
            uint32_t done = 0;
            // The common case reads straight into the PC's memory. Near the top, the bytes go
            // through a buffer and are stored one at a time, so that each address can wrap by
            // itself.
            const uint32_t linear = r.DS * 16u + r.DX;
            int error = 0;
            if (linear + r.CX <= kConventionalBytes) {
                error = readFile(r.BX, m.at(linear), r.CX, done);
            } else {
                std::vector<uint8_t> bytes(r.CX);
                error = readFile(r.BX, bytes.data(), r.CX, done);
                for (uint32_t i = 0; i < done; ++i) *m.at(linear + i) = bytes[i];
            }
            if (error) return Fail(r, error);
            // Only bytes really delivered cost disk time: 1,000 bytes take 50,000 + 1,000 * 250 =
            // 300,000 ns. At the end of the file AX is 0 with carry clear, which is how a program
            // notices the end.
            m.advance(kFileOperationCost + static_cast<Nanos>(done) * kDiskNanosPerByte);
            r.AX = static_cast<uint16_t>(done);
            return Succeed(r);
        }
        case 0x42: {
            uint32_t position = 0;
            const int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.CX) << 16) | r.DX);
            const int error = seekFile(r.BX, r.AL(), offset, position);
            m.advance(kServiceCallCost);
            if (error) return Fail(r, error);
            r.AX = static_cast<uint16_t>(position);
            r.DX = static_cast<uint16_t>(position >> 16);
            return Succeed(r);
        }
        case 0x4B:
            if (r.AL() != 0x00) return Fail(r, 1);
            return exec(r);
        case 0x4C:
            // Leaves by exception and not by return, so the service never comes back to the
            // program that called it.
            throw ProgramEnd{r.AL(), true};
        case 0x4D:
            if (ProgramContext* c = current()) {
                // Clearing the value makes the answer readable once, as in DOS; a second call
                // gives 0.
                r.AX = c->childReturn;
                c->childReturn = 0;
            } else {
                r.AX = 0;
            }
            break;
        case 0x62:
            r.BX = currentPsp_;
            break;
        default:
            return Fail(r, 1);
    }
}

// Collects all it needs from the PC's memory before the child starts, because the parameter block
// and the tail belong to the parent's memory and registers change while the child runs.
void Dos::exec(Registers& r) {
    Machine& m = machine_;
    const std::string name = AsciiZ(m, r.DS, r.DX, 80);
    const auto& block = *reinterpret_cast<const ExecParameterBlock*>(m.at(r.ES * 16u + r.BX));
    const uint16_t environment = block.Environment;
    uint8_t tail[128] = {};
    const uint32_t source = block.TailSegment * 16u + block.TailOffset;
    // At most 126 characters are taken, so that with the count byte in front and the 0Dh behind
    // they fit the 128 bytes exactly.
    const uint8_t length = std::min<uint8_t>(*m.at(source), 126);
    tail[0] = length;
    for (uint32_t i = 1; i <= length; ++i) tail[i] = *m.at(source + i);  // wraps like any address
    tail[length + 1] = 0x0D;

    // The child works with the same machine registers. They are put back before the result is
    // stored; the other way round, the restore would wipe out the error code and the carry flag.
    const Registers saved = r;
    int exitCode = 0;
    // Environment segment 0 asks for a copy of the caller's own. With no program running it stays
    // 0, and the child gets a block without variables.
    const int error =
        execFile(name, environment ? environment : (current() ? current()->environment : 0), tail, exitCode);
    r = saved;
    if (error) {
        failedExecs_.push_back(failure(name, error));
        return Fail(r, error);
    }
    Succeed(r);
}

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

int Dos::execFile(const std::string& name, uint16_t environment, const uint8_t* tail, int& exitCode) {
    int error = 0;
    const auto path = resolve(name, error);
    if (!path) return error;

    // The file is read, never mapped or loaded: it only names a program of
    // the library (dos/programs.h). What is no plain file is access denied
    // (checked again on what was opened, so nothing can be swapped in
    // between); a plain file that cannot be read, or is longer than an
    // image file, is no program image.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return 5;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 11;
    // One byte more than an image file has, so that a longer file shows by its length without
    // being read to its end.
    std::array<uint8_t, kImageFileBytes + 1> bytes{};
    size_t got = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 5;
    }
    bool readable = true;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readable = false;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!readable) return 11;
    // The check gets the bare file name, without drive or folders; the launch below keeps the name
    // as the program gave it.
    std::string fileName = name;
    if (const size_t cut = fileName.find_last_of("\\/:"); cut != std::string::npos)
        fileName.erase(0, cut + 1);
    BuiltInProgram* program = CheckImageFile(std::span(bytes).first(got), fileName);
    if (!program || !program->image->Main) return 11;

    // Every load starts from the image's first data, as one read from disk.
    FreshProgramData(*program);
    ++program->running;
    // Counts the run down again in a destructor, because a run may also end in an exception that
    // passes through here.
    struct Running {
        BuiltInProgram& program;
        ~Running() { --program.running; }
    } running{*program};
    const ProgramLaunch launch = LaunchOf(*program->image, name);
    return runProgram(launch, environment, tail, exitCode, LoadCost(launch));
}

namespace {

// The run time's Ctrl-Break handlers, one per program level, so that a break
// reaching a parent's hook sets the parent's flag.
constexpr int kMaxLevels = 16;
// An interrupt procedure takes no arguments, so the level is built into the function: one instance
// per level, each with its own address to put into the vector table.
template <int Level>
void BreakHandler() {
    Dos::get().onBreak(Level);
}
template <int... L>
constexpr std::array<InterruptProc, sizeof...(L)> BreakHandlers(std::integer_sequence<int, L...>) {
    return {&BreakHandler<L>...};
}
// Indexed by ctx.level. runProgram refuses to start a program when kMaxLevels are already on the
// stack, which keeps the index in range.
constexpr auto kBreakHandlers = BreakHandlers(std::make_integer_sequence<int, kMaxLevels>{});

}  // namespace

int Dos::runProgram(const ProgramLaunch& launch, uint16_t environment, const uint8_t* tail, int& exitCode,
                    Nanos loadCost) {
    Machine& m = machine_;
    if (contexts_.size() >= static_cast<size_t>(kMaxLevels)) return 8;

    // Memory: the environment first, then the program's block: PSP, image,
    // stack and heap, as much of the heap as DOS can grant up to the maximum.
    const uint64_t fixedBytes = 256 + Heap::rounded(launch.imageBytes) + Heap::rounded(launch.stackBytes);
    const uint16_t minimum = Paragraphs(fixedBytes + launch.heapMinBytes);
    const uint16_t maximum = std::max(minimum, Paragraphs(fixedBytes + launch.heapMaxBytes));
    const std::string block = environmentBlock(environment, "C:\\FROSTMIX\\" + Upper(launch.name));
    // The test that follows asks for one paragraph more than the two blocks together, for the
    // second block's header.
    const uint16_t envParagraphs = Paragraphs(block.size());
    // Nothing is touched unless both blocks fit.
    if (largestFree() < static_cast<uint32_t>(envParagraphs) + 1 + minimum) return 8;
    const uint16_t envSegment = allocate(envParagraphs, 0x0008);
    // Asked again because the environment has now taken its share, and first fit decides where
    // from.
    const uint16_t available = largestFree();
    if (!envSegment || available < minimum) {
        release(envSegment);
        return 8;
    }
    std::memset(machine_.at(envSegment * 16u), 0, envParagraphs * 16u);
    std::memcpy(machine_.at(envSegment * 16u), block.data(), block.size());
    const uint16_t paragraphs = std::min(available, maximum);
    const uint16_t psp = allocate(paragraphs, 0x0008);
    if (!psp) {
        release(envSegment);
        return 8;
    }
    // A program's blocks belong to its PSP, and that segment is known only after the allocation,
    // so a placeholder owner held them until now.
    setOwner(psp, psp);
    setOwner(envSegment, psp);
    m.advance(loadCost);

    // The program segment prefix.
    auto& prefix = *reinterpret_cast<ProgramSegmentPrefix*>(m.at(psp * 16u));
    std::memset(&prefix, 0, sizeof prefix);
    prefix.Int20[0] = 0xCD;
    prefix.Int20[1] = 0x20;
    // The first segment past the block, which is how a program learns how much memory it was
    // given.
    const uint16_t top = static_cast<uint16_t>(psp + paragraphs);
    prefix.TopOfMemory = top;
    prefix.ParentPsp = currentPsp_;
    // FFh marks an entry as unused. Open files are tracked in files_ by owner, not in this table.
    std::memset(prefix.HandleTable, 0xFF, sizeof prefix.HandleTable);
    prefix.Environment = envSegment;
    prefix.HandleCount = sizeof prefix.HandleTable;
    prefix.DosCall[0] = 0xCD;
    prefix.DosCall[1] = 0x21;
    prefix.DosCall[2] = 0xCB;
    // Copies the count byte, the text and the closing 0Dh: a tail of 5 characters is 7 bytes. The
    // field's size is the upper limit, since the tail may come from any caller.
    std::memcpy(prefix.CommandTail, tail, std::min<size_t>(tail[0] + 2u, sizeof prefix.CommandTail));

    auto context = std::make_unique<ProgramContext>();
    ProgramContext& ctx = *context;
    ctx.level = static_cast<int>(contexts_.size());
    ctx.name = launch.name;
    ctx.psp = psp;
    ctx.environment = envSegment;
    ctx.usesKeyReader = launch.usesKeyReader;
    // The heap starts at the first whole paragraph after the prefix, image and stack, and gets its
    // maximum or whatever the block has left, whichever is smaller. In the example above it begins
    // 110 paragraphs after the PSP.
    const uint32_t heapOrigin = (psp + static_cast<uint32_t>(Paragraphs(fixedBytes))) * 16u;
    const uint32_t blockEnd = static_cast<uint32_t>(top) * 16u;
    ctx.heap.init(heapOrigin, std::min<uint32_t>(std::max(launch.heapMaxBytes, launch.heapMinBytes),
                                                 blockEnd > heapOrigin ? blockEnd - heapOrigin : 0));

    const uint16_t parentPsp = currentPsp_;
    const bool parentFlag = m.interruptFlag();
    contexts_.push_back(std::move(context));
    currentPsp_ = psp;
    // Kept as an index and not as a reference: children add their own records while this program
    // runs, and the vector may move. An exception passing through leaves the record at -1, as
    // still running.
    const size_t record = programs_.size();
    programs_.push_back({launch.name, -1, static_cast<double>(m.now()) / kNanosPerSecond, -1});

    // Whatever way the run ends (even a host stop passing through), the
    // parent's state comes back.
    struct Restore {
        Dos& dos;
        uint16_t parentPsp;
        uint16_t psp;
        uint16_t env;
        ~Restore() {
            // The files go first, while the PSP still names their owner; once its memory is free,
            // a later program may get the same segment as its PSP.
            dos.closeFilesOf(psp);
            dos.release(psp);
            dos.release(env);
            dos.contexts_.pop_back();
            dos.currentPsp_ = parentPsp;
        }
    } restore{*this, parentPsp, psp, envSegment};

    // A program starts with interrupts on. The parent's setting was read before the context was
    // pushed and is put back once the body returns.
    m.setInterruptFlag(true);
    exitCode = RunProgramBody(ctx, launch.main, kBreakHandlers[ctx.level]);
    m.setInterruptFlag(parentFlag);

    programs_[record].exit_code = exitCode;
    programs_[record].end_s = static_cast<double>(m.now()) / kNanosPerSecond;
    // This program's context is still on the stack until Restore runs, so the parent is the one
    // below the top. The mask leaves AH at 0, the code for a normal end, and only the low byte of
    // the exit code is passed on.
    if (contexts_.size() >= 2)
        contexts_[contexts_.size() - 2]->childReturn = static_cast<uint16_t>(exitCode & 0xFF);
    return 0;
}

}  // namespace frost
