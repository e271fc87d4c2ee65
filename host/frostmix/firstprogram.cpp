/*
 * Supplies the program that runs by default: its image, its prompt command and the files it reads.
 */
#include "host/frostmix/firstprogram.h"

#include "demo/demo.h"

namespace frost::host {

const ProgramImage& FirstProgram() {
    return frost_program_image;
}

std::string FirstProgramCommand() {
    return "frostmix";
}

std::vector<std::string> FirstProgramFiles() {
    return {TitleProgramName, WriterProgramName, EndProgramName, ModuleFileName};
}

}  // namespace frost::host
