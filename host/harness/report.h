// The JSON report of a run: what the PC looked like when it ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace frost::host {

struct ProgramRun {
    std::string name;
    std::optional<int> exitCode;  // none while it was still running
    double startSeconds = 0;
    std::optional<double> endSeconds;
};

// Everything the report says, gathered from the machine and DOS.
struct RunFacts {
    int exitCode = 0;
    std::string endReason;  // why the host ended the run ("" = the program ended)
    double pcSeconds = 0;
    int videoMode = 0;
    bool dacAllBlack = false;
    uint64_t framesShown = 0;
    std::vector<ProgramRun> programs;
    std::vector<int> vectorsChanged;  // interrupt numbers whose vector differs from boot
    uint32_t pitDivisor = 0;
    uint8_t picMasterMask = 0;
    uint8_t picSlaveMask = 0;
    uint32_t heapPeakBytes = 0;
    std::string consoleText;
    uint64_t bells = 0;
    double soundPeak = 0;
    double soundRms = 0;
    std::optional<double> firstSoundSeconds;
    // What the host told the user about the run, one line each.
    std::vector<std::string> warnings;
    // Sound cards installed ("gus", "sb16"), and the one the program played
    // through as its programming of the hardware shows: "gus", "sb",
    // "sbpro", "sb16" or "none".
    std::vector<std::string> cards;
    std::string soundDevice = "none";
    // Figures of the real-time front-end ("window" in the report; null for
    // a headless run).
    nlohmann::json frontend;
};

nlohmann::json ReportJson(const RunFacts& facts);
// Throws std::runtime_error when the file cannot be written.
void WriteReport(const std::filesystem::path& file, const RunFacts& facts);
// Writes `text` as the file's whole content through OutputFile; throws
// OutputError naming the file.
void WriteJson(const std::filesystem::path& file, const std::string& text);

}  // namespace frost::host
