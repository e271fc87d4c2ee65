// The module player program: plays the module named in its command tail
// through the player and whichever sound card the environment describes,
// shows a text-mode screen while it plays and ends at the end of the song.
//
// Command tail: the module's DOS file name, then optional switches:
//   /Ln   play the song n times (1..255, default 1)
//
// Keys: ESC or Q quits, N goes on to the next file, Left and Right move one
// order back or on. The program's exit code tells how it ended.
//
// Its patterns live in expanded memory, in a handle of their own, behind the
// player's nine pattern-store procedures, so its heap only holds the loader's
// buffers and the mixer's tables.
#pragma once

#include <cstdint>

#include "dos/api.h"
#include "player/player.h"

extern "C" const ProgramImage frost_program_image;

// ===========================================================================
// Exit codes
// ===========================================================================

constexpr uint8_t PlayExitEnd = 0;  // the song played to its end (all its passes)
// 1: the Sound Blaster's mixer found no expanded memory (it halts the program).
constexpr uint8_t PlayExitNotModule = 2;  // LoadStatus 2: it did not open, or is no module
constexpr uint8_t PlayExitChannels = 3;   // LoadStatus 1: too many channels (or none)
constexpr uint8_t PlayExitQuit = 4;       // ESC or Q
constexpr uint8_t PlayExitNext = 5;       // N
constexpr uint8_t PlayExitNoCard = 6;     // neither ULTRASND nor BLASTER names a card
constexpr uint8_t PlayExitNoFile = 7;     // no file name in the command tail
// A module file cut inside its sample data ends with run-time error 100, and
// patterns that do not fit the expanded memory with run-time error 203.

constexpr uint32_t PlayHeapMaxBytes = 393216;
constexpr uint32_t PlayStackBytes = 8192;

// ===========================================================================
// Command tail
// ===========================================================================

extern char PlayFileName[80];  // the module's DOS file name, zero-terminated
extern uint8_t PlayLoops;      // passes to play, 1..255

// Reads the program's command tail (PSP offset 80h, found through DOS
// function 62h) into PlayFileName and PlayLoops.
void ReadCommandTail();
// Parses one command tail text (without count byte and 0Dh).
void ParseCommandTail(const char* Text, uint8_t Length);

// ===========================================================================
// Where the song is
// ===========================================================================

extern uint8_t PlayPass;          // the pass playing now, 1..PlayLoops
extern uint8_t SongEnded;         // set at the row that ends the last pass
extern uint32_t ElapsedMs;        // song time played, milliseconds
extern uint32_t ElapsedNs;        // and nanoseconds above them
extern uint32_t TotalMs;          // length of one pass, from the trial run
extern uint8_t TotalFrozen;       // the song stops at speed 0 and never comes round
extern uint8_t TotalUnbounded;    // no repeat within the trial run's limit
extern uint32_t SampleDataStart;  // a loaded MOD's sample data: first byte in the file
extern uint32_t SampleDataBytes;  // and its bytes, as the headers say

// What a host reads of the program while and after it runs, in one record,
// rather than reaching for the variables above.
struct PlayStatus {
    uint8_t Playing;         // the song has begun (the trial run is over)
    uint32_t ElapsedMs;      // song time played
    uint32_t TotalMs;        // length of one pass
    uint8_t Order;           // position now
    uint16_t SongLength;     // order positions of the song
    uint8_t Row;             // row now
    uint8_t TotalFrozen;     // the song stands still at speed 0
    uint8_t TotalUnbounded;  // no repeat within the trial run's limit
    uint8_t LoadStage;       // how far the load came (player.h)
    // A MOD's sample data as its headers describe it: where it begins in the
    // file (behind the patterns) and how many bytes it takes; 0 and 0 for an
    // S3M or a module not loaded.
    uint32_t SampleDataStart;
    uint32_t SampleDataBytes;
};
void GetPlayStatus(PlayStatus& Status);
// Puts the program's variables back as they are when it is loaded, for the
// next run of it in the same host process.
void ResetPlayStatus();

// Adds one tick at the current tempo to a time in milliseconds and nanoseconds.
void AddTickTime(uint32_t& Ms, uint32_t& Ns);
// Plays the loaded song silently from its start to the end of one pass
// (interrupts off, so the card's handler plays nothing meanwhile) and sets
// TotalMs, TotalFrozen and TotalUnbounded. Playback is stopped afterwards.
void MeasureSong();
// The end-of-song hooks around the store's own EnterPattern and ExpectPattern.
void PlayEnterPattern(uint16_t Index);
void PlayExpectPattern(uint16_t Index);
// Moves playback to row 0 of the order before or after the current one
// (Step -1 or 1) and starts the pass's row record afresh.
void MoveOrder(int8_t Step);
// Handles the keys waiting in the BIOS buffer; returns an exit code when one
// of them ends the program, 255 otherwise.
uint8_t HandleKeys();

// ===========================================================================
// The pattern store in expanded memory
// ===========================================================================

// Pattern i lies at byte i * PatternBytes of the handle's memory; a row read
// maps the one or two pages it touches at physical pages 2 and 3.
constexpr uint8_t PatternPhysicalPage = 2;

extern uint16_t PatternHandle;      // the store's own EMS handle
extern uint8_t PatternHandleHeld;   // boolean
extern uint16_t PatternFrame;       // segment of the page frame
extern uint16_t PatternBytes;       // bytes of one stored pattern
extern uint16_t PatternPagesOwned;  // pages the handle holds
extern uint8_t PatternStored[128];  // boolean per pattern
extern int16_t PatternMapped;       // the pattern mapped now, -1 none
extern uint8_t PatternMapSaved;     // EnterPattern saved the frame's mapping

void EmsInitPatterns(uint16_t Count, uint16_t Size);
void EmsFreeAllPatterns();
void EmsAllocPattern(uint16_t Index);  // run-time error 203 when the EMS is full
void EmsPutPattern(uint16_t Index, const PatternCell* Source);
void EmsFreePattern(uint16_t Index);
PatternCell* EmsGetPattern(uint16_t Index);
void EmsExpectPattern(uint16_t Index);
void EmsEnterPattern(uint16_t Index);  // saves the frame's mapping, maps the pattern
void EmsLeavePattern(uint16_t Index);  // puts the saved mapping back
// Installs the nine procedures above in PatternStore.
void InstallEmsPatternStore();
// Exit procedure: gives the store's handle back to the EMS manager.
void ReleasePatternHandle();

// ===========================================================================
// The text screen (80x25 at B800:0000)
// ===========================================================================

constexpr uint16_t TextSegment = 0xB800;

void PutText(uint8_t Column, uint8_t Line, uint8_t Attribute, const char* Text);
void PutNumber(uint8_t Column, uint8_t Line, uint8_t Attribute, uint32_t Value, uint8_t Width, char Fill);
void FillLine(uint8_t Line, uint8_t Attribute);
// The parts that do not change while a song plays.
void DrawFrame();
// Position, tempo, time and one line per channel.
void DrawStatus();
