/*
 * Builds what a host passes to the player program and the text it shows about the result. The
 * functions share no state: each works from its arguments alone, so they can be called in any
 * order, but the sample warning needs a status filled in by a load.
 */
#include "tools/frostplay/playerwords.h"

#include <algorithm>

#include "playprog/playprog.h"

namespace frostplay {

std::string ProgramExitText(int code, int loadStage) {
    switch (code) {
        case PlayExitEnd:
            return "played to its end";
        case PlayExitNoFile:
            return "the player got no file name";
        case 1:
            return "the Sound Blaster mixer needs expanded memory, and the PC has none (--ems 0)";
        case PlayExitNotModule:
            return "not a module the player can load (MOD or S3M), or it cannot be read";
        case PlayExitChannels:
            return "not a module the player can load: too many channels, or none";
        case PlayExitQuit:
            return "stopped by the listener (Esc or Q)";
        case PlayExitNext:
            return "skipped by the listener (N)";
        case PlayExitNoCard:
            return "no sound card found on the PC";
        case 100:
            if (loadStage == 0) return "the file ends inside its patterns (run-time error 100)";
            if (loadStage > 0) return "the file ends inside its sample data (run-time error 100)";
            return "the file ends early (run-time error 100)";
        case 203:
            return "its patterns do not fit in the expanded memory (run-time error 203); try a larger --ems";
        default:
            return "the player ended with exit code " + std::to_string(code);
    }
}

// The count byte covers the text but not itself or the closing 0Dh, hence the two extra bytes.
// A.MOD with 3 loops gives " A.MOD /L3": count 10, 12 bytes in all.
std::vector<uint8_t> CommandTail(const std::string& name, int loops) {
    std::string text = " " + name;
    if (loops > 1) text += " /L" + std::to_string(loops);
    std::vector<uint8_t> tail(text.size() + 2);
    tail.front() = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) tail[i + 1] = static_cast<uint8_t>(text[i]);
    tail.back() = 0x0D;
    return tail;
}

std::string MissingSampleWarning(const PlayStatus& status, uint64_t fileSize) {
    const uint64_t promised = uint64_t{status.SampleDataStart} + status.SampleDataBytes;
    // With samples from 2108 and 10000 bytes promised, the end is 12108: a file of 12000 bytes
    // lacks 108. A file ending before 2108 lacks 10000, as the max keeps missing header bytes out
    // of the sum.
    if (status.LoadStage != 1 || status.SampleDataStart == 0 || fileSize >= promised) return {};
    return "the file lacks " +
           std::to_string(promised - std::max<uint64_t>(fileSize, status.SampleDataStart)) +
           " bytes of the sample data its headers promise; they play as silence";
}

}  // namespace frostplay
