// The one line a headless run ends with: how long the PC ran, the exit
// code, and what was written where.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace frost::host {

struct Written {
    std::optional<std::string> wav;  // file name, or "standard output"
    std::optional<std::string> report;
    std::vector<std::string> screenshots;
    std::optional<std::string> video;
    // A signal stopped the run: what was written holds the run until then.
    bool stoppedBySignal = false;
};

std::string SummaryLine(double pcSeconds, int exitCode, const Written& written);

}  // namespace frost::host
