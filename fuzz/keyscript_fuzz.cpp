// Text through the key-script parser, with the keyboard's own key names; a
// script it accepts is appended to itself and must keep within the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/harness/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto script = frost::host::ParseKeyScript(list, error);
    if (!script) {
        // One line, unless the bad entry it quotes holds a line break itself.
        if (error.empty() ||
            (list.find('\n') == std::string_view::npos && error.find('\n') != std::string::npos))
            std::abort();
        return 0;
    }
    if (script->size() > frost::host::kMostScriptKeys) std::abort();
    for (size_t i = 1; i < script->timed.size(); ++i)
        if (script->timed[i - 1].seconds > script->timed[i].seconds) std::abort();
    const auto copy = *script;
    if (frost::host::AppendKeyScript(*script, copy) != (2 * copy.size() <= frost::host::kMostScriptKeys))
        std::abort();
    if (script->size() > frost::host::kMostScriptKeys) std::abort();
    return 0;
}
