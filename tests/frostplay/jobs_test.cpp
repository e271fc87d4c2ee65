// frostplay --jobs, --skip-existing and --files-from, run as a user runs
// them: worker processes give what one file after another gives, in the
// same order; an interrupt leaves neither a worker nor a half-written file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/frostplay/fixtures.h"
#include "tests/support/fresh_program.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, because the iterators of a
// failed stream meet at once. ChildrenOf relies on this for processes that vanish; the JSON parser
// throws on it, so a missing report fails the test.
std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// exitCode stays -1 when there is no exit status to tell, a value no program can return, so a
// comparison with 0, 1 or 2 then fails.
struct Result {
    int exitCode = -1;
    std::string err;
};

// Runs frostplay in `dir`; `input` is its standard input.
Result Frostplay(const fs::path& dir, const std::string& arguments, const std::string& input = "") {
    // The temporary stream is closed at the end of this statement, before the shell opens the
    // file. It is written for empty input too, so the program reads end of file and does not wait
    // on a terminal.
    std::ofstream(dir / "stdin.txt") << input;
    // The cd happens in the shell, so module names, outputs and the redirections resolve in `dir`
    // while the test process keeps its own working directory. `arguments` goes through the shell
    // unquoted: a caller must quote names that hold special characters.
    const std::string command = "cd '" + dir.string() + "' && " FROSTPLAY_EXE " " + arguments +
                                " < stdin.txt > stdout.bin 2> stderr.txt";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code; WEXITSTATUS has a meaning only if
    // WIFEXITED holds.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "stderr.txt")};
}

// Twelve modules of 4 to 32 channels, MOD and S3M, and a file that is no
// module among them.
std::vector<std::string> WriteTwelve(const fs::path& dir) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        // The width cycles through 4, 8, 16, 32 while the format cycles with period 3, so over
        // twelve files each format meets all four widths: i = 2, 5, 8, 11 are S3Ms of 16, 8, 4 and
        // 32 channels.
        const int channels = 4 << (i % 4);
        const std::string name = "song" + std::to_string(i) + (i % 3 == 2 ? ".s3m" : ".mod");
        modwriter::WriteFile(dir / name, i % 3 == 2 ? frosttest::WideS3m(channels, 10 + i)
                                                    : frosttest::SmallMod(channels, 1 + i % 2));
        names.push_back(name);
        // The noise goes in after the seventh module, at index 7 of 13 names, so a failure falls
        // in the middle of the run and its place in the output can be checked.
        if (i == 6) {
            modwriter::WriteFile(dir / "noise.mod", modwriter::Bytes(300, 0x5A));
            names.push_back("noise.mod");
        }
    }
    return names;
}

// Each name gets a leading space, so the result can be appended straight to the options. Names are
// not quoted, which suits the plain ones WriteTwelve makes.
std::string Joined(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += " " + n;
    return list;
}

TEST(FrostplayJobs, WorkersGiveWhatOneFileAfterAnotherGives) {
    // Each run has its own folder with the same relative names in it, so messages and reports can
    // be compared as they are, without folder paths making them differ.
    frosttest::ScratchDirectory serialDir, poolDir;
    const std::vector<std::string> names = WriteTwelve(serialDir.path());
    WriteTwelve(poolDir.path());
    // `out` must be a folder before the run: -o then puts one WAV per module in it, named after
    // the module.
    for (const fs::path& dir : {serialDir.path(), poolDir.path()}) fs::create_directory(dir / "out");
    const std::string arguments = "--card sb16 --report r.json -o out" + Joined(names);
    const Result serial = Frostplay(serialDir.path(), arguments);
    const Result pool = Frostplay(poolDir.path(), "--jobs 4 " + arguments);
    // The noise file fails in both, and only it.
    EXPECT_EQ(serial.exitCode, 1) << serial.err;
    EXPECT_EQ(pool.exitCode, 1) << pool.err;
    // The same lines in the same (input) order, the same report.
    EXPECT_EQ(pool.err, serial.err);
    // Equal error output would also hold if both runs said nothing; this makes sure there is a
    // message to compare.
    EXPECT_NE(serial.err.find("noise.mod: not a module"), std::string::npos) << serial.err;
    const auto report = [](const fs::path& dir) { return nlohmann::json::parse(Slurp(dir / "r.json")); };
    EXPECT_EQ(report(poolDir.path()), report(serialDir.path()));
    // A failed file has an entry as well, so the count is 13, not 12.
    ASSERT_EQ(report(poolDir.path())["files"].size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(report(poolDir.path())["files"][i]["file"], names[i]);
    // Byte for byte the same sound, and nothing else in the folder.
    size_t wavs = 0;
    for (const auto& entry : fs::directory_iterator(poolDir.path() / "out")) {
        const fs::path twin = serialDir.path() / "out" / entry.path().filename();
        ASSERT_TRUE(fs::exists(twin)) << entry.path();
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and not two whole WAVs,
        // as EXPECT_EQ would.
        EXPECT_TRUE(Slurp(entry.path()) == Slurp(twin)) << entry.path();
        ++wavs;
    }
    // Thirteen names less the noise file. The count also catches a missing WAV, which the loop
    // over the files present cannot notice.
    EXPECT_EQ(wavs, 12u);
    // One worker per core: the same again.
    fs::remove_all(poolDir.path() / "out");
    fs::create_directory(poolDir.path() / "out");
    const Result cores = Frostplay(poolDir.path(), "--jobs 0 " + arguments);
    EXPECT_EQ(cores.exitCode, 1);
    EXPECT_EQ(cores.err, serial.err);
    EXPECT_EQ(report(poolDir.path()), report(serialDir.path()));
}

// The worker processes of `parent` (its children), from /proc: the
// processes whose stat names it as their parent.
std::set<pid_t> ChildrenOf(pid_t parent) {
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries whose names are all digits; this passes over others such as
        // "self" and also keeps std::stoi below from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // pid (command) state ppid ...: the command may hold spaces and
        // parentheses, so read on from the last ')'.
        const std::string stat = Slurp(entry.path() / "stat");
        // A process that ended since the folder was listed reads as empty text and is skipped. For
        // "41 (a) b) S 7" the last ')' is the one after b, which leaves " S 7": state S, parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.insert(std::stoi(name));
    }
    return children;
}

bool Alive(pid_t pid) {
    // Signal 0 delivers nothing and just tests whether the process exists. One that has ended but
    // was not yet waited for still counts as alive, so a worker must be reaped too before this is
    // false.
    return ::kill(pid, 0) == 0;
}

// With --skip-existing, which resumes a run by the outputs that exist, a
// stopped file leaves none instead, so that the next run plays it again.
TEST(FrostplayJobs, AnInterruptEndsEveryWorkerAndKeepsWhatPlayedAsValidFiles) {
    // SIGINT and SIGTERM must behave alike without --skip-existing; the third case changes what is
    // left in out/, not the exit code or the report.
    for (const auto& [number, resume] :
         {std::pair{SIGINT, false}, std::pair{SIGTERM, false}, std::pair{SIGTERM, true}}) {
        frosttest::ScratchDirectory dir;
        std::vector<std::string> names;
        // Long enough (5 minutes of music each) to be interrupted.
        for (int i = 0; i < 8; ++i) {
            names.push_back("long" + std::to_string(i) + ".mod");
            modwriter::WriteFile(dir.path() / names.back(), frosttest::SmallMod(32, 40));
        }
        fs::create_directory(dir.path() / "out");
        // Forked here and not run through Frostplay(), which would block until the end: the test
        // needs the program's own pid, both to signal it and to find its children.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves by _exit, so a failed start neither runs the test program's exit
            // handlers nor carries on with the remaining tests. 126 and 127 cannot be mistaken for
            // the 130 or 143 expected below.
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            std::vector<std::string> args = {FROSTPLAY_EXE, "-q", "--card", "sb16",     "--jobs",
                                             "4",           "-o", "out",    "--report", "r.json"};
            if (resume) args.push_back("--skip-existing");
            args.insert(args.end(), names.begin(), names.end());
            std::vector<char*> argv;
            // argv points into the strings of `args`, so `args` must be complete before this loop:
            // a later push_back could move the strings and leave the pointers dangling.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(FROSTPLAY_EXE, argv.data());
            ::_exit(127);
        }
        // Wait until four workers have begun writing: each holds an output
        // file in out/ open (unnamed until it is complete).
        const std::string out = (dir.path() / "out").string() + "/";
        const auto writing = [&out](pid_t worker) {
            std::error_code error;
            // A worker that has just ended gives an error and no entries, which counts as not
            // writing. A descriptor closed between listing and reading sets `error` and is passed
            // over.
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(worker) + "/fd", error)) {
                const fs::path target = fs::read_symlink(fd.path(), error);
                // A prefix test: rfind from position 0 can match only at the start. The slash
                // ending `out` keeps the folder itself and siblings with longer names from
                // matching.
                if (!error && target.string().rfind(out, 0) == 0) return true;
            }
            return false;
        };
        std::set<pid_t> workers;
        size_t partial = 0;
        // Polls for at least 5 seconds (500 times 10 ms) before giving up. Both values are taken
        // afresh on each pass, and since the loop also ends on a timeout, the assertions after it
        // decide whether the state was reached.
        for (int tries = 0; tries < 500 && (workers.size() < 4 || partial < 4); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            workers = ChildrenOf(pid);
            partial = static_cast<size_t>(std::count_if(workers.begin(), workers.end(), writing));
        }
        ASSERT_EQ(workers.size(), 4u);
        ASSERT_EQ(partial, 4u);
        // The signal goes to the parent process alone, not to the process group as Ctrl-C in a
        // terminal does, so ending the workers is left to the parent.
        ASSERT_EQ(::kill(pid, number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The program has to catch the signal and exit by itself; being killed by it would make
        // WIFEXITED false. The code is then 130 for SIGINT (2) and 143 for SIGTERM (15).
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + number);
        // Checked without any wait, so the workers must be gone by the time the parent exits.
        for (const pid_t worker : workers) EXPECT_FALSE(Alive(worker)) << worker;
        // What played until the signal is kept as complete WAVs, one per
        // stopped file, and nothing half-written under any other name.
        std::set<std::string> kept;
        for (const auto& entry : fs::directory_iterator(dir.path() / "out")) {
            kept.insert(entry.path().filename().string());
            const std::string bytes = Slurp(entry.path());
            // More than the 44 header bytes means that some sound was kept, and it makes reading
            // bytes 40 to 43 below valid.
            ASSERT_GT(bytes.size(), 44u) << entry.path();
            uint32_t data = 0;
            // The data size is little-endian at offset 40, so it is put together from the last
            // byte down: 10 27 00 00 gives 0x2710, or 10000. The cast to uint8_t keeps bytes from
            // 0x80 up from being sign-extended.
            for (int b = 3; b >= 0; --b)
                data = (data << 8) | static_cast<uint8_t>(bytes[40 + static_cast<size_t>(b)]);
            EXPECT_EQ(data, bytes.size() - 44) << entry.path();
        }
        if (resume) {
            EXPECT_EQ(kept, std::set<std::string>{});
        } else {
            // Files are handed out in input order, so four workers hold the first four of the
            // eight when the signal comes.
            EXPECT_EQ(kept, (std::set<std::string>{"long0.wav", "long1.wav", "long2.wav", "long3.wav"}));
        }
        // No hidden file may be left beside the modules either.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        // The report tells the four files that were stopped, in order.
        const nlohmann::json report = nlohmann::json::parse(Slurp(dir.path() / "r.json"));
        EXPECT_EQ(report["exitCode"], 128 + number);
        // The four files that no worker had started have no entry.
        ASSERT_EQ(report["files"].size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(report["files"][i]["file"], names[i]);
            EXPECT_EQ(report["files"][i]["played"], false);
            EXPECT_EQ(report["files"][i]["message"].get<std::string>().rfind("stopped by signal", 0), 0u);
        }
    }
}

// A worker that dies does not take the run with it: its file fails, with
// the reason, and the others play.
TEST(FrostplayJobs, AWorkerThatDiesFailsOnlyItsFile) {
    frosttest::ScratchDirectory dir;
    // The long module comes first, so the worker killed is the one playing it; 40 patterns of 7.68
    // s leave ample time to find it.
    modwriter::WriteFile(dir.path() / "long.mod", frosttest::SmallMod(32, 40));
    modwriter::WriteFile(dir.path() / "short.mod", frosttest::SmallMod(4, 1));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(FROSTPLAY_EXE, FROSTPLAY_EXE, "-q", "--card", "sb16", "--jobs", "1", "--skip-existing", "-o",
                "out.wav", "--report", "r.json", "long.mod", "short.mod", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::set<pid_t> workers;
    for (int tries = 0; tries < 500 && workers.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = ChildrenOf(pid);
    }
    // Must be an assertion that stops the test: the next line dereferences begin(), which is
    // invalid for an empty set.
    ASSERT_EQ(workers.size(), 1u);
    ::kill(*workers.begin(), SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 is the code for a failed file, not 128 plus a signal number, as the signal hit the worker
    // and not the program.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const nlohmann::json report = nlohmann::json::parse(Slurp(dir.path() / "r.json"));
    ASSERT_EQ(report["files"].size(), 2u);
    EXPECT_EQ(report["files"][0]["message"], "the worker process playing it was ended by signal 9 (Killed)");
    EXPECT_EQ(report["files"][1]["played"], true);
    // With two modules and a file name after -o, the module's name is worked into it: out.wav
    // becomes out-short.wav.
    EXPECT_TRUE(fs::exists(dir.path() / "out-short.wav"));
}

TEST(FrostplayJobs, SkipExistingLeavesFilesWhoseOutputsExist) {
    frosttest::ScratchDirectory dir;
    modwriter::WriteFile(dir.path() / "a.mod", frosttest::SmallMod(4, 1));
    modwriter::WriteFile(dir.path() / "b.s3m", frosttest::WideS3m(4, 6));
    modwriter::WriteFile(dir.path() / "c.mod", frosttest::SmallMod(8, 1));
    for (const char* jobs : {"1", "3"}) {
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        // Deliberately not a WAV: existence alone decides the skip, and finding the same text
        // afterwards shows that the file was not rewritten.
        std::ofstream(dir.path() / "out" / "b.wav") << "done before";
        const Result r = Frostplay(
            dir.path(), std::string("--jobs ") + jobs +
                            " --card sb16 --skip-existing -o out --report r.json a.mod b.s3m c.mod");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Slurp(dir.path() / "out" / "b.wav"), "done before");
        // The bound is 44 header bytes plus 176400, one second of 16-bit stereo at 44100 Hz, well
        // below the 7.68 s that the module lasts.
        EXPECT_GT(fs::file_size(dir.path() / "out" / "a.wav"), 44u + 4 * 44100);
        EXPECT_GT(fs::file_size(dir.path() / "out" / "c.wav"), 44u + 4 * 44100);
        std::istringstream lines(r.err);
        std::vector<std::string> said;
        for (std::string line; std::getline(lines, line);) said.push_back(line);
        // One line per module, in input order even when three workers finish at different times.
        ASSERT_EQ(said.size(), 3u) << r.err;
        EXPECT_EQ(said[0].rfind("frostplay: a.mod: wrote out/a.wav", 0), 0u) << r.err;
        EXPECT_EQ(said[1], "frostplay: b.s3m: not played: out/b.wav exists (--skip-existing)");
        EXPECT_EQ(said[2].rfind("frostplay: c.mod: wrote out/c.wav", 0), 0u) << r.err;
        const nlohmann::json report = nlohmann::json::parse(Slurp(dir.path() / "r.json"));
        ASSERT_EQ(report["files"].size(), 3u);
        EXPECT_EQ(report["files"][1]["skipped"], true);
        EXPECT_EQ(report["files"][1]["played"], false);
        EXPECT_EQ(report["files"][1]["wav"], "out/b.wav");
        // A played file lacks the key altogether; it is not there as false.
        EXPECT_FALSE(report["files"][0].contains("skipped"));
        // Run again: everything is there, nothing plays.
        const Result again = Frostplay(
            dir.path(), std::string("-q --jobs ") + jobs + " --skip-existing -o out a.mod b.s3m c.mod");
        EXPECT_EQ(again.exitCode, 0);
        // -q silences the notices about skipped files as well.
        EXPECT_EQ(again.err, "");
    }
}

TEST(FrostplayJobs, FilesFromAListOrStandardInput) {
    frosttest::ScratchDirectory dir;
    modwriter::WriteFile(dir.path() / "a.mod", frosttest::SmallMod(4, 1));
    modwriter::WriteFile(dir.path() / "b.s3m", frosttest::WideS3m(4, 6));
    // The list mixes a CRLF ending, a blank line and a plain LF. It must give two names: "b.s3m"
    // without its carriage return, and "missing.mod".
    std::ofstream(dir.path() / "list.txt") << "b.s3m\r\n\nmissing.mod\n";
    // Reads the report of the run just made, so it has to be called before another run overwrites
    // r.json.
    const auto played = [&](const Result& r) {
        std::vector<std::string> files;
        const nlohmann::json report = nlohmann::json::parse(Slurp(dir.path() / "r.json"));
        for (const auto& entry : report["files"]) files.push_back(entry["file"]);
        EXPECT_EQ(r.exitCode, 1) << r.err;  // missing.mod
        return files;
    };
    // The module named on the command line comes before those of the list, and a file that does
    // not exist still gets its entry.
    const std::vector<std::string> expected = {"a.mod", "b.s3m", "missing.mod"};
    EXPECT_EQ(played(Frostplay(dir.path(),
                               "-q --card sb16 --headless --report r.json a.mod --files-from list.txt")),
              expected);
    EXPECT_EQ(played(Frostplay(dir.path(), "-q --card sb16 --jobs 2 --report r.json a.mod --files-from -",
                               "b.s3m\nmissing.mod\n")),
              expected);
}

// A module's name need not be UTF-8 (archives keep names of the DOS age):
// the report stays valid JSON, the byte as U+FFFD, with or without workers.
TEST(FrostplayJobs, AnyFileNameGivesAValidReport) {
    frosttest::ScratchDirectory dir;
    modwriter::WriteFile(dir.path() / "caf\xE9.mod", frosttest::SmallMod(4, 1));
    for (const char* jobs : {"1", "2"}) {
        // Without this, a second run that wrote no report would pass on the first one's.
        fs::remove(dir.path() / "r.json");
        const Result r = Frostplay(dir.path(), std::string("-q --card sb16 --headless --jobs ") + jobs +
                                                   " --report r.json 'caf\xE9.mod'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Parsing is a check in itself, since the parser throws on bytes that are not valid UTF-8.
        const nlohmann::json report = nlohmann::json::parse(Slurp(dir.path() / "r.json"));
        EXPECT_EQ(report["files"][0]["file"], "caf\xEF\xBF\xBD.mod") << jobs;
        EXPECT_EQ(report["files"][0]["played"], true) << jobs;
    }
}

TEST(FrostplayJobs, BadOptionsExitTwo) {
    frosttest::ScratchDirectory dir;
    // A module that plays, so that a refusal can come from the options alone.
    modwriter::WriteFile(dir.path() / "a.mod", frosttest::SmallMod(4, 1));
    struct Case {
        const char* arguments;
        const char* says;
    };
    // The numbers tried lie just outside both ends of the range, and one is no number. "--wav -"
    // does not count as an output file for --skip-existing, and "--files-from -" reads the empty
    // input that Frostplay supplies by default.
    const Case cases[] = {
        {"--jobs -1 a.mod", "--jobs: must be a whole number from 0 (one per core) to 1024, got '-1'"},
        {"--jobs 1025 a.mod", "--jobs: must be a whole number from 0"},
        {"--jobs two a.mod", "--jobs: must be a whole number from 0"},
        {"--skip-existing a.mod", "--skip-existing: needs -o FILE or --video FILE"},
        {"--skip-existing --wav - a.mod", "--skip-existing: needs -o FILE or --video FILE"},
        {"--files-from nolist.txt", "--files-from: cannot read nolist.txt: No such file or directory"},
        {"--files-from -", "no module file given"},
    };
    for (const Case& c : cases) {
        const Result r = Frostplay(dir.path(), c.arguments);
        // 2 marks a wrong command line, apart from the 1 of a run in which a file failed.
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
