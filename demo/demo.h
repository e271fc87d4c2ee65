// The main program of frostmix: its demo sequence and program image.
//
// The sequence: find and configure the sound card, run the title picture,
// open the player and start the module, run the text writer, load the end
// palette, run the end picture, wait for a key, fade out, shut the music
// down and return to text mode.
#pragma once

#include <cstdint>

#include "dos/api.h"

// The main program's image: 4096 bytes of stack, a heap of 0 to 64000 bytes
// from which every player allocation comes, and the key reader (so that a
// Ctrl-Break is acted on at the final key wait).
extern "C" const ProgramImage frost_program_image;

// Names of the part programs and of the module, in the DOS current directory.
extern const char TitleProgramName[];   // "frostmix.001"
extern const char WriterProgramName[];  // "frostmix.002"
extern const char EndProgramName[];     // "frostmix.003"
extern const char ModuleFileName[];     // "frostmix.004"

constexpr uint32_t MainStackBytes = 4096;
constexpr uint32_t MainHeapMaxBytes = 64000;

// Runs a part program through DOS EXEC with the program's own environment
// and an empty command tail, and waits for it to end. A program that cannot
// be run is skipped; neither the error nor the exit code is looked at.
void RunPartProgram(const char* Name);

// The whole sequence, from the device detection to the end in text mode.
void DemoSequence();
