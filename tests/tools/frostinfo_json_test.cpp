// frostinfo --json and --files-from: one JSON object per file, in order,
// every field a program reads, an "error" object for a file that cannot be
// read, and lines that stay whole when several processes share an output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/player/modwriter.h"
#include "tests/support/fresh_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class FrostInfoJson : public ::testing::Test {
  protected:
    fs::path Write(const std::string& name, const modwriter::Bytes& bytes) {
        modwriter::WriteFile(dir_.path() / name, bytes);
        return dir_.path() / name;
    }

    // Runs frostinfo in the scratch folder; `input` goes to its standard input.
    Result Tool(const std::string& arguments, const std::string& input = "") {
        const fs::path in = dir_.path() / "stdin.txt";
        const fs::path err = dir_.path() / "stderr.txt";
        std::ofstream(in) << input;
        const std::string command = "cd '" + dir_.path().string() + "' && " FROSTINFO_PATH " " + arguments +
                                    " < '" + in.string() + "' 2> '" + err.string() + "'";
        Result r;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return r;
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream errIn(err);
        std::stringstream text;
        text << errIn.rdbuf();
        r.err = text.str();
        return r;
    }

    // Every line of `out` parsed as its own JSON object.
    static std::vector<json> Lines(const std::string& out) {
        std::vector<json> objects;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            objects.push_back(json::parse(line));
            EXPECT_TRUE(objects.back().is_object()) << line;
        }
        EXPECT_TRUE(out.empty() || out.back() == '\n');
        return objects;
    }

    frosttest::ScratchDirectory dir_;
};

// One pattern at speed 6, tempo 125: 64 rows of 6 ticks of 20 ms.
modwriter::Mod PlainMod() {
    modwriter::Mod mod;
    mod.title = "plain song";
    mod.samples[0] = {.name = "one", .words = 100};
    mod.At(0, 0, 0) = {428, 1, 0, 0};
    return mod;
}

// Two orders, the second jumps back from its row 10: 75 rows at tempo 125.
modwriter::S3m JumpingS3m() {
    modwriter::S3m s3m;
    s3m.title = "jump\xE9";  // a byte of code page 437 in the title
    s3m.orders = {0, 1, 255};
    s3m.patterns.resize(2);
    s3m.instruments.push_back({.data = modwriter::Bytes(100, 0x80)});
    s3m.Add(0, {.row = 0, .channel = 2, .noteInstrument = {{0x40, 1}}});
    s3m.Add(1, {.row = 10, .channel = 0, .command = {{modwriter::S3mCommand('B'), 0}}});
    return s3m;
}

// 18 patterns of 8 channels: 18432 + 18 * 2560 bytes of heap, more than the
// demo's 64000 on either card.
modwriter::Mod TooBigForTheDemo() {
    modwriter::Mod mod;
    mod.signature = "8CHN";
    mod.channels = 8;
    mod.SetPatterns(18);
    mod.songLength = 18;
    for (int i = 0; i < 18; ++i) mod.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    mod.samples[0] = {.name = "one", .words = 100};
    return mod;
}

TEST_F(FrostInfoJson, OneObjectPerFileInTheOrderGiven) {
    Write("plain.mod", PlainMod().Build());
    Write("jump.s3m", JumpingS3m().Build());
    Write("big.mod", TooBigForTheDemo().Build());
    Write("noise.mod", modwriter::Bytes(200, 0x5A));
    Write("short.mod", modwriter::Bytes(20, 0));
    fs::create_directory(dir_.path() / "folder.mod");
    const Result r = Tool("--json plain.mod jump.s3m big.mod noise.mod missing.mod short.mod folder.mod");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");  // every problem is in its record
    const std::vector<json> records = Lines(r.out);
    ASSERT_EQ(records.size(), 7u) << r.out;
    const char* names[] = {"plain.mod",   "jump.s3m",  "big.mod",   "noise.mod",
                           "missing.mod", "short.mod", "folder.mod"};
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["file"], names[i]);

    const json& mod = records[0];
    EXPECT_FALSE(mod.contains("error"));
    EXPECT_EQ(mod["format"], "MOD");
    EXPECT_EQ(mod["signature"], "M.K.");
    EXPECT_EQ(mod["title"], "plain song");
    EXPECT_EQ(mod["channels"], 4);
    EXPECT_EQ(mod["orders"], 1);
    EXPECT_EQ(mod["patterns"], 1);
    EXPECT_EQ(mod["instruments"], 31);
    EXPECT_EQ(mod["initial_speed"], 6);
    EXPECT_EQ(mod["initial_tempo"], 125);
    EXPECT_EQ(mod["load_status"], 0);
    EXPECT_NEAR(mod["length_seconds"].get<double>(), 7.68, 1e-9);
    EXPECT_EQ(mod["ending"], "repeats");
    EXPECT_EQ(mod["fit"]["demo_heap"]["ultrasound"]["bytes"], 18432 + 1280);
    EXPECT_EQ(mod["fit"]["demo_heap"]["ultrasound"]["of"], 64000);
    EXPECT_EQ(mod["fit"]["demo_heap"]["sound_blaster"]["fits"], true);
    EXPECT_EQ(mod["fit"]["ultrasound_memory"]["bytes"], 281);
    EXPECT_EQ(mod["fit"]["ultrasound_memory"]["fits"], true);
    EXPECT_EQ(mod["fit"]["demo_plays"], true);
    EXPECT_EQ(mod["warnings"], json::array());

    const json& s3m = records[1];
    EXPECT_EQ(s3m["format"], "S3M");
    EXPECT_TRUE(s3m["signature"].is_null());
    EXPECT_EQ(s3m["title"], "jump\\xE9");
    EXPECT_EQ(s3m["channels"], 4);
    EXPECT_EQ(s3m["active_channels"], 3);
    EXPECT_EQ(s3m["orders"], 2);
    EXPECT_EQ(s3m["instruments"], 1);
    EXPECT_NEAR(s3m["length_seconds"].get<double>(), 9.0, 1e-9);

    const json& big = records[2];
    EXPECT_EQ(big["fit"]["demo_heap"]["ultrasound"]["bytes"], 18432 + 18 * 2560);
    EXPECT_EQ(big["fit"]["demo_heap"]["ultrasound"]["fits"], false);
    EXPECT_EQ(big["fit"]["demo_heap"]["sound_blaster"]["fits"], false);
    EXPECT_EQ(big["fit"]["demo_plays"], false);
    EXPECT_EQ(big["warnings"][0],
              "frostmix will stop with run-time error 203 on this module; frostplay plays it");

    // The broken ones carry nothing but the name and what went wrong.
    EXPECT_EQ(records[3]["error"]["what"],
              "not loaded: the file could not be read, or its order list names a pattern above 127");
    EXPECT_EQ(records[3]["error"]["load_status"], 2);
    EXPECT_EQ(records[4]["error"]["what"], "no such file");
    EXPECT_EQ(records[4]["error"]["errno"], 2);
    EXPECT_EQ(records[4]["error"]["host_error"], "No such file or directory");
    EXPECT_EQ(records[5]["error"]["what"], "too short to be a module");
    EXPECT_EQ(records[5]["error"]["bytes"], 20);
    EXPECT_EQ(records[6]["error"]["what"], "not a regular file");
    for (size_t i = 3; i < records.size(); ++i) EXPECT_EQ(records[i].size(), 2u) << records[i];
}

TEST_F(FrostInfoJson, ExitCodeSaysWhetherEveryFileWasGood) {
    Write("plain.mod", PlainMod().Build());
    Write("big.mod", TooBigForTheDemo().Build());
    // The sample data come last; with 600 bytes of it the file needs no
    // padding to its minimum size.
    modwriter::S3m cut = JumpingS3m();
    cut.instruments[0].data = modwriter::Bytes(600, 0x80);
    cut.truncate = 40;
    Write("cut.s3m", cut.Build());
    // A module the demo cannot load is still read; an S3M cut inside its
    // samples is read but cannot be played, and says why.
    EXPECT_EQ(Tool("--json plain.mod big.mod").status, 0);
    const Result r = Tool("--json plain.mod cut.s3m");
    EXPECT_EQ(r.status, 1);
    const std::vector<json> records = Lines(r.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["cut_samples"], json::parse(R"([{"instrument":1,"bytes_past":40}])"));
    EXPECT_NE(records[1]["warnings"][0].get<std::string>().find("run-time error 100"), std::string::npos);
    EXPECT_EQ(Tool("--json plain.mod missing.mod").status, 1);
}

TEST_F(FrostInfoJson, TimelineAndTraceBecomeArrays) {
    Write("jump.s3m", JumpingS3m().Build());
    const std::vector<json> records = Lines(Tool("--json --timeline --trace --ticks 3 jump.s3m").out);
    ASSERT_EQ(records.size(), 1u);
    json timeline = records[0]["timeline"];
    ASSERT_EQ(timeline.size(), 75u);
    EXPECT_NEAR(timeline[64]["time"].get<double>(), 7.68, 1e-9);
    timeline[64].erase("time");
    EXPECT_EQ(timeline[64], json::parse(R"({"order":1,"row":0,"pattern":1,"speed":6,"tempo":125})"));
    const json& trace = records[0]["trace"];
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0]["tick"], 1);
    ASSERT_EQ(trace[0]["voices"].size(), 1u);
    EXPECT_EQ(trace[0]["voices"][0]["voice"], 2);
    EXPECT_EQ(trace[0]["voices"][0]["period"], 1712);
}

// Names that are not UTF-8 still give valid JSON (the odd byte as U+FFFD).
TEST_F(FrostInfoJson, AnyFileNameGivesValidJson) {
    Write("caf\xE9.mod", PlainMod().Build());
    const Result r = Tool("--json 'caf\xE9.mod'");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<json> records = Lines(r.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["file"], "caf\xEF\xBF\xBD.mod");
    EXPECT_EQ(records[0]["title"], "plain song");
}

TEST_F(FrostInfoJson, FilesFromAListOrStandardInput) {
    Write("plain.mod", PlainMod().Build());
    Write("jump.s3m", JumpingS3m().Build());
    Write("with space.mod", PlainMod().Build());
    // Lines as they stand (spaces kept), DOS line ends taken off, empty
    // lines skipped; the list follows the files on the command line.
    std::ofstream(dir_.path() / "list.txt") << "jump.s3m\r\n\nwith space.mod\nmissing.mod\n";
    const auto files = [](const Result& r) {
        std::vector<std::string> names;
        for (const json& record : Lines(r.out)) names.push_back(record["file"]);
        return names;
    };
    const std::vector<std::string> listed = {"plain.mod", "jump.s3m", "with space.mod", "missing.mod"};
    const Result fromFile = Tool("--json plain.mod --files-from list.txt");
    EXPECT_EQ(fromFile.status, 1);
    EXPECT_EQ(files(fromFile), listed);
    const Result fromInput = Tool("--json plain.mod --files-from -", "jump.s3m\nwith space.mod\nmissing.mod");
    EXPECT_EQ(files(fromInput), listed);
    // The text output takes the list too.
    const Result text = Tool("--files-from list.txt");
    EXPECT_NE(text.out.find("file: with space.mod\n"), std::string::npos) << text.out;
    // A list that cannot be read is a command-line error; so is an empty one.
    struct Case {
        const char* arguments;
        const char* says;
    };
    for (const Case& c : {Case{"--json --files-from nolist.txt", "cannot read nolist.txt: No such file"},
                          Case{"--json --files-from .", "cannot read .: it is a folder"},
                          Case{"--json --files-from -", "no module file given"}}) {
        const Result bad = Tool(c.arguments);
        EXPECT_EQ(bad.status, 2) << c.arguments;
        EXPECT_EQ(bad.out, "") << c.arguments;
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    }
}

// Several processes writing records into one pipe (xargs -P, say): each
// record is one write of less than a pipe's atomic size, so no line is cut
// into or lost.
TEST_F(FrostInfoJson, ConcurrentProcessesKeepTheirLinesWhole) {
    std::string names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "song" + std::to_string(i) + (i % 2 ? ".s3m" : ".mod");
        Write(name, i % 2 ? JumpingS3m().Build() : PlainMod().Build());
        names += " " + name;
    }
    std::string command = "cd '" + dir_.path().string() + "' && (";
    for (int p = 0; p < 4; ++p) command += " " FROSTINFO_PATH " --json" + names + " &";
    command += " wait ) | cat";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    ::pclose(pipe);
    const std::vector<json> records = Lines(out);
    EXPECT_EQ(records.size(), 160u);
    std::multiset<std::string> seen;
    for (const json& record : records) seen.insert(record["file"].get<std::string>());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(seen.count("song" + std::to_string(i) + (i % 2 ? ".s3m" : ".mod")), 4u) << i;
}

}  // namespace
