// The program library and its image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "dos/programs.h"

namespace frost {
namespace {

// Checks the image file format from both directions: ImageFileBytes turns a linked program into
// bytes, and CheckImageFile turns bytes and a file name back into the program, or null. The files
// the build wrote must equal those bytes. ProgramIdentity and Crc32, whose results are stored in
// the file, are tested on their own as well.
TEST(ImageFile, Crc32HasTheIeeeCheckValue) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
    // With no input the initial and the final inversion cancel out, which leaves 0.
    EXPECT_EQ(Crc32({}), 0u);
}

TEST(ImageFile, TheBuildWroteWhatExecChecksForEachProgramItLinks) {
    const auto& programs = BuiltInPrograms();
    // Keeps the loop below from passing on an empty library.
    ASSERT_GE(programs.size(), 3u);
    std::set<uint64_t> identities;
    for (const BuiltInProgram& program : programs) {
        SCOPED_TRACE(program.fileName);
        EXPECT_TRUE(identities.insert(program.identity).second) << "two programs share an identity";
        std::ifstream in(std::filesystem::path(FROST_IMAGE_DIR) / program.fileName, std::ios::binary);
        // The listed name may be in upper case, which a case-sensitive file system would not
        // match, so the lower-case spelling is tried next. If that fails too, the string read
        // below is empty and the comparison stops the test.
        if (!in) {  // the build writes lower-case names
            std::string lower = program.fileName;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            in.open(std::filesystem::path(FROST_IMAGE_DIR) / lower, std::ios::binary);
        }
        const std::string file{std::istreambuf_iterator<char>(in), {}};
        const auto bytes = ImageFileBytes(program);
        ASSERT_EQ(file, std::string(bytes.begin(), bytes.end()));
        // Compares addresses: the result must be this very entry of the library, not an equal
        // copy.
        EXPECT_EQ(CheckImageFile(bytes, program.fileName), &program);
    }
}

TEST(ImageFile, TheLayoutIsTheDocumentedOne) {
    const BuiltInProgram* program = FindBuiltInProgram("dostest.001");
    ASSERT_NE(program, nullptr);
    const auto bytes = ImageFileBytes(*program);
    // Reads a number stored low byte first: the bytes 30 00 at offset 10 give 30h = 48.
    const auto little = [&](size_t at, int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i)
            v |= static_cast<uint64_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
        return v;
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "FROSTPGM");
    EXPECT_EQ(little(8, 2), 1u);
    EXPECT_EQ(little(10, 2), 48u);
    EXPECT_EQ(little(12, 4), program->image->ImageBytes);
    // The name field is 16 bytes, here 11 characters and 5 zeros. The expected string needs its
    // explicit length, or it would end at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[16]), 16),
              std::string("DOSTEST.001\0\0\0\0\0", 16));
    EXPECT_EQ(little(32, 8), program->identity);
    EXPECT_EQ(little(40, 4), 0u);
    // The check value covers the 44 bytes before it and so not itself.
    EXPECT_EQ(little(44, 4), Crc32(std::span(bytes).first(44)));
}

TEST(ImageFile, TheIdentityFollowsTheNameAndEveryFieldOfTheRecord) {
    const ProgramImage base = {"child", nullptr, 4096, 2048, 0, 100000, true};
    const uint64_t identity = ProgramIdentity("DOSTEST.001", base);
    EXPECT_EQ(ProgramIdentity("dostest.001", base), identity) << "DOS names have no case";
    EXPECT_NE(ProgramIdentity("DOSTEST.002", base), identity);
    // Each copy differs from the base in one field, so a field left out of the identity shows up
    // as a duplicate.
    ProgramImage changed[6] = {base, base, base, base, base, base};
    changed[0].Name = "child2";
    changed[1].ImageBytes++;
    changed[2].StackBytes++;
    changed[3].HeapMinBytes++;
    changed[4].HeapMaxBytes++;
    changed[5].UsesKeyReader = false;
    // Starts with the base's identity, so each changed record must differ from the base and from
    // the other changes.
    std::set<uint64_t> seen = {identity};
    for (const ProgramImage& image : changed)
        EXPECT_TRUE(seen.insert(ProgramIdentity("DOSTEST.001", image)).second) << image.Name;
}

TEST(ImageFile, NoProgramAnswersToANameItWasNotBuiltUnder) {
    const BuiltInProgram* program = FindBuiltInProgram("DOSTEST.002");
    ASSERT_NE(program, nullptr);
    const auto bytes = ImageFileBytes(*program);
    EXPECT_EQ(CheckImageFile(bytes, "dostest.002"), program);
    // The bytes are valid; the name alone decides here. A name with one character too many or an
    // empty one must fail as well, so a match on a prefix would not do.
    EXPECT_EQ(CheckImageFile(bytes, "dostest.001"), nullptr);
    EXPECT_EQ(CheckImageFile(bytes, "dostest.0021"), nullptr);
    EXPECT_EQ(CheckImageFile(bytes, ""), nullptr);
    EXPECT_EQ(FindBuiltInProgram("frostmix.009"), nullptr);
}

}  // namespace
}  // namespace frost
