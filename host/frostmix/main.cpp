// frostmix: boots the stand-in PC and runs the intro on it, in a window with
// sound or as a headless recorder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "host/frostmix/commandline.h"
#include "host/frostmix/firstprogram.h"
#include "host/harness/dosdir.h"
#include "host/harness/openwindow.h"
#include "host/harness/session.h"
#include "host/harness/stdoutcheck.h"

namespace {

std::filesystem::path ExecutableFolder(const char* argv0) {
    std::error_code error;
    const auto self = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) return self.parent_path();
    return std::filesystem::absolute(argv0).parent_path();
}

int Run(int argc, char** argv) {
    using namespace frost::host;
    ParseResult parsed = ParseCommandLine(argc, argv, DefaultDosDirectory(ExecutableFolder(argv[0])));
    if (!parsed.output.empty()) std::fputs(parsed.output.c_str(), stdout);
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    if (!parsed.options) return EndWithStandardOutput("frostmix", parsed.exitCode);
    Options& options = *parsed.options;
    if (const std::string problem = EnvironmentProblem(MakePcConfig(options, ProcessEnvironment()));
        !problem.empty()) {
        std::fprintf(stderr, "frostmix: %s\n", problem.c_str());
        return 2;
    }
    std::string problem = CheckOutputFiles(options);
    if (problem.empty()) problem = CheckOutputClashes(options, FirstProgramFiles());
    if (!problem.empty()) {
        std::fprintf(stderr, "frostmix: %s\n", problem.c_str());
        return 1;
    }

    // The window, or none for the headless recorder.
    std::unique_ptr<Frontend> window;
    if (!options.headless) {
        try {
            window = OpenWindow(WindowSettingsOf(options));
        } catch (const NoDisplay& e) {
            std::fprintf(stderr, "frostmix: %s\n", e.what());
            return 2;
        }
    }
    Session session(std::move(options), FirstProgram(), FirstProgramCommand(), window.get());
    return session.run();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // The PC could not be set up (or broke): say so in one line.
        std::fprintf(stderr, "frostmix: %s\n", e.what());
        return 1;
    }
}
