// The run time: exit chain, Halt, run-time errors, heap, files, environment,
// vectors and Ctrl-Break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dos/api.h"
#include "dos/dos.h"
#include "helpers.h"

namespace frost {
namespace {

using test::DosDirectory;
using test::RunProgram;
using test::Settle;
using test::Type;

// ---------------------------------------------------------------------------
// Exit chain and Halt
// ---------------------------------------------------------------------------

std::vector<std::string> Log;
// Each variable keeps the exit procedure that was in the slot when its own procedure was
// installed; together they form the links of the chain.
ExitProcedure SavedA = nullptr;
ExitProcedure SavedB = nullptr;
ExitProcedure SavedC = nullptr;

// Writes one entry as who:exit code/error code. Halt(7) gives "C:7/0", since no error occurred,
// while RunError(100) gives "C:100/100".
void LogCodes(const char* who) {
    Log.push_back(std::string(who) + ":" + std::to_string(ExitCode()) + "/" + std::to_string(ErrorCode()));
}
// The slot is empty while an exit procedure runs, so it has to put its predecessor back; without
// that the chain would end here.
void ExitA() {
    LogCodes("A");
    SetExitProc(SavedA);
}
void ExitB() {
    LogCodes("B");
    SetExitProc(SavedB);
}
void ExitC() {
    LogCodes("C");
    SetExitProc(SavedC);
}
// The slot must be read before it is overwritten. After the three steps SavedC holds ExitB, SavedB
// holds ExitA and SavedA holds what was there at the start, so the run order is C, B, A.
void InstallChain() {
    SavedA = GetExitProc();
    SetExitProc(&ExitA);
    SavedB = GetExitProc();
    SetExitProc(&ExitB);
    SavedC = GetExitProc();
    SetExitProc(&ExitC);
}

TEST(ExitChain, RunsTheLastInstalledFirstAfterANormalEnd) {
    Log.clear();
    EXPECT_EQ(RunOnPc([] { InstallChain(); }), 0);
    EXPECT_EQ(Log, (std::vector<std::string>{"C:0/0", "B:0/0", "A:0/0"}));
}

// A procedure that installs the next one while the chain runs.
void Later() {
    Log.push_back("later");
}
void InstallsLater() {
    Log.push_back("first");
    SetExitProc(&Later);
}
// The next procedure has to be installed before Halt, because Halt doesn't return.
void HaltsAgain() {
    Log.push_back("halts");
    SetExitProc(&Later);
    Halt(9);
}

// Leaves the slot alone: the chain cleared it before the call.
void Once() {
    Log.push_back("once");
    // A slot that wasn't cleared would call this procedure endlessly; the sixth call stops the run
    // so that the test fails instead of hanging.
    if (Log.size() > 5) throw StopRun{1, "an exit procedure ran again"};
}

TEST(ExitChain, TheSlotIsClearedBeforeEachCall) {
    Log.clear();
    EXPECT_EQ(RunOnPc([] {
                  SetExitProc(&Once);
                  Halt(4);
              }),
              4);
    EXPECT_EQ(Log, std::vector<std::string>{"once"});
}

TEST(ExitChain, AProcedureInstalledDuringTheChainRunsNext) {
    Log.clear();
    EXPECT_EQ(RunOnPc([] { SetExitProc(&InstallsLater); }), 0);
    EXPECT_EQ(Log, (std::vector<std::string>{"first", "later"}));
}

TEST(ExitChain, HaltInsideAnExitProcedureGoesOnWithTheChain) {
    Log.clear();
    EXPECT_EQ(RunOnPc([] {
                  SetExitProc(&HaltsAgain);
                  // The code of the later Halt wins: 3 starts the chain, then HaltsAgain replaces
                  // it with 9. HaltsAgain isn't entered a second time, as the log shows.
                  Halt(3);
              }),
              9);
    EXPECT_EQ(Log, (std::vector<std::string>{"halts", "later"}));
}

// The Level functions log after each nested call, so an entry starting with "after" would reveal
// that Halt had returned to one of its callers.
void Level3(int code) {
    Halt(static_cast<uint16_t>(code));
    Log.push_back("after halt");
}
void Level2(int code) {
    Level3(code);
    Log.push_back("after level 3");
}
void Level1(int code) {
    Level2(code);
    Log.push_back("after level 2");
}

TEST(ExitChain, HaltFromNestedCallsEndsTheProgramWithItsCode) {
    Log.clear();
    EXPECT_EQ(RunOnPc([] {
                  InstallChain();
                  Level1(7);
                  Log.push_back("after level 1");
              }),
              7);
    EXPECT_EQ(Log, (std::vector<std::string>{"C:7/0", "B:7/0", "A:7/0"}));
}

TEST(ExitChain, RunErrorRunsTheChainThenPrintsTheMessage) {
    Log.clear();
    Pc pc;
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             InstallChain();
                             RunError(100);
                         }),
              100);
    // The exit procedures already see the error in both codes, and the message appears once, not
    // once for each procedure.
    EXPECT_EQ(Log, (std::vector<std::string>{"C:100/100", "B:100/100", "A:100/100"}));
    EXPECT_EQ(pc.dos().consoleText(), "Runtime error 100 at 0000:0000.\r\n");
}

// ---------------------------------------------------------------------------
// Heap
// ---------------------------------------------------------------------------

TEST(Heap, OverflowEndsTheProgramWith203AfterTheExitProcedures) {
    Log.clear();
    Pc pc;
    void* first = nullptr;
    EXPECT_EQ(RunProgram(
                  pc,
                  [&] {
                      InstallChain();
                      first = GetMem(600);
                      Log.push_back("got 600");
                      // The heap holds 1000 bytes and 600 are taken, so 400 remain and this
                      // request fails. It ends the program instead of returning a null pointer.
                      GetMem(600);
                      Log.push_back("got 600 more");
                  },
                  1000),
              203);
    EXPECT_EQ(Log, (std::vector<std::string>{"got 600", "C:203/203", "B:203/203", "A:203/203"}));
    EXPECT_EQ(pc.dos().consoleText(), "Runtime error 203 at 0000:0000.\r\n");
    // The refused request doesn't count towards the peak.
    EXPECT_EQ(pc.dos().heapPeakBytes(), 600u);
    ASSERT_EQ(pc.dos().programs().size(), 1u);
    EXPECT_EQ(pc.dos().programs()[0].exit_code, 203);
}

TEST(Heap, BlocksLieInConventionalMemoryInsideTheProgramsBlock) {
    Pc pc;
    RunProgram(
        pc,
        [&] {
            Registers r;
            // DOS function 62h returns the segment of the running program's PSP in BX; times 16 it
            // is the linear start of the program's memory block.
            r.AX = 0x6200;
            Intr(0x21, r);
            const uint32_t blockStart = r.BX * 16u;
            const uint32_t blockEnd = PollWord(r.BX, 2) * 16u;  // PSP: first segment past the block
            EXPECT_EQ(MemAvail(), 64000u);
            EXPECT_EQ(MaxAvail(), 64000u);
            auto* a = static_cast<uint8_t*>(GetMem(100));
            auto* b = static_cast<uint8_t*>(GetMem(1000));
            const uint32_t la = LinearAddress(a);
            const uint32_t lb = LinearAddress(b);
            // The PSP fills the block's first 256 bytes, so the heap has to start beyond them.
            EXPECT_GT(la, blockStart + 256);
            EXPECT_LE(lb + 1000, blockEnd);
            // A request is rounded up to a multiple of 8: 100 bytes take 104, while 1000 is a
            // multiple already.
            EXPECT_EQ(lb, la + 104);  // 8-byte granules
            EXPECT_EQ(FarPtr(PtrSegment(b), PtrOffset(b)), b);
            EXPECT_EQ(MemAvail(), 64000u - 104 - 1000);
            FreeMem(a, 100);
            // The freed 104 bytes lie before b, apart from the free rest, so the largest block
            // stays at 62896 bytes while the total rises to 63000.
            EXPECT_EQ(MaxAvail(), 64000u - 104 - 1000);
            EXPECT_EQ(MemAvail(), 64000u - 1000);
            EXPECT_EQ(GetMem(50), a);  // first fit reuses the hole
            FreeMem(b, 1000);
        },
        64000);
    // The peak is 104 + 1000 with both blocks in use. The later 50 bytes take 56 of the hole,
    // which makes 1056 and doesn't raise it.
    EXPECT_EQ(pc.dos().heapPeakBytes(), 1104u);
}

TEST(Heap, FreeingWhatWasNotAllocatedIsRunError204) {
    EXPECT_EQ(RunOnPc([] {
                  auto* a = static_cast<uint8_t*>(GetMem(64));
                  // The range is aligned and ends exactly where the block ends (8 + 56 = 64), yet
                  // it is refused because no block was handed out at that address.
                  FreeMem(a + 8, 56);
              }),
              204);
}

TEST(Heap, TheHeapIsBoundedByWhatTheProgramDeclares) {
    EXPECT_EQ(RunOnPc(
                  [] {
                      EXPECT_EQ(MaxAvail(), 4000u);
                      // A request for exactly the declared size succeeds and leaves nothing, so a
                      // single byte more is the overflow.
                      GetMem(4000);
                      GetMem(1);
                  },
                  4000),
              203);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

class Files : public ::testing::Test {
  protected:
    Files() {
        std::string data;
        // Byte i of the file holds i modulo 256, so the values start over at offset 256: offset
        // 289 holds 33. The tests work out expected data from offsets this way.
        for (int i = 0; i < 300; ++i) data += static_cast<char>(i);
        dir.write("data.bin", data);
    }
    DosDirectory dir;
};

TEST_F(Files, ReadsSeeksAndSizesInRecords) {
    Pc pc(dir.config());
    RunProgram(pc, [] {
        FileRec f;
        Assign(f, "DATA.BIN");  // DOS names ignore case
        // Positions and counts are in records of the size given here: 300 bytes make 30 records of
        // 10.
        Reset(f, 10);
        EXPECT_EQ(FileSize(f), 30);
        uint8_t buffer[40] = {};
        BlockRead(f, buffer, 2);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[19], 19);
        EXPECT_EQ(FilePos(f), 2);
        Seek(f, 25);
        // Record 25 starts at byte 250 and four records are 40 bytes, so the buffer ends with byte
        // 289.
        BlockRead(f, buffer, 4);
        EXPECT_EQ(buffer[0], 250);
        EXPECT_EQ(buffer[39], static_cast<uint8_t>(289));
        uint16_t got = 0;
        // With a count argument a short read is no error; the whole records read are reported
        // instead.
        BlockRead(f, buffer, 4, got);  // 10 bytes left: one record
        EXPECT_EQ(got, 1);
        EXPECT_EQ(buffer[0], static_cast<uint8_t>(290));
        // A buffer on the heap is read straight into conventional memory.
        auto* heap = static_cast<uint8_t*>(GetMem(300));
        Seek(f, 0);
        BlockRead(f, heap, 30);
        EXPECT_EQ(heap[299], static_cast<uint8_t>(299));
        Close(f);
        EXPECT_EQ(IOResult(), 0);
    });
}

// DOS moves the pointer wherever it is told, even far past the end (a
// position from the start is 32 bits unsigned); a read there finds nothing.
TEST_F(Files, SeekPastTheEndMovesThePointerAndReadsNothing) {
    // Records are one byte here, so each value is a byte offset: right at the end, one past it,
    // the largest positive one, and two that are 80000000h and FFFFFFFFh when taken as unsigned.
    for (const int32_t record : {300, 301, 0x7FFFFFFF, INT32_MIN, -1}) {
        Pc pc(dir.config());
        int32_t position = 0;
        // The program ends with an error, so the results live outside it; 99 can't be mistaken for
        // a count that was really set to 0.
        uint16_t got = 99;
        EXPECT_EQ(RunProgram(pc,
                             [&] {
                                 FileRec f;
                                 Assign(f, "data.bin");
                                 Reset(f, 1);
                                 Seek(f, record);
                                 position = FilePos(f);
                                 uint8_t buffer[4];
                                 BlockRead(f, buffer, 4, got);
                                 // The same read without a count argument has no way to report the
                                 // shortfall, so it ends the program with 100.
                                 BlockRead(f, buffer, 4);
                             }),
                  100)
            << record;
        EXPECT_EQ(position, record);
        EXPECT_EQ(got, 0) << record;
    }
}

TEST_F(Files, ShortReadIsError100) {
    Pc pc(dir.config());
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             FileRec f;
                             Assign(f, "data.bin");
                             Reset(f, 1);
                             uint8_t buffer[400];
                             BlockRead(f, buffer, 400);
                         }),
              100);
    EXPECT_EQ(pc.dos().consoleText(), "Runtime error 100 at 0000:0000.\r\n");
}

TEST_F(Files, UncheckedErrorsArePendingUntilIoResultReadsThem) {
    Pc pc(dir.config());
    RunProgram(pc, [] {
        // With checks off a failing operation records its error and returns, leaving it to the
        // program to ask IOResult.
        SetIoChecks(false);
        FileRec missing;
        Assign(missing, "nothere.dat");
        Reset(missing, 1);
        FileRec f;
        Assign(f, "data.bin");
        Reset(f, 1);  // does nothing while the error is pending
        // The file exists, so a handle of -1 proves that Reset was skipped because of the earlier
        // error.
        EXPECT_EQ(f.Handle, -1);
        EXPECT_EQ(IOResult(), ErrorFileNotFound);
        EXPECT_EQ(IOResult(), 0);  // reading it cleared it
        Reset(f, 1);
        EXPECT_GE(f.Handle, 0);
        uint8_t buffer[400] = {};
        BlockRead(f, buffer, 400);  // short: 100 pending
        // The file's first byte is 0, so this mark would be overwritten if the read below did take
        // place.
        buffer[0] = 0xEE;
        Seek(f, 0);
        BlockRead(f, buffer, 1);  // nothing happens while pending
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(IOResult(), ErrorDiskRead);
        Close(f);
        // The second Close finds no open file and leaves an error of its own.
        Close(f);
        EXPECT_EQ(IOResult(), ErrorFileNotOpen);
    });
}

TEST_F(Files, APendingErrorEndsTheNextCheckedOperation) {
    Log.clear();
    Pc pc(dir.config());
    EXPECT_EQ(RunProgram(pc,
                         [] {
                             InstallChain();
                             FileRec f;
                             Assign(f, "data.bin");
                             Reset(f, 1);
                             SetIoChecks(false);
                             uint8_t buffer[400];
                             BlockRead(f, buffer, 400);
                             Log.push_back("short read pending");
                             // Turning the checks back on doesn't raise the pending error; the
                             // Seek after it does, before it does its own work.
                             SetIoChecks(true);
                             Seek(f, 0);
                             Log.push_back("not reached");
                         }),
              100);
    EXPECT_EQ(Log, (std::vector<std::string>{"short read pending", "C:100/100", "B:100/100", "A:100/100"}));
}

// Only plain files open. The test keeps the pipe open for writing itself, so
// that an open which let it through would come back instead of waiting.
TEST_F(Files, OpeningAnythingButAPlainFileIsAccessDenied) {
    const auto fifo = dir.path() / "pipe.004";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing doesn't wait for a partner on Linux, so the test itself
    // can't hang here.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.004");
    std::filesystem::create_directory(dir.path() / "folder.004");
    // What counts is the target of a link: this one leads to a plain file and opens, the one to a
    // device doesn't.
    std::filesystem::create_symlink(dir.path() / "data.bin", dir.path() / "link.004");
    Pc pc(dir.config());
    RunProgram(pc, [] {
        struct Row {
            const char* name;
            bool opens;
        };
        for (const Row row : {Row{"PIPE.004", false}, Row{"zero.004", false}, Row{"folder.004", false},
                              Row{"link.004", true}}) {
            // DOS function 3Dh takes a zero-terminated name at DS:DX, so the name has to be copied
            // into the PC's memory first.
            std::strcpy(reinterpret_cast<char*>(FarPtr(0x9000, 0)), row.name);
            Registers r;
            r.AX = 0x3D00;
            r.DS = 0x9000;
            r.DX = 0;
            Intr(0x21, r);
            // DOS clears the carry flag on success; when it is set, AX holds the error code, here
            // 5 for access denied.
            EXPECT_EQ(!(r.Flags & FlagCarry), row.opens) << row.name;
            if (!row.opens) {
                EXPECT_EQ(r.AX, 5) << row.name;
            }
        }
    });
    ::close(writer);
}

// A name the configuration gives a host file opens that file as given,
// whatever its host name holds; other names are looked up as ever.
TEST_F(Files, AHostFileNameOpensThatFileAsGiven) {
    DosDirectory elsewhere;
    // Colon and backslash are ordinary characters in a host name but separate drive and directory
    // in a DOS name, so this file can't be reached by looking its name up.
    elsewhere.write("a:b\\c.mod", "the host file");
    dir.write("b", "a DOS file");
    PcConfig config = dir.config();
    config.hostFiles["MODULE"] = elsewhere.path() / "a:b\\c.mod";
    Pc pc(config);
    RunProgram(pc, [] {
        // The first byte tells which file was opened: t comes from the host file, a from the DOS
        // file. The name a:b loses its drive and finds b.
        for (const auto& [name, first] :
             {std::pair{"module", 't'}, std::pair{"MODULE", 't'}, std::pair{"a:b", 'a'}}) {
            FileRec f;
            Assign(f, name);
            Reset(f, 1);
            uint8_t byte = 0;
            BlockRead(f, &byte, 1);
            Close(f);
            EXPECT_EQ(byte, first) << name;
        }
    });
}

TEST_F(Files, DosReportsItsErrorCodes) {
    Pc pc(dir.config());
    std::filesystem::create_directory(dir.path() / "sub");
    RunProgram(pc, [] {
        // Returns the registers as DOS left them: with carry set AX is an error code, otherwise
        // the new handle.
        auto open = [](const char* name) {
            std::strcpy(reinterpret_cast<char*>(FarPtr(0x9000, 0)), name);
            Registers r;
            r.AX = 0x3D00;
            r.DS = 0x9000;
            r.DX = 0;
            Intr(0x21, r);
            return r;
        };
        Registers r = open("nothere.dat");
        EXPECT_TRUE(r.Flags & FlagCarry);
        EXPECT_EQ(r.AX, 2);
        // A missing directory gives 3, path not found, as opposed to 2 for a missing file in an
        // existing one.
        r = open("nodir\\data.bin");
        EXPECT_EQ(r.AX, 3);
        r = open("sub");
        EXPECT_EQ(r.AX, 5);
        r = open("C:\\Data.Bin");
        EXPECT_FALSE(r.Flags & FlagCarry);
        const uint16_t handle = r.AX;
        Registers s;
        s.AX = 0x4202;  // seek to the end: DX:AX = size
        s.BX = handle;
        Intr(0x21, s);
        EXPECT_EQ(s.AX, 300);
        s.AX = 0x3E00;
        Intr(0x21, s);
        EXPECT_FALSE(s.Flags & FlagCarry);
        s.AX = 0x3E00;
        // The handle was closed just before, so using it again has to give 6, invalid handle.
        s.BX = handle;
        Intr(0x21, s);
        EXPECT_TRUE(s.Flags & FlagCarry);
        EXPECT_EQ(s.AX, 6);
    });
}

// A read whose buffer runs past the top of memory (FFFF:FFF0 and on) goes
// on at address 0, as addresses wrap on the PC, and nothing is written
// outside the PC's memory.
TEST_F(Files, AReadPastTheTopOfMemoryWrapsToAddressZero) {
    Pc pc(dir.config());
    RunProgram(pc, [] {
        std::strcpy(reinterpret_cast<char*>(FarPtr(0x9000, 0)), "data.bin");
        Registers r;
        r.AX = 0x3D00;
        r.DS = 0x9000;
        r.DX = 0;
        Intr(0x21, r);
        ASSERT_FALSE(r.Flags & FlagCarry);
        const uint16_t handle = r.AX;
        // The vectors of INT 00h-07h, which nothing here uses, take the overflow.
        r.AX = 0x3F00;
        r.BX = handle;
        r.CX = 64;
        // FFFF:FFF0 is linear 10FFE0h, 32 bytes below the top at 110000h. Of the 64 bytes read,
        // the first 32 fit there and the rest land at 0000:0000 to 0000:001F.
        r.DS = 0xFFFF;
        r.DX = 0xFFF0;
        Intr(0x21, r);
        ASSERT_FALSE(r.Flags & FlagCarry);
        EXPECT_EQ(r.AX, 64);
        const uint8_t* top = FarPtr(0xFFFF, 0xFFF0);  // linear 10FFE0h
        for (int i = 0; i < 32; ++i) EXPECT_EQ(top[i], i) << i;
        for (int i = 32; i < 64; ++i) EXPECT_EQ(*FarPtr(0, static_cast<uint16_t>(i - 32)), i) << i;
    });
}

// ---------------------------------------------------------------------------
// Environment and vectors
// ---------------------------------------------------------------------------

TEST(Environment, NamesAreStoredAndComparedInUpperCase) {
    PcConfig config;
    config.environment = {{"ultrasnd", "240,1,1,5,5"}, {"Blaster", "A220 I5 D1 T6 H5"}, {"EMPTY", ""}};
    Pc pc(config);
    RunProgram(pc, [] {
        EXPECT_STREQ(GetEnv("ULTRASND"), "240,1,1,5,5");
        EXPECT_STREQ(GetEnv("UltraSnd"), "240,1,1,5,5");
        EXPECT_STREQ(GetEnv("blaster"), "A220 I5 D1 T6 H5");
        // An empty variable and one that isn't set look the same to GetEnv.
        EXPECT_STREQ(GetEnv("EMPTY"), "");
        EXPECT_STREQ(GetEnv("NOTSET"), "");
        Registers r;
        r.AX = 0x6200;
        Intr(0x21, r);
        // The PSP holds the segment of the environment at offset 2Ch, low byte first.
        const uint8_t* psp = FarPtr(r.BX, 0);
        const char* block =
            reinterpret_cast<const char*>(FarPtr(static_cast<uint16_t>(psp[0x2C] | psp[0x2D] << 8), 0));
        EXPECT_STREQ(block, "BLASTER=A220 I5 D1 T6 H5");
        // The next string starts right after the first one's terminating zero, so the empty
        // variable has left no entry between them.
        EXPECT_STREQ(block + std::strlen(block) + 1, "ULTRASND=240,1,1,5,5");
    });
}

// Does nothing, as the vector test just compares its address and doesn't raise the interrupt.
void Handler1() {}

TEST(Vectors, SetAndGetGoThroughDosAndShowAsChanged) {
    Pc pc;
    // The program runs without the key reader, whose hook on 1Bh would otherwise appear in the
    // list of changed vectors next to 0Fh.
    RunProgram(
        pc,
        [] {
            const InterruptProc old = GetIntVec(0x0F);
            SetIntVec(0x0F, &Handler1);
            EXPECT_EQ(GetIntVec(0x0F), &Handler1);
            EXPECT_EQ(Dos::get().vectorsChanged(), std::vector<int>{0x0F});
            SetIntVec(0x0F, old);
        },
        0, false);
    EXPECT_TRUE(pc.dos().vectorsChanged().empty());
}

// ---------------------------------------------------------------------------
// Ctrl-Break
// ---------------------------------------------------------------------------

TEST(CtrlBreak, EndsTheProgramAtTheNextKeyReadWith255) {
    Log.clear();
    Pc pc;
    const uint32_t bootBreak = pc.dos().bootVectors()[0x1B];
    EXPECT_EQ(RunProgram(pc,
                         [&] {
                             InstallChain();
                             EXPECT_NE(Machine::get().vectorAddress(0x1B), bootBreak);  // the run time's hook
                             Type("a");
                             Type("b");
                             Type("ctrl-break");
                             Type("c");
                             // The key bytes are still queued at the keyboard controller; machine
                             // time has to pass before the BIOS sees them and the break.
                             Settle();
                             Log.push_back("typed");
                             // Bit 7 of 0040:0071 is the BIOS's own break flag, which shows that
                             // the break has arrived although the program is still running.
                             EXPECT_NE(PollByte(0x40, 0x71) & 0x80, 0);
                             ReadKey();
                             Log.push_back("not reached");
                         }),
              255);
    // A break ends the program through the exit chain with code 255, but it is no run-time error,
    // so the error code stays 0.
    EXPECT_EQ(Log, (std::vector<std::string>{"typed", "C:255/0", "B:255/0", "A:255/0"}));
    EXPECT_EQ(pc.dos().consoleText(), "^C\r\n");
    EXPECT_EQ(pc.machine().vectorAddress(0x1B), bootBreak);
    // The buffer was emptied: only the key typed after the break was left, and it went too.
    EXPECT_EQ(*pc.machine().at(0x41A), *pc.machine().at(0x41C));
}

TEST(CtrlBreak, ABreakWhileWaitingForAKeyEndsTheWait) {
    Pc pc;
    EXPECT_EQ(RunProgram(pc,
                         [&] {
                             Machine& m = Machine::get();
                             // ReadKey lets machine time pass while it waits, so the break comes
                             // in the middle of the wait, half a second on.
                             m.schedule(m.now() + kNanosPerSecond / 2, [] { Type("ctrl-break"); });
                             ReadKey();
                         }),
              255);
    EXPECT_EQ(pc.dos().consoleText(), "^C\r\n");
}

TEST(CtrlBreak, WithoutTheKeyReaderNothingHooksIt) {
    Pc pc;
    const uint32_t bootBreak = pc.dos().bootVectors()[0x1B];
    EXPECT_EQ(RunProgram(
                  pc,
                  [&] {
                      EXPECT_EQ(Machine::get().vectorAddress(0x1B), bootBreak);
                      Type("ctrl-break");
                      Settle();
                      // With no hook in place the break is just a key that reads as 0, and the
                      // program goes on to a normal end.
                      EXPECT_EQ(ReadKey(), 0);  // the BIOS's 0000h word
                  },
                  0, false),
              0);
}

}  // namespace
}  // namespace frost
