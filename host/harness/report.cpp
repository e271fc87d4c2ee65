/*
 * Turns the facts of a run into one JSON object and writes it out as indented text. The file goes
 * through OutputFile, so a plain file is replaced only once the whole text is written.
 */
#include "host/harness/report.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/harness/outputfile.h"

namespace frost::host {

namespace {

// An unset value keeps its key and becomes null, so a reader can tell "did not happen" from zero.
template <class T>
nlohmann::json OrNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Console text may hold any byte a program wrote, but JSON strings must be
// valid UTF-8: bytes outside ASCII become U+FFFD.
std::string JsonSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each such byte is replaced by itself, so a two-byte UTF-8 letter becomes two marks, six
    // bytes in all. The cast matters where char is signed: byte 0x82 would otherwise be negative
    // and pass as ASCII.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace

nlohmann::json ReportJson(const RunFacts& f) {
    nlohmann::json programs = nlohmann::json::array();
    for (const ProgramRun& p : f.programs) {
        programs.push_back({{"name", p.name},
                            {"exit_code", OrNull(p.exitCode)},
                            {"start_s", p.startSeconds},
                            {"end_s", OrNull(p.endSeconds)}});
    }
    nlohmann::json warnings = nlohmann::json::array();
    for (const std::string& line : f.warnings) warnings.push_back(JsonSafe(line));
    nlohmann::json j = {
        {"exit_code", f.exitCode},
        {"end_reason", f.endReason},
        {"pc_seconds", f.pcSeconds},
        {"video_mode", f.videoMode},
        {"dac_all_black", f.dacAllBlack},
        {"frames_shown", f.framesShown},
        {"programs", programs},
        {"vectors_changed", f.vectorsChanged},
        {"pit_divisor", f.pitDivisor},
        {"pic_masks", {{"master", f.picMasterMask}, {"slave", f.picSlaveMask}}},
        {"heap_peak_bytes", f.heapPeakBytes},
        {"console_text", JsonSafe(f.consoleText)},
        {"bells", f.bells},
        {"sound",
         {{"peak", f.soundPeak}, {"rms", f.soundRms}, {"first_sound_s", OrNull(f.firstSoundSeconds)}}},
        {"warnings", warnings},
        {"cards", f.cards},
        {"sound_device", f.soundDevice},
    };
    // The one optional key: "window" is left out altogether when the front-end supplied nothing.
    if (!f.frontend.is_null()) j["window"] = f.frontend;
    return j;
}

void WriteReport(const std::filesystem::path& file, const RunFacts& facts) {
    WriteJson(file, ReportJson(facts).dump(2) + '\n');
}

void WriteJson(const std::filesystem::path& file, const std::string& text) {
    OutputFile out(file);
    // Throwing before commit lets the destructor drop the unfinished file. The stream is buffered,
    // so a full disk may show only when commit flushes, which throws OutputError too.
    if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size())
        throw OutputError("cannot write " + Because(file, errno));
    out.commit();
}

}  // namespace frost::host
