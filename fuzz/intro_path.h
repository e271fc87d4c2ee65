// The intro's own way with its module, for fuzzing: on a fresh PC with the
// card the environment names, the main program's steps around the music
// (unit start, detect, configure, open, load into its 64000-byte heap,
// start), then PC time passes while the card's interrupt has the halves
// mixed or the voices played, and the music is shut down as the demo does.
// The part programs are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace frostfuzz {

struct IntroCard {
    // DOS environment of the run (BLASTER, ULTRASND).
    std::map<std::string, std::string> environment;
    bool soundBlaster = true;
    bool ultrasound = true;
};

// Runs the module bytes through the intro's path; returns the program's
// exit code (a run-time error's code when one ended it).
int RunIntroPath(const uint8_t* data, size_t size, const IntroCard& card);

}  // namespace frostfuzz
