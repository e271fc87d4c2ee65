// The EMS manager on INT 67h: status codes, the page frame as a window onto
// logical pages, save and restore, reallocation; and no manager at all.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "tests/blaster/blaster_support.h"

using namespace frosttest;

namespace {

Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r;
    r.AX = ax;
    r.BX = bx;
    r.DX = dx;
    Intr(0x67, r);
    return r;
}

// Where the frame holds copies (FROST_EMS_COPIES, the WebAssembly form), a
// page shown at two frame pages takes the writes through the other at the
// next call of the manager; with host mappings it is one memory at once and
// no call is needed. Any call does: here the manager's status.
#if FROST_EMS_COPIES
constexpr bool kFrameHoldsCopies = true;
#else
constexpr bool kFrameHoldsCopies = false;
#endif
void InStep() {
    if (kFrameHoldsCopies) Call(0x4000);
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

constexpr uint32_t kPage = 16384;

uint8_t* Frame(int physical = 0) {
    return FarPtr(0xE000, 0) + physical * kPage;
}

// Writes a pattern of its own into every byte of logical pages 0..pages-1.
void FillPages(uint16_t h, uint16_t pages, uint8_t seed) {
    for (uint16_t page = 0; page < pages; ++page) {
        EmsMap(h, page, 0);
        for (uint32_t i = 0; i < kPage; ++i) Frame()[i] = static_cast<uint8_t>(i * 7 + page * 31 + seed);
    }
}

// Whether the frame page shows logical page `page` as FillPages wrote it.
bool ShowsPattern(int physical, uint16_t page, uint8_t seed) {
    for (uint32_t i = 0; i < kPage; ++i)
        if (Frame(physical)[i] != static_cast<uint8_t>(i * 7 + page * 31 + seed)) return false;
    return true;
}

// Pages that were never written are read-only to the host's kernel as well:
// a DOS read straight into the frame, across three frame pages in one call,
// still lands there, and each page keeps it when it leaves the frame.
TEST(EmsManager, AFileReadStraightIntoTheFrameLandsInItsPages) {
    Scratch dir;
    std::vector<uint8_t> bytes(3 * kPage);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 14) + 5);
    {
        std::ofstream out(dir.path() / "DATA.BIN", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(frost::RunOnPc(
                  [&bytes] {
                      const uint16_t h = EmsAllocate(4);
                      ASSERT_EQ(EmsStatus, 0);
                      for (uint16_t p = 0; p < 3; ++p) EmsMap(h, p, static_cast<uint8_t>(p));
                      FileRec f;
                      Assign(f, "DATA.BIN");
                      Reset(f, 1);
                      BlockRead(f, Frame(0), static_cast<uint16_t>(3 * kPage));
                      Close(f);
                      EXPECT_EQ(std::memcmp(Frame(0), bytes.data(), bytes.size()), 0);
                      // Away and back, one page after another, at another place.
                      for (uint8_t p = 0; p < 3; ++p) EmsMap(h, 3, p);
                      for (uint16_t l = 0; l < 3; ++l) {
                          EmsMap(h, l, 3);
                          EXPECT_EQ(std::memcmp(Frame(3), bytes.data() + l * kPage, kPage), 0) << l;
                      }
                  },
                  400000, Config("", dir.path())),
              0);
}

// The manager's watch on writes to the frame leaves every other fault as it
// was: a stray write still ends the process.
TEST(EmsManagerDeathTest, AFaultOutsideTheFrameStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(frost::RunOnPc(
                     [] {
                         const uint16_t h = EmsAllocate(1);
                         EmsMap(h, 0, 0);
                         *static_cast<volatile uint8_t*>(Frame(0)) = 1;  // a frame write passes
                         volatile uint8_t* nowhere = nullptr;
                         *nowhere = 1;
                     },
                     400000),
                 "");
}

// A write through the frame stays in its logical page however the page
// leaves the frame afterwards; pages handed back and taken again (the last
// freed is the first handed out) still hold what was written.
struct LeaveCase {
    const char* name;
    bool saveFirst;  // the map is saved while physical 0 shows page 1
    void (*leave)(uint16_t h);
    // The handle that owns the written page afterwards.
    uint16_t (*after)(uint16_t h);
};

const LeaveCase kLeaveCases[] = {
    {"remapped", false, [](uint16_t h) { EmsMap(h, 1, 0); }, [](uint16_t h) { return h; }},
    {"unmapped", false, [](uint16_t h) { EmsMap(h, 0xFFFF, 0); }, [](uint16_t h) { return h; }},
    {"restored away", true, [](uint16_t h) { EmsRestoreMap(h); }, [](uint16_t h) { return h; }},
    {"shrunk and grown", true,
     [](uint16_t h) {
         EXPECT_EQ(EmsReallocate(h, 2), 2);
         EXPECT_EQ(EmsReallocate(h, 4), 4);
     },
     [](uint16_t h) { return h; }},
    {"freed and allocated again", false, [](uint16_t h) { EmsFree(h); },
     [](uint16_t) {
         const uint16_t again = EmsAllocate(4);
         EXPECT_EQ(EmsStatus, 0);
         return again;
     }},
};

TEST(EmsManager, WritesThroughTheFrameStayInTheirPage) {
    for (const LeaveCase& c : kLeaveCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunWith("",
                          [&c] {
                              const uint16_t h = EmsAllocate(4);
                              ASSERT_EQ(EmsStatus, 0);
                              FillPages(h, 4, 3);
                              EmsMap(h, 1, 0);
                              if (c.saveFirst) EmsSaveMap(h);
                              EmsMap(h, 2, 0);
                              Frame(0)[0] = 0xA5;
                              Frame(0)[kPage - 1] = 0x5A;
                              c.leave(h);
                              ASSERT_EQ(EmsStatus, 0);
                              const uint16_t owner = c.after(h);
                              EmsMap(owner, 2, 3);
                              ASSERT_EQ(EmsStatus, 0);
                              EXPECT_EQ(Frame(3)[0], 0xA5);
                              EXPECT_EQ(Frame(3)[kPage - 1], 0x5A);
                              EXPECT_EQ(Frame(3)[1], static_cast<uint8_t>(7 + 2 * 31 + 3));
                              EmsMap(owner, 1, 2);
                              EXPECT_TRUE(ShowsPattern(2, 1, 3));
                          }),
                  0);
    }
}

// One logical page at several physical pages at once is one memory: a write
// through any of them shows through all, also while the page comes and goes
// at the others, and it is kept when the page leaves the frame.
TEST(EmsManager, APageShownTwiceIsOneMemory) {
    ASSERT_EQ(RunWith("",
                      [] {
                          const uint16_t h = EmsAllocate(3);
                          FillPages(h, 3, 9);
                          EmsMap(h, 1, 0);
                          Frame(0)[100] = 0x11;  // written while only physical 0 shows it
                          EmsMap(h, 1, 2);
                          EXPECT_EQ(Frame(2)[100], 0x11);
                          EXPECT_TRUE(std::memcmp(Frame(0), Frame(2), kPage) == 0);
                          Frame(2)[200] = 0x22;
                          InStep();
                          EXPECT_EQ(Frame(0)[200], 0x22);
                          EmsMap(h, 1, 3);  // and a third time
                          Frame(3)[300] = 0x33;
                          InStep();
                          EXPECT_EQ(Frame(0)[300], 0x33);
                          EXPECT_EQ(Frame(2)[300], 0x33);
                          // Physical 0 takes another page; 2 and 3 still share page 1.
                          EmsMap(h, 0, 0);
                          EXPECT_TRUE(ShowsPattern(0, 0, 9));
                          Frame(3)[400] = 0x44;
                          InStep();
                          EXPECT_EQ(Frame(2)[400], 0x44);
                          // Physical 2 leaves; 3 alone goes on showing page 1.
                          EmsMap(h, 2, 2);
                          EXPECT_TRUE(ShowsPattern(2, 2, 9));
                          Frame(3)[500] = 0x55;
                          EmsMap(h, 0xFFFF, 3);
                          for (uint32_t i = 0; i < kPage; i += 512) EXPECT_EQ(Frame(3)[i], 0) << i;
                          // Everything written is in page 1, wherever it shows next.
                          EmsMap(h, 1, 1);
                          for (auto [at, value] :
                               {std::pair{100, 0x11}, {200, 0x22}, {300, 0x33}, {400, 0x44}, {500, 0x55}})
                              EXPECT_EQ(Frame(1)[at], value) << at;
                          EXPECT_EQ(Frame(1)[600], static_cast<uint8_t>(600 * 7 + 31 + 9));
                          // The other pages were not touched by any of it.
                          EmsMap(h, 0, 1);
                          EXPECT_TRUE(ShowsPattern(1, 0, 9));
                          EmsMap(h, 2, 1);
                          EXPECT_TRUE(ShowsPattern(1, 2, 9));
                      }),
              0);
}

// An unmapped physical page reads zeros; what is written there while it is
// unmapped belongs to no logical page and is gone at the next mapping.
TEST(EmsManager, AnUnmappedPageHoldsNoLogicalPage) {
    ASSERT_EQ(RunWith("",
                      [] {
                          const uint16_t h = EmsAllocate(2);
                          FillPages(h, 2, 1);
                          for (bool shownTwice : {false, true}) {
                              SCOPED_TRACE(shownTwice ? "shown twice" : "shown once");
                              EmsMap(h, 0, 1);
                              if (shownTwice) EmsMap(h, 0, 2);
                              EmsMap(h, 0xFFFF, 1);
                              for (uint32_t i = 0; i < kPage; i += 64) ASSERT_EQ(Frame(1)[i], 0) << i;
                              Frame(1)[7] = 0x77;
                              EmsMap(h, 0xFFFF, 1);  // unmapping it again changes nothing
                              EXPECT_EQ(Frame(1)[7], 0x77);
                              EmsMap(h, 1, 1);
                              EXPECT_TRUE(ShowsPattern(1, 1, 1));
                              EmsMap(h, 0, 1);
                              EXPECT_TRUE(ShowsPattern(1, 0, 1));
                              EmsMap(h, 0xFFFF, 1);
                              EmsMap(h, 0xFFFF, 2);
                          }
                      }),
              0);
}

// A long random run of mapping, unmapping, writing, saving and restoring,
// and now and then a DOS file read into the frame at a random place and of
// a random length (across physical pages too), checked after every step
// against a plain model of the pages: the frame always shows exactly what
// the model says.
TEST(EmsManager, TheFrameAgreesWithAModelOfThePages) {
    Scratch dir;
    std::vector<uint8_t> fileBytes(65536);
    {
        std::mt19937 fill(99);
        for (uint8_t& b : fileBytes) b = static_cast<uint8_t>(fill());
        std::ofstream out(dir.path() / "RANDOM.BIN", std::ios::binary);
        out.write(reinterpret_cast<const char*>(fileBytes.data()),
                  static_cast<std::streamsize>(fileBytes.size()));
    }
    ASSERT_EQ(
        frost::RunOnPc(
            [&fileBytes] {
                struct Shown {
                    int handle = -1;  // index into handles, -1: nothing
                    int logical = -1;
                    bool operator==(const Shown&) const = default;
                };
                const std::array<uint16_t, 2> pageCounts = {5, 3};
                std::array<uint16_t, 2> handles{};
                std::vector<std::vector<uint8_t>> pages[2];
                for (int k = 0; k < 2; ++k) {
                    handles[k] = EmsAllocate(pageCounts[k]);
                    ASSERT_EQ(EmsStatus, 0);
                    FillPages(handles[k], pageCounts[k], static_cast<uint8_t>(50 * k));
                    for (uint16_t l = 0; l < pageCounts[k]; ++l) {
                        std::vector<uint8_t> page(kPage);
                        for (uint32_t i = 0; i < kPage; ++i)
                            page[i] = static_cast<uint8_t>(i * 7 + l * 31 + 50 * k);
                        pages[k].push_back(page);
                    }
                }
                std::array<Shown, 4> shown{};
                shown[0] = {1, pageCounts[1] - 1};          // where FillPages left physical 0
                std::array<std::vector<uint8_t>, 4> loose;  // unmapped physical pages
                for (auto& l : loose) l.assign(kPage, 0);
                std::array<Shown, 4> saved{};
                bool isSaved = false;

                std::mt19937 random(1234);
                auto pick = [&random](int n) {
                    return static_cast<int>(random() % static_cast<uint32_t>(n));
                };
                std::mt19937 reads(4321);  // the file reads' own choices
                FileRec file;
                Assign(file, "RANDOM.BIN");
                Reset(file, 1);
                auto bytesAt = [&](int p) -> uint8_t* {
                    const Shown& s = shown[static_cast<size_t>(p)];
                    return s.handle < 0 ? loose[static_cast<size_t>(p)].data()
                                        : pages[s.handle][static_cast<size_t>(s.logical)].data();
                };
                auto show = [&](int p, Shown s) {
                    if (s == shown[static_cast<size_t>(p)]) return;
                    if (s.handle < 0) loose[static_cast<size_t>(p)].assign(kPage, 0);
                    shown[static_cast<size_t>(p)] = s;
                };
                for (int step = 0; step < 3000; ++step) {
                    const int what = pick(20);
                    const int p = pick(4);
                    if (what < 8) {
                        const int k = pick(2);
                        const int l = pick(pageCounts[static_cast<size_t>(k)]);
                        EmsMap(handles[static_cast<size_t>(k)], static_cast<uint16_t>(l),
                               static_cast<uint8_t>(p));
                        show(p, {k, l});
                    } else if (what < 10) {
                        EmsMap(handles[0], 0xFFFF, static_cast<uint8_t>(p));
                        show(p, {});
                    } else if (what < 18) {
                        const uint32_t at = static_cast<uint32_t>(pick(kPage));
                        const auto value = static_cast<uint8_t>(random());
                        Frame(p)[at] = value;
                        bytesAt(p)[at] = value;
                        InStep();
                    } else if (what == 18 && !isSaved) {
                        EmsSaveMap(handles[1]);
                        saved = shown;
                        isSaved = true;
                    } else if (what == 19 && isSaved) {
                        EmsRestoreMap(handles[1]);
                        for (int q = 0; q < 4; ++q) show(q, saved[static_cast<size_t>(q)]);
                        isSaved = false;
                    }
                    if (step % 37 == 36) {
                        const uint32_t at = reads() % (4 * kPage);
                        uint32_t length = 1 + reads() % std::min<uint32_t>(3 * kPage, 4 * kPage - at);
                        const uint32_t from = reads() % (65536 - length);
                        // Copies tell a write only by a changed byte: one read that
                        // writes two frame pages showing one logical page would
                        // make a byte rewritten with its old value through the
                        // second lose to the first's. Such a read ends before it
                        // reaches the second.
                        for (int q = static_cast<int>(at / kPage) + 1; kFrameHoldsCopies && q < 4; ++q) {
                            bool again = false;
                            for (int r = static_cast<int>(at / kPage); r < q; ++r)
                                again =
                                    again || (shown[static_cast<size_t>(q)].handle >= 0 &&
                                              shown[static_cast<size_t>(q)] == shown[static_cast<size_t>(r)]);
                            if (again)
                                length = std::min<uint32_t>(length, static_cast<uint32_t>(q) * kPage - at);
                        }
                        Seek(file, static_cast<int32_t>(from));
                        BlockRead(file, Frame(0) + at, static_cast<uint16_t>(length));
                        InStep();
                        for (uint32_t i = 0; i < length; ++i)
                            bytesAt(static_cast<int>((at + i) / kPage))[(at + i) % kPage] =
                                fileBytes[from + i];
                    }
                    ASSERT_EQ(EmsStatus, 0) << "step " << step;
                    for (int q = 0; q < 4; ++q)
                        ASSERT_EQ(std::memcmp(Frame(q), bytesAt(q), kPage), 0)
                            << "step " << step << ", physical page " << q;
                }
                Close(file);
            },
            400000, Config("", dir.path())),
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
