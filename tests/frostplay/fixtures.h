// Modules for the player program's tests, built with the module writer.
#pragma once

#include <filesystem>
#include <string>

#include "tests/player/modwriter.h"

namespace frosttest {

// A MOD of `channels` channels and `patterns` patterns played in order; a
// looped sample starts on every channel at row 0 of each pattern, channel c
// at volume 64 >> (c % 4). At speed 6, tempo 125 a pattern lasts 7.68 s.
inline modwriter::Bytes SmallMod(int channels, int patterns) {
    modwriter::Mod mod;
    mod.title = "fixture mod";
    mod.channels = channels;
    mod.signature =
        channels == 4 ? "M.K."
                      : (channels < 10 ? std::to_string(channels) + "CHN" : std::to_string(channels) + "CH");
    mod.SetPatterns(patterns);
    mod.songLength = static_cast<uint8_t>(patterns);
    for (int p = 0; p < patterns; ++p) mod.orders[static_cast<size_t>(p)] = static_cast<uint8_t>(p);
    mod.samples[0] = {
        .name = "loop", .words = 512, .volume = 64, .loopStartWords = 0, .loopLengthWords = 512};
    for (int p = 0; p < patterns; ++p)
        for (int c = 0; c < channels; ++c)
            mod.At(p, 0, c) = {428, 1, 0xC, static_cast<uint8_t>(64 >> (c % 4))};
    return mod.Build();
}

// An S3M of `channels` channels whose `patterns` patterns each hold one row:
// a note on every channel and a pattern break, so the song lasts `patterns`
// rows (0.72 s per 6 rows at speed 6, tempo 125).
inline modwriter::Bytes WideS3m(int channels, int patterns) {
    modwriter::S3m s3m;
    s3m.title = "fixture s3m";
    for (int c = 0; c < 32; ++c)
        s3m.channelSettings[static_cast<size_t>(c)] = c < channels ? static_cast<uint8_t>(c % 16) : 255;
    modwriter::S3mInstrument ins;
    ins.name = "tone";
    ins.data.resize(2000);
    for (size_t i = 0; i < ins.data.size(); ++i)
        ins.data[i] = static_cast<uint8_t>(128 + ((i / 8) % 2 ? 60 : -60));
    ins.flags = 1;
    ins.loopBegin = 0;
    ins.loopEnd = 2000;
    s3m.instruments = {ins};
    s3m.patterns.assign(static_cast<size_t>(patterns), modwriter::S3mPattern{});
    s3m.orders.clear();
    for (int p = 0; p < patterns; ++p) {
        s3m.orders.push_back(static_cast<uint8_t>(p));
        for (int c = 0; c < channels; ++c)
            s3m.Add(p,
                    {.row = 0, .channel = c, .noteInstrument = std::make_pair(modwriter::S3mNote(4, 0), 1)});
        s3m.Add(p, {.row = 0, .channel = 0, .command = std::make_pair(modwriter::S3mCommand('C'), 0)});
    }
    s3m.orders.push_back(255);
    return s3m.Build();
}

}  // namespace frosttest
