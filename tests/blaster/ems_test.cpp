// The EMS manager on INT 67h: status codes, the page frame as a window onto
// logical pages, save and restore, reallocation; and no manager at all.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/blaster/blaster_support.h"

using namespace blastertest;

namespace {

Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r;
    r.AX = ax;
    r.BX = bx;
    r.DX = dx;
    Intr(0x67, r);
    return r;
}

TEST(EmsManager, StatusCodes) {
    ASSERT_EQ(RunWith("",
                      [] {
                          EXPECT_EQ(Call(0x4100).AH(), 0x00);
                          EXPECT_EQ(Call(0x4100).BX, 0xE000);
                          EXPECT_EQ(Call(0x4300, 0).AH(), 0x89);    // zero pages
                          EXPECT_EQ(Call(0x4300, 257).AH(), 0x87);  // more than exist (256)
                          const Registers a = Call(0x4300, 200);
                          ASSERT_EQ(a.AH(), 0x00);
                          EXPECT_EQ(Call(0x4300, 57).AH(), 0x88);  // more than are free
                          const uint16_t h = a.DX;
                          EXPECT_EQ(Call(0x4400, 0, 77).AH(), 0x83);      // no such handle
                          EXPECT_EQ(Call(0x4404, 0, h).AH(), 0x8B);       // physical page 4
                          EXPECT_EQ(Call(0x4400, 200, h).AH(), 0x8A);     // logical page past the end
                          EXPECT_EQ(Call(0x4400, 0xFFFF, h).AH(), 0x00);  // unmapping is allowed
                          EXPECT_EQ(Call(0x4800, 0, h).AH(), 0x8E);       // nothing saved
                          EXPECT_EQ(Call(0x4700, 0, h).AH(), 0x00);
                          EXPECT_EQ(Call(0x4700, 0, h).AH(), 0x8D);  // already saved
                          EXPECT_EQ(Call(0x4500, 0, h).AH(), 0x86);  // saved map still held
                          EXPECT_EQ(Call(0x4800, 0, h).AH(), 0x00);
                          EXPECT_EQ(Call(0x5100, 300, h).AH(), 0x87);
                          EXPECT_EQ(Call(0x5100, 257 - 1, h).AH(), 0x00);  // all 256
                          EXPECT_EQ(Call(0x5100, 0, h).AH(), 0x00);        // zero pages allowed
                          EXPECT_EQ(Call(0x5100, 0, h).BX, 0);
                          EXPECT_EQ(Call(0x4500, 0, h).AH(), 0x00);
                          EXPECT_EQ(Call(0x4500, 0, h).AH(), 0x83);  // gone
                          EXPECT_EQ(Call(0x6000).AH(), 0x84);        // not a function here
                          EXPECT_EQ(Ems().allocatedPages(), 0u);
                      }),
              0);
}

TEST(EmsManager, TheFrameShowsTheMappedPagesContiguously) {
    ASSERT_EQ(RunWith("",
                      [] {
                          EmsFrame = EmsPageFrame();
                          const uint16_t h = EmsAllocate(6);
                          ASSERT_EQ(EmsStatus, 0);
                          uint8_t* frame = FarPtr(EmsFrame, 0);
                          // Fill logical pages 0..5 through physical page 0, one at a time.
                          for (uint16_t page = 0; page < 6; ++page) {
                              EmsMap(h, page, 0);
                              std::memset(frame, 0x10 + page, 16384);
                          }
                          // Logical 2..5 at physical 0..3: one 64 KB window.
                          for (uint8_t p = 0; p < 4; ++p) EmsMap(h, static_cast<uint16_t>(2 + p), p);
                          for (int p = 0; p < 4; ++p) {
                              EXPECT_EQ(frame[p * 16384], 0x12 + p);
                              EXPECT_EQ(frame[p * 16384 + 16383], 0x12 + p);
                          }
                          // A write through the frame lands in the logical page.
                          frame[3 * 16384 + 5] = 0xEE;
                          EmsMap(h, 5, 1);
                          EXPECT_EQ(frame[16384 + 5], 0xEE);
                          // Save, remap, restore.
                          EmsSaveMap(h);
                          EmsMap(h, 0, 0);
                          EXPECT_EQ(frame[0], 0x10);
                          EmsRestoreMap(h);
                          EXPECT_EQ(EmsStatus, 0);
                          EXPECT_EQ(frame[0], 0x12);
                          // Shrinking drops the pages from the frame.
                          EXPECT_EQ(EmsReallocate(h, 2), 2);
                          EXPECT_EQ(Ems().handlePages(h), 2);
                          EXPECT_EQ(Ems().mappedLogical(0), -1);
                          EmsMap(h, 3, 0);
                          EXPECT_EQ(EmsStatus, 0x8A);
                          EXPECT_EQ(EmsReallocate(h, 4), 4);
                          EmsFree(h);
                          EXPECT_EQ(EmsStatus, 0);
                          EXPECT_EQ(Ems().openHandles(), 0);
                      }),
              0);
}

TEST(EmsManager, WithoutExpandedMemoryEveryCallAnswers84h) {
    ASSERT_EQ(RunWith(
                  "",
                  [] {
                      for (uint16_t ax : {0x4000, 0x4100, 0x4300, 0x4400, 0x4500, 0x4700, 0x4800, 0x5100}) {
                          EXPECT_EQ(Call(ax, 1, 1).AH(), 0x84) << std::hex << ax;
                      }
                      EXPECT_FALSE(Ems().installed());
                  },
                  0),
              0);
}

TEST(EmsManager, SizeFollowsTheConfiguration) {
    ASSERT_EQ(RunWith(
                  "",
                  [] {
                      const Registers r = Call(0x4200);
                      EXPECT_EQ(r.DX, 64);
                      EXPECT_EQ(r.BX, 64);
                  },
                  1024),
              0);
}

}  // namespace
