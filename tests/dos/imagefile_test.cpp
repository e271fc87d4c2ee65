// Image files: what EXEC accepts and what it refuses.
#include <gtest/gtest.h>

#include <string_view>

#include "dos/programs.h"

namespace frost {
namespace {

TEST(ImageFile, Crc32HasTheIeeeCheckValue) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
}

}  // namespace
}  // namespace frost
