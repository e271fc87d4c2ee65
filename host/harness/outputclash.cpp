// Outputs that would overwrite one another or the run's own inputs.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "dos/dos.h"
#include "host/harness/options.h"
#include "host/harness/outputfile.h"

namespace frost::host {

namespace {

namespace fs = std::filesystem;

// A device (/dev/null) takes any number of outputs.
bool IsDevice(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

// What two names of one file have in common: the file's identity (device
// and inode) when it exists, else the place it would be, made absolute with
// links resolved. Found once per name, so that a run with thousands of
// outputs is checked in time linear in their number.
std::string IdentityOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    return "p" + (error ? absolute : resolved).string();
}

// The name DOS sees, which does not tell case apart: the folder's identity
// and the file name in upper case.
std::string DosNameOf(const fs::path& file) {
    std::error_code error;
    fs::path folder = fs::absolute(file, error).parent_path();
    return IdentityOf(folder) + "/" + Upper(file.filename().string());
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

}  // namespace

std::string FindOutputClash(const std::vector<NamedOutput>& outputs, const std::vector<RunInput>& inputs) {
    std::unordered_map<std::string, size_t> byIdentity;
    std::unordered_map<std::string, size_t> byDosName;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedOutput& output = outputs[i];
        if (IsDevice(output.file)) continue;
        const auto [at, fresh] = byIdentity.emplace(IdentityOf(output.file), i);
        if (!fresh)
            return output.option + ": " + output.file.string() + " is also the " +
                   outputs[at->second].option + " file; each output needs a file of its own";
        byDosName.emplace(DosNameOf(output.file), i);
    }
    for (const RunInput& input : inputs) {
        std::optional<size_t> hit;
        if (const auto same = byIdentity.find(IdentityOf(input.file)); same != byIdentity.end()) {
            hit = same->second;
        } else if (input.dosReadsIt) {
            // Where DOS opens the input, another case of its name is it too.
            if (const auto alike = byDosName.find(DosNameOf(input.file)); alike != byDosName.end())
                hit = alike->second;
        }
        if (hit) {
            const NamedOutput& output = outputs[*hit];
            return output.option + ": " + output.file.string() + " is " + input.words;
        }
    }
    return {};
}

std::string CheckOutputClashes(const Options& options, const std::vector<std::string>& firstProgramFiles) {
    std::vector<NamedOutput> outputs;
    if (options.wav && !IsStandardOutput(*options.wav)) outputs.push_back({"--wav", *options.wav});
    if (options.report) outputs.push_back({"--report", *options.report});
    for (const Screenshot& shot : options.screenshots) outputs.push_back({"--screenshot", shot.file});
    if (options.video) outputs.push_back({"--video", *options.video});

    std::vector<std::string> names;
    if (options.program) {
        names.push_back(*options.program);
    } else {
        names = firstProgramFiles;
    }
    std::vector<RunInput> inputs;
    for (const std::string& name : names)
        inputs.push_back({AsDosFindsIt(options.directory, name),
                          name + " in the DOS directory, which the run reads", true});
    return FindOutputClash(outputs, inputs);
}

}  // namespace frost::host
