/*
 * Settles at compile time what runs first: with FROST_WITH_SEQUENCER the sequencer's program and
 * the four files it needs, otherwise a test program that needs none. The command shown is the same
 * for both.
 */
#include "host/firstprogram.h"

#ifdef FROST_WITH_SEQUENCER
#include "sequencer/sequencer.h"
#else
#include "host/testprogram.h"
#endif

namespace frost::host {

#ifdef FROST_WITH_SEQUENCER
const ProgramImage& FirstProgram() {
    return frost_program_image;
}
#else
const ProgramImage& FirstProgram() {
    return TestProgramImage;
}
#endif

std::string FirstProgramCommand() {
    return "frostmix";
}

#ifdef FROST_WITH_SEQUENCER
std::vector<std::string> FirstProgramFiles() {
    return {TitleProgramName, WriterProgramName, EndProgramName, ModuleFileName};
}
#else
std::vector<std::string> FirstProgramFiles() {
    return {};
}
#endif

}  // namespace frost::host
