/*
 * Builds the closing line from a start with time and exit code, then a list of the outputs that
 * are set.
 */
#include "host/harness/summary.h"

#include <cstdio>

namespace frost::host {

std::string SummaryLine(double pcSeconds, int exitCode, const Written& written) {
    char start[96];
    std::snprintf(start, sizeof start, "%.3f s of PC time, exit code %d; ", pcSeconds, exitCode);
    std::vector<std::string> parts;
    if (written.wav) parts.push_back("sound to " + *written.wav);
    if (written.report) parts.push_back("report to " + *written.report);
    // All screenshots form one part with commas inside it, while parts are joined by semicolons:
    // "sound to a.wav; screenshots b.png, c.png".
    if (!written.screenshots.empty()) {
        std::string shots = written.screenshots.size() == 1 ? "screenshot " : "screenshots ";
        for (size_t i = 0; i < written.screenshots.size(); ++i)
            shots += (i ? ", " : "") + written.screenshots[i];
        parts.push_back(shots);
    }
    if (written.video) parts.push_back("video to " + *written.video);
    std::string line = start;
    // Returns before the signal note, so a stopped run without outputs does not speak of complete
    // files.
    if (parts.empty()) return line + "wrote nothing (--wav, --report, --screenshot and --video write files)";
    line += "wrote ";
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
    if (written.stoppedBySignal) line += " (up to the signal: complete files of the part that ran)";
    return line;
}

}  // namespace frost::host
