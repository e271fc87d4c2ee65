// Outputs that would overwrite one another or the run's own inputs.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dos/dos.h"
#include "host/harness/options.h"
#include "host/harness/outputfile.h"

namespace frost::host {

namespace {

namespace fs = std::filesystem;

struct NamedOutput {
    std::string option;
    fs::path file;
};

// A device (/dev/null) takes any number of outputs.
bool IsDevice(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

// The host file DOS opens for `name` in `directory`: drive letter dropped,
// "\" as "/", each part matched as it stands or else ignoring case. The
// last part need not exist (then it is the name as given).
fs::path AsDosFindsIt(const fs::path& directory, std::string name) {
    if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path path = directory;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != ".") {
            std::error_code error;
            fs::path found = path / part;
            if (!fs::exists(found, error)) {
                for (const auto& entry : fs::directory_iterator(path, error))
                    if (Upper(entry.path().filename().string()) == Upper(part)) {
                        found = entry.path();
                        break;
                    }
            }
            path = found;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

// Whether `output` is `input` for DOS, which does not tell case apart:
// the same file, or the same name in the same folder in any case.
bool SameForDos(const fs::path& output, const fs::path& input) {
    if (SameFile(output, input)) return true;
    std::error_code error;
    const fs::path folder = fs::absolute(output, error).parent_path();
    return Upper(output.filename().string()) == Upper(input.filename().string()) &&
           SameFile(folder, input.parent_path());
}

}  // namespace

std::string CheckOutputClashes(const Options& options, const std::vector<std::string>& firstProgramFiles) {
    std::vector<NamedOutput> outputs;
    if (options.wav) outputs.push_back({"--wav", *options.wav});
    if (options.report) outputs.push_back({"--report", *options.report});
    for (const Screenshot& shot : options.screenshots) outputs.push_back({"--screenshot", shot.file});

    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (SameFile(outputs[i].file, outputs[j].file) && !IsDevice(outputs[i].file))
                return outputs[j].option + ": " + outputs[j].file.string() + " is also the " +
                       outputs[i].option + " file; each output needs a file of its own";

    std::vector<std::string> inputs;
    if (options.program) {
        inputs.push_back(*options.program);
    } else {
        inputs = firstProgramFiles;
    }
    for (const std::string& input : inputs) {
        const fs::path file = AsDosFindsIt(options.directory, input);
        for (const NamedOutput& output : outputs)
            if (SameForDos(output.file, file))
                return output.option + ": " + output.file.string() + " is " + input +
                       " in the DOS directory, which the run reads";
    }
    return {};
}

}  // namespace frost::host
