// Writes the fuzz targets' starting inputs: modules made by the project's own
// module writer (MOD layouts and signatures, S3M with samples, loops,
// packed patterns and panning, a few damaged ones), key scripts and command
// lines, and the player program's inputs (a control byte, a command tail
// and a module). Usage: make_seeds FOLDER; it fills FOLDER/modules,
// FOLDER/keys, FOLDER/options and FOLDER/player.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/player/modwriter.h"

namespace {

namespace fs = std::filesystem;
using modwriter::Bytes;
using modwriter::Mod;
using modwriter::S3m;
using modwriter::S3mCommand;
using modwriter::S3mInstrument;
using modwriter::S3mNote;

// Binary mode keeps every newline a single byte, which the options seeds rely on:
// fuzz/options_fuzz.cpp splits its input at exactly that byte.
void Text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A short song of two patterns played in the order 0, 1, 0. The second sample loops over words 100
// to 250 of its 300, so the loop stays inside the data.
Mod Tune(const std::string& signature, int channels) {
    Mod mod;
    mod.signature = signature;
    mod.channels = channels;
    mod.SetPatterns(2);
    mod.songLength = 3;
    mod.orders[0] = 0;
    mod.orders[1] = 1;
    mod.orders[2] = 0;
    mod.samples[0] = {.name = "ramp", .words = 200, .volume = 48};
    mod.samples[1] = {.name = "loop", .words = 300, .loopStartWords = 100, .loopLengthWords = 150};
    const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
    for (int row = 0; row < 64; row += 4)
        for (int c = 0; c < channels && c < 8; ++c)
            mod.At(row / 32, row % 32 * 2, c) = {static_cast<uint16_t>(periods[(row / 4 + c) % 8]),
                                                 static_cast<uint8_t>(1 + (c & 1)), 0, 0};
    return mod;
}

// Pairs of file name and contents. Names must be unique, since main uses them as file names and a
// repeat would overwrite the earlier seed. The position in the list also picks the control byte
// and tail of the player seed.
std::vector<std::pair<std::string, Bytes>> Modules() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("mk4.mod", Tune("M.K.", 4).Build());
    out.emplace_back("flt8.mod", Tune("FLT8", 8).Build());
    out.emplace_back("6chn.mod", Tune("6CHN", 6).Build());
    out.emplace_back("32ch.mod", Tune("32CH", 32).Build());

    // Every effect command with a parameter in each nibble.
    Mod effects = Tune("M.K.", 4);
    // Command e sits on line e * 4 of pattern 1, in channel e & 3. The parameter is cut to a byte:
    // command 14 gets 0xFF, while 15 gives 0x110 and keeps 0x10.
    for (int e = 0; e < 16; ++e)
        effects.At(1, e * 4, e & 3) = {428, 1, static_cast<uint8_t>(e), static_cast<uint8_t>(0x11 * (e + 1))};
    effects.At(1, 62, 0) = {0, 0, 0xE, 0x62};  // pattern loop
    effects.At(1, 63, 1) = {0, 0, 0xB, 0x00};  // jump back
    out.emplace_back("effects.mod", effects.Build());

    Mod old = Tune("", 4);
    old.fifteenInstruments = true;
    out.emplace_back("fifteen.mod", old.Build());
    Mod cut = Tune("M.K.", 4);
    cut.truncate = 300;
    out.emplace_back("cut.mod", cut.Build());

    S3m s3m;
    // In an S3M order list 254 is a marker that is skipped and 255 ends the song, so the patterns
    // play as 0, 1, 0.
    s3m.orders = {0, 1, 254, 0, 255};
    s3m.patterns.resize(2);
    s3m.instruments = {
        S3mInstrument{.name = "plain", .data = Bytes(400, 0x90)},
        S3mInstrument{
            .name = "looped", .data = Bytes(600, 0x70), .loopBegin = 100, .loopEnd = 500, .flags = 1},
    };
    for (int row = 0; row < 64; row += 2)
        s3m.Add(row / 32, {.row = row % 32 * 2,
                           .channel = row % 4,
                           .noteInstrument = {{S3mNote(4, row % 12), static_cast<uint8_t>(1 + row % 2)}},
                           .volume = static_cast<uint8_t>(row)});
    const char commands[] = "ABCDEFGHIJKLOQRSTUVX";
    for (int i = 0; commands[i] != 0; ++i)
        s3m.Add(1, {.row = i * 3,
                    .channel = i % 3,
                    .command = {{S3mCommand(commands[i]), static_cast<uint8_t>(0x23 * i)}}});
    out.emplace_back("tune.s3m", s3m.Build());

    S3m panned = s3m;
    std::array<uint8_t, 32> pan{};
    // Bit 0x20 marks a channel's pan value as present and the low four bits hold the position.
    // Steps of 5 modulo 16 visit all sixteen positions: channel 3 gets 0x2F, channel 4 gets 0x24.
    for (int c = 0; c < 32; ++c) pan[static_cast<size_t>(c)] = static_cast<uint8_t>(0x20 | (c * 5 & 15));
    panned.panning = pan;
    panned.globalVolume = 48;
    panned.speed = 3;
    panned.tempo = 200;
    out.emplace_back("panned.s3m", panned.Build());

    S3m huge = s3m;
    // Only the stated length grows; the sample data keeps its 400 bytes.
    huge.instruments[0].length = 0x7FFFFFFF;
    out.emplace_back("huge-sample.s3m", huge.Build());
    S3m short3m = s3m;
    short3m.truncate = 200;
    out.emplace_back("cut.s3m", short3m.Build());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    // An output stream does not create folders, so they must exist before the first write. Folders
    // left by an earlier run are accepted.
    for (const char* sub : {"modules", "keys", "options", "player"}) fs::create_directories(root / sub);
    for (const auto& [name, bytes] : Modules()) modwriter::WriteFile(root / "modules" / name, bytes);
    // Each module behind a control byte (card, expanded memory, keys) and a
    // command tail, as fuzz/playprog_fuzz.cpp reads them.
    const char* const tails[] = {" INPUT.MOD", " input.mod /L2", "  /l:3 INPUT.MOD", " C:\\INPUT.MOD"};
    int seed = 0;
    for (const auto& [name, bytes] : Modules()) {
        // Seed 3 gives 0x6F: card 3 (SB), 4096 KB of expanded memory, and the Left and N keys. The
        // low two bits equal seed % 4, so each tail below goes with one card.
        const uint8_t control = static_cast<uint8_t>((seed * 0x25) & 0xFF);
        Bytes input{control};
        const std::string tail = tails[seed % 4];
        input.insert(input.end(), tail.begin(), tail.end());
        // The zero ends the command tail; without it the reader would take the module's first
        // bytes as more tail text.
        input.push_back(0);
        input.insert(input.end(), bytes.begin(), bytes.end());
        modwriter::WriteFile(root / "player" / ("player-" + name), input);
        ++seed;
    }

    const char* const keys[] = {"7*space,esc,enter", "2.5=space,enter,3*f1", "0=esc,ctrl-break,10000*a",
                                " 1 = Up , down,pgdn,f12", "1000000=z,0.001=0"};
    int n = 0;
    for (const char* k : keys) Text(root / "keys" / ("keys" + std::to_string(n++)), k);

    // Each line break separates two arguments. There is none at the end, as the reader would turn
    // it into an extra empty argument.
    const char* const lines[] = {
        "--headless\n--keys\n7*space,esc,enter\n--wav\ndemo.wav\n--screenshot\n3=title.png\n--report\nr.json",
        "--headless\n--seconds\n2.5\n--env\nBLASTER=A220 I5 D1 T1\n--env\nULTRASND=\n--ems\n0",
        "--program\nfrostmix.001\n--dir\n/tmp\n--rate\n22050\n--scale\n3\n--fullscreen",
        "--help",
        "--bogus\n--seconds\n-1",
    };
    n = 0;
    for (const char* l : lines) Text(root / "options" / ("line" + std::to_string(n++)), l);
    return 0;
}
