// frostplay: plays module files through the intro's player and drivers on
// the stand-in PC, in a window with sound or as fast as the host allows.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "host/harness/openwindow.h"
#include "host/harness/options.h"
#include "host/harness/stdoutcheck.h"
#include "tools/frostplay/jobs.h"
#include "tools/frostplay/playoptions.h"
#include "tools/frostplay/playrun.h"

namespace {

int Run(int argc, char** argv) {
    using namespace frostplay;
    PlayParse parsed = ParsePlayCommandLine(argc, argv);
    if (!parsed.output.empty()) std::fputs(parsed.output.c_str(), stdout);
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    if (!parsed.options) return frost::host::EndWithStandardOutput("frostplay", parsed.exitCode);
    PlayOptions& options = *parsed.options;
    if (const std::string problem = frost::host::EnvironmentProblem(MakePlayPcConfig(options, "."));
        !problem.empty()) {
        std::fprintf(stderr, "frostplay: %s\n", problem.c_str());
        return 2;
    }
    // Outputs that cannot be made are found before anything plays.
    if (const std::string problem = CheckPlayOutputs(options); !problem.empty()) {
        std::fprintf(stderr, "frostplay: %s\n", problem.c_str());
        return 1;
    }

    // Many files at once, or only those not done yet: worker processes.
    if (options.jobs != 1 || options.skipExisting) return RunJobs(options);

    std::unique_ptr<frost::host::Frontend> window;
    if (!options.headless) {
        try {
            window = frost::host::OpenWindow(
                {.rate = options.rate, .scale = options.scale, .fullscreen = options.fullscreen});
        } catch (const frost::host::NoDisplay& e) {
            std::fprintf(stderr, "frostplay: %s\n", e.what());
            return 2;
        }
    }
    Player player(std::move(options), window.get());
    return player.run();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frostplay: %s\n", e.what());
        return 1;
    }
}
