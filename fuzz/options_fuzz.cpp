// A command line through frostmix's option parser and the PC configuration
// made from it. The input is split at newlines into arguments; the host
// environment is a fixed one, so that BLASTER and ULTRASND layering runs too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/frostmix/commandline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"frostmix"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != '\0') {
            word += c;
        }
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    const frost::host::ParseResult r =
        frost::host::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "/nonexistent/frostfuzz");
    if (!r.options) {
        // Either help on standard output, or one line saying what is wrong.
        if (r.exitCode == 0 ? r.output.empty() : (r.error.empty() || r.error.find('\n') != std::string::npos))
            std::abort();
        return 0;
    }
    const auto host = [](const std::string& name) -> std::optional<std::string> {
        if (name == "BLASTER") return std::string("A240 I5 D3 T4");
        return std::nullopt;
    };
    (void)frost::host::MakePcConfig(*r.options, host);
    return 0;
}
