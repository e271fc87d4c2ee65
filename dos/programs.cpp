/*
 * Keeps the table of built-in programs and converts between its entries and the 48-byte records
 * that stand for them on disk. Registration stores each program's identity hash and a copy of its
 * writable globals. ImageFileBytes writes a record from such an entry; CheckImageFile takes one
 * apart again and yields an entry only if every field agrees. FreshProgramData later copies the
 * saved globals back, so it depends on registration having run before the program changed them.
 */
#include "dos/programs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dos/dos.h"

namespace frost {

namespace {

// Built on the first call, so registrations during static initialisation work whatever order the
// source files are initialised in. A deque leaves existing elements in place when it grows at the
// end, so pointers to entries stay valid as more are added.
std::deque<BuiltInProgram>& Library() {
    static std::deque<BuiltInProgram> programs;
    return programs;
}

constexpr char kMagic[8] = {'F', 'R', 'O', 'S', 'T', 'P', 'G', 'M'};
constexpr size_t kNameOffset = 16;
constexpr size_t kIdentityOffset = 32;
constexpr size_t kCheckedBytes = 44;

// Lowest byte first, independent of the host's byte order: 48 in two bytes becomes 30h 00h.
void PutLittle(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittle(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

// The copies go byte by byte: a sanitizer that pads globals may leave
// padding inside the section that a library copy would refuse to touch.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
void CopyBytes(uint8_t* to, const uint8_t* from, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

}  // namespace

uint64_t ProgramIdentity(std::string_view fileName, const ProgramImage& image) {
    std::string text = "frostmix program image\n";
    text += FROST_VERSION;
    text += '\n';
    text += Upper(std::string(fileName));
    // The line breaks keep neighbouring fields apart: without them 1 then 23 would hash the same
    // as 12 then 3.
    text += '\n';
    text += image.Name ? image.Name : "";
    text += '\n';
    for (const uint32_t number : {image.ImageBytes, image.StackBytes, image.HeapMinBytes, image.HeapMaxBytes,
                                  static_cast<uint32_t>(image.UsesKeyReader)}) {
        text += std::to_string(number);
        text += '\n';
    }
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        // The subtraction makes a mask from the low bit, all ones or zero, so the polynomial is
        // applied only when a 1 is shifted out: 2 becomes 1, and 1 becomes EDB88320h.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool AddBuiltInProgram(const char* fileName, const ProgramImage& image, uint8_t* dataBegin,
                       uint8_t* dataEnd) {
    BuiltInProgram& program = Library().emplace_back();
    program.fileName = Upper(std::string(fileName));
    // Only the address is kept, so the record must live as long as the library.
    program.image = &image;
    program.identity = ProgramIdentity(program.fileName, image);
    program.dataBegin = dataBegin;
    program.dataEnd = dataEnd;
    // Without a data range firstData stays empty, which FreshProgramData takes as nothing to
    // restore.
    if (dataBegin && dataEnd > dataBegin) {
        program.firstData.resize(static_cast<size_t>(dataEnd - dataBegin));
        CopyBytes(program.firstData.data(), dataBegin, program.firstData.size());
    }
    return true;
}

const std::deque<BuiltInProgram>& BuiltInPrograms() {
    return Library();
}

BuiltInProgram* FindBuiltInProgram(std::string_view fileName) {
    const std::string wanted = Upper(std::string(fileName));
    for (BuiltInProgram& program : Library())
        if (program.fileName == wanted) return &program;
    return nullptr;
}

std::array<uint8_t, kImageFileBytes> ImageFileBytes(const BuiltInProgram& program) {
    std::array<uint8_t, kImageFileBytes> bytes{};
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    PutLittle(&bytes[8], kImageFileVersion, 2);
    PutLittle(&bytes[10], kImageFileBytes, 2);
    PutLittle(&bytes[12], program.image->ImageBytes, 4);
    std::memcpy(&bytes[kNameOffset], program.fileName.data(),
                std::min(program.fileName.size(), kImageNameBytes));
    PutLittle(&bytes[kIdentityOffset], program.identity, 8);
    // Must come last, since it covers all the fields written above.
    PutLittle(&bytes[kCheckedBytes], Crc32(std::span(bytes).first(kCheckedBytes)), 4);
    return bytes;
}

BuiltInProgram* CheckImageFile(std::span<const uint8_t> bytes, std::string_view fileName) {
    // Comes first because the fixed offsets below reach up to byte 47.
    if (bytes.size() != kImageFileBytes) return nullptr;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return nullptr;
    if (GetLittle(&bytes[8], 2) != kImageFileVersion || GetLittle(&bytes[10], 2) != kImageFileBytes)
        return nullptr;
    if (GetLittle(&bytes[kCheckedBytes], 4) != Crc32(bytes.first(kCheckedBytes))) return nullptr;
    const auto* name = reinterpret_cast<const char*>(&bytes[kNameOffset]);
    // A name of exactly 16 characters fills the field and has no NUL, hence the bounded length.
    const std::string inFile(name, strnlen(name, kImageNameBytes));
    if (inFile != Upper(std::string(fileName))) return nullptr;
    const uint64_t identity = GetLittle(&bytes[kIdentityOffset], 8);
    for (BuiltInProgram& program : Library()) {
        if (program.identity != identity || program.fileName != inFile) continue;
        if (GetLittle(&bytes[12], 4) != program.image->ImageBytes) return nullptr;
        return &program;
    }
    return nullptr;
}

void FreshProgramData(BuiltInProgram& program) {
    // With a run under way, as in a nested EXEC of the same program, the copy would wipe the
    // globals the outer run still uses.
    if (program.running > 0 || program.firstData.empty()) return;
    CopyBytes(program.dataBegin, program.firstData.data(), program.firstData.size());
}

}  // namespace frost
