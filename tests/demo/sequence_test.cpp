// The main program's whole sequence on the stand-in PC, with the real part
// programs from the build's output folder, no sound card described and no
// module unless a test asks for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "art/artdata.h"
#include "demo/demo.h"
#include "dos/dos.h"
#include "dos/pc.h"
#include "player/player.h"
#include "tests/demo/demo_support.h"

namespace {

using namespace frosttest;

// Lengths in VGA frames of about 14.27 ms: the title takes about 5.5 s, one writer page 22.9 s and
// the fade 0.9 s. The tests below choose their key times from these sums.
constexpr double TitleFrames = 388;
constexpr double PageFrames = 1602;
constexpr double FadeFrames = 64;
const Nanos Second = frost::kNanosPerSecond;

// The exit code stays -1 until the program has run, so it cannot pass for a normal end.
struct RunResult {
    int exitCode = -1;
    double frames = 0;  // length of the whole run
};

class Sequence : public testing::Test {
  protected:
    // Must come first in a test, because typing keys, scheduling and RunMain work on the PC made
    // here. A program left out of files is absent from the DOS folder, which is how a test removes
    // a part.
    void Boot(const std::string& name, std::initializer_list<const char*> files,
              std::map<std::string, std::string> environment = {}) {
        frost::PcConfig config;
        config.dosDirectory = DosFolder(name, files);
        config.environment = std::move(environment);
        pc_ = std::make_unique<frost::Pc>(config);
        // The clock is read after the PC is built, so key times and run lengths count from the
        // moment the test takes over.
        start_ = pc_->machine().now();
    }
    RunResult RunMain() {
        RunResult run;
        // Returns when the main program has ended. The PC lives on in pc_, so the tests can still
        // read the video mode, the DAC and the program records.
        run.exitCode = pc_->run(frost_program_image, "frostmix");
        run.frames = Frames(pc_->machine().now() - start_);
        return run;
    }
    Machine& machine() { return pc_->machine(); }
    std::vector<std::string> ProgramNames() const {
        std::vector<std::string> names;
        for (const auto& p : frost::Dos::get().programs()) names.push_back(p.name);
        return names;
    }
    // Frames from the end of the named part program until now.
    double FramesSinceEndOf(const std::string& name) const {
        // A program that did not run gives -1, which fails the lower limits that the tests set.
        const frost::ProgramRecord* p = Program(name);
        if (p == nullptr) return -1;
        return Frames(pc_->machine().now() - static_cast<Nanos>(p->end_s * frost::kNanosPerSecond));
    }
    const frost::ProgramRecord* Program(const std::string& name) const {
        // Looks for the name as a part of the recorded one, so a path in front does no harm. The
        // first match counts: plain "frostmix" would also match a part program. The result is null
        // when nothing matches.
        for (const auto& p : frost::Dos::get().programs())
            if (p.name.find(name) != std::string::npos) return &p;
        return nullptr;
    }

    std::unique_ptr<frost::Pc> pc_;
    Nanos start_ = 0;
};

// Raw palette bytes as the DAC holds them, so they compare directly with DacNow without widening.
const std::vector<uint8_t> PaletteTable(DemoPalette, DemoPalette + 768);

TEST_F(Sequence, RunsTheThreePartsWaitsForAKeyFadesAndEndsInTextMode) {
    Boot("normal", {"frostmix.001", "frostmix.002", "frostmix.003"});
    // The key is typed before the program starts and waits in the keyboard buffer through the
    // title, until the writer asks at the end of its page.
    TypeKeys({"esc"});  // the writer ends after its first page
    // Title and one page take 388 + 1602 = 1990 frames, about 28.4 s, so at 35 s the main program
    // is in its final wait.
    const Nanos keyAt = start_ + 35 * Second;
    TypeKeysAt(keyAt, {"enter"});
    uint8_t modeWaiting = 0;
    std::vector<uint8_t> dacWaiting, frameWaiting;
    // Looks at the screen one second before the key, at 34 s. The values are copied because the
    // fade and the return to text mode wipe them out before RunMain returns.
    machine().schedule(keyAt - Second, [&] {
        modeWaiting = TheVga().mode();
        dacWaiting = DacNow();
        frameWaiting = FrameNow();
    });
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 0);

    // While it waits: the end picture in the demo palette.
    EXPECT_EQ(modeWaiting, 0x13);
    EXPECT_EQ(dacWaiting, PaletteTable);
    // Stops here if the scheduled look did not happen; equal on an empty vector would succeed
    // without comparing anything.
    ASSERT_EQ(frameWaiting.size(), 64000u);
    EXPECT_TRUE(std::equal(frameWaiting.begin(), frameWaiting.end(), EndImage));

    // The key ended the wait, then 64 frames of fade.
    const double afterKey = Frames(machine().now() - keyAt);
    EXPECT_GT(afterKey, FadeFrames);
    // The 1.5 frames above the fade leave room for the part of a frame that is running when the
    // key arrives and for the way out.
    EXPECT_LT(afterKey, FadeFrames + 1.5);

    const auto& programs = frost::Dos::get().programs();
    ASSERT_EQ(programs.size(), 4u);
    const char* names[] = {"frostmix.001", "frostmix.002", "frostmix.003"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(programs[i + 1].name.find(names[i]), std::string::npos) << programs[i + 1].name;
        EXPECT_EQ(programs[i + 1].exit_code, 0) << names[i];
    }
    // Seconds become nanoseconds and then frames; the record holds its times in seconds.
    const double titleFrames =
        (programs[1].end_s - programs[1].start_s) * frost::kNanosPerSecond / FrameNanos();
    EXPECT_NEAR(titleFrames, TitleFrames, 1.0);

    EXPECT_EQ(TheVga().mode(), 0x03);
    // 0x449 is where the BIOS keeps the current video mode. It has to agree with the VGA itself,
    // or later programs would be misled about the screen.
    EXPECT_EQ(*machine().at(0x449), 0x03);
    EXPECT_TRUE(frost::Dos::get().vectorsChanged().empty());
    EXPECT_EQ(BellCount(), 0) << "a normal end never runs the exit handler";
    // Neither ULTRASND nor BLASTER: no card, nothing configured, no module.
    EXPECT_EQ(SoundDevice, -1);
    EXPECT_EQ(OutputMode, -1);
    EXPECT_EQ(DmaBufferScale, 0);
    EXPECT_EQ(ModuleLoaded, 0);
    EXPECT_EQ(Playing, 0);
}

// The keys are typed before the start: the first ends the writer and the second is left for the
// final wait.
struct TypeAheadCase {
    const char* title;
    std::vector<const char*> keys;
};

void PrintTo(const TypeAheadCase& c, std::ostream* os) {
    *os << c.title;
}

class FinalWait : public Sequence, public testing::WithParamInterface<TypeAheadCase> {};

TEST_P(FinalWait, AKeyAlreadyWaitingEndsItAtOnce) {
    Boot(std::string("typeahead-") + GetParam().title, {"frostmix.001", "frostmix.002", "frostmix.003"});
    // TypeKeys takes an initializer list, which cannot be made from a vector, so the keys go in
    // one at a time and in order.
    for (const char* k : GetParam().keys) TypeKeys({k});
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 0);
    // From the end picture's end: no wait, only the fade.
    const double tail = FramesSinceEndOf("frostmix.003");
    // A wait of even a second would add 70 frames, so limits of 63 and 65 prove that there was
    // none.
    EXPECT_GT(tail, FadeFrames - 1) << "the fade's first frame may be partial";
    EXPECT_LT(tail, FadeFrames + 1);
    EXPECT_EQ(TheVga().mode(), 0x03);
}

// F1 arrives with character code 0, so the second case shows that a key without a character also
// ends the wait.
INSTANTIATE_TEST_SUITE_P(Keys, FinalWait,
                         testing::Values(TypeAheadCase{"SecondKeyWithTheEsc", {"esc", "enter"}},
                                         TypeAheadCase{"ExtendedKey", {"esc", "f1"}}),
                         [](const testing::TestParamInfo<TypeAheadCase>& info) {
                             return std::string(info.param.title);
                         });

TEST_F(Sequence, AMissingPartProgramIsSkipped) {
    Boot("no-title", {"frostmix.002", "frostmix.003"});
    // With the title gone, esc still goes to the writer and enter to the final wait, since keys
    // are read in the order typed.
    TypeKeys({"esc", "enter"});
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Program("frostmix.001"), nullptr);
    ASSERT_NE(Program("frostmix.002"), nullptr);
    ASSERT_NE(Program("frostmix.003"), nullptr);
    // Image loads cost about a frame each; the title's 388 frames are gone.
    EXPECT_GT(run.frames, PageFrames + FadeFrames);
    // The limits are 1666 and 1670 frames; a title that ran after all would add 388 and break the
    // upper one.
    EXPECT_LT(run.frames, PageFrames + FadeFrames + 4);
    EXPECT_EQ(TheVga().mode(), 0x03);
}

TEST_F(Sequence, WithoutTitleAndWriterTheEndPictureStaysInvisible) {
    Boot("only-end", {"frostmix.003"});
    TypeKeys({"enter"});
    uint8_t modeDuringFade = 0;
    // Frame 30 lies inside the fade: the waiting enter skips the final wait, and the fade lasts 64
    // frames after the short end program.
    machine().schedule(start_ + FramesToNanos(30), [&] { modeDuringFade = TheVga().mode(); });
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(modeDuringFade, 0x03) << "still the text mode DOS left";
    EXPECT_EQ(Program("frostmix.001"), nullptr);
    EXPECT_EQ(Program("frostmix.002"), nullptr);
    const double tail = FramesSinceEndOf("frostmix.003");
    EXPECT_GT(tail, FadeFrames - 1) << "the fade's first frame may be partial";
    EXPECT_LT(tail, FadeFrames + 1);
}

TEST_F(Sequence, CtrlBreakAtTheFinalWaitEndsWith255AndTheExitHandler) {
    Boot("break-final", {"frostmix.001", "frostmix.002", "frostmix.003"});
    TypeKeys({"esc"});
    // As in the normal run, 35 s falls in the final wait, so the break hits the main program and
    // not a part.
    TypeKeysAt(start_ + 35 * Second, {"ctrl-break"});
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(TheVga().mode(), 0x13) << "the video mode is not restored on that path";
    EXPECT_EQ(DacNow(), PaletteTable) << "no fade";
    EXPECT_EQ(BellCount(), 30) << "the player's exit handler rang the bell";
}

TEST_F(Sequence, CtrlBreakDuringTheWriterEndsOnlyTheWriter) {
    Boot("break-writer", {"frostmix.001", "frostmix.002", "frostmix.003"});
    // At 10 s the title, 5.5 s long, is over and the writer is still on its first page, which
    // lasts until about 28.4 s.
    TypeKeysAt(start_ + 10 * Second, {"ctrl-break"});
    // No esc is typed, so it is the break that gets the sequence past the writer; this enter then
    // ends the final wait.
    TypeKeysAt(start_ + 40 * Second, {"enter"});
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 0);
    const frost::ProgramRecord* writer = Program("frostmix.002");
    ASSERT_NE(writer, nullptr);
    // The break ends the writer with 255, while the main program goes on to the end picture and
    // returns 0 itself.
    EXPECT_EQ(writer->exit_code, 255);
    ASSERT_NE(Program("frostmix.003"), nullptr);
    EXPECT_EQ(TheVga().mode(), 0x03);
    EXPECT_EQ(BellCount(), 0);
}

// The installed Sound Blaster 16 as the BLASTER variable describes it, and
// the demo's own module.
const std::map<std::string, std::string> Blaster = {{"BLASTER", "A220 I7 D1 H5 T6"}};

// DosFolder leaves out files that do not exist without a word. This check makes a missing module
// fail under its own name instead of as a run without music.
bool ModuleBuilt() {
    return std::filesystem::exists(std::filesystem::path(FROST_OUT_DIR) / "frostmix.004");
}

TEST_F(Sequence, WithTheModuleOnTheSoundBlasterEverythingIsPutBackAtTheEnd) {
    ASSERT_TRUE(ModuleBuilt()) << "the build writes frostmix.004 beside the programs";
    Boot("blaster", {"frostmix.001", "frostmix.002", "frostmix.003", "frostmix.004"}, Blaster);
    TypeKeys({"esc", "enter"});
    uint8_t playingDuringWriter = 0, loadedDuringWriter = 0;
    // 15 s lies in the writer's page, between 5.5 s and 28.4 s, so music is seen playing while a
    // part program runs. The flags are copied because both are back at 0 after the run.
    machine().schedule(start_ + 15 * Second, [&] {
        playingDuringWriter = Playing;
        loadedDuringWriter = ModuleLoaded;
    });
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 0);
    // Without the BLASTER variable both values stay at -1, as the first test checks.
    EXPECT_EQ(SoundDevice, 5);
    EXPECT_EQ(OutputMode, 11);
    EXPECT_EQ(loadedDuringWriter, 1);
    EXPECT_EQ(playingDuringWriter, 1);
    EXPECT_EQ(Playing, 0);
    EXPECT_EQ(ModuleLoaded, 0);
    EXPECT_TRUE(frost::Dos::get().vectorsChanged().empty());
    // The upper limit guards the memory the main program takes while the part programs have to
    // load beside it.
    EXPECT_LE(frost::Dos::get().heapPeakBytes(), 64000u);
    EXPECT_GT(frost::Dos::get().heapPeakBytes(), 0u) << "the patterns came from the main program's heap";
    EXPECT_EQ(BellCount(), 0);
    EXPECT_EQ(TheVga().mode(), 0x03);
}

TEST_F(Sequence, CtrlBreakAtTheFinalWaitWithMusicPlayingSilencesAndUnhooks) {
    ASSERT_TRUE(ModuleBuilt());
    Boot("blaster-break", {"frostmix.001", "frostmix.002", "frostmix.003", "frostmix.004"}, Blaster);
    TypeKeys({"esc"});
    TypeKeysAt(start_ + 35 * Second, {"ctrl-break"});
    const RunResult run = RunMain();
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(TheVga().mode(), 0x13);
    EXPECT_EQ(BellCount(), 30);
    // No fade and no return to text mode happen on this path, so the stopped music and the
    // restored vectors come from the exit handler, not from the normal ending.
    EXPECT_EQ(Playing, 0);
    EXPECT_TRUE(frost::Dos::get().vectorsChanged().empty()) << "the exit handler put the card's vector back";
}

}  // namespace
