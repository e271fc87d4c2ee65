// The records DOS keeps in conventional memory, in their exact layouts: the
// memory control block before every block of the arena, the program segment
// prefix at the start of every program's block, and the parameter block a
// program hands to EXEC. Words are little-endian, as on the PC (and on the
// hosts this runs on); each offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frost {

#pragma pack(push, 1)

// Memory control block: one paragraph before the block it describes.
struct MemoryControlBlock {
    uint8_t Type;         // 'M': more blocks follow, 'Z': the last block
    uint16_t Owner;       // PSP segment of the owner, 0 = free
    uint16_t Paragraphs;  // size of the block, the header not counted
    uint8_t Reserved[3];
    char Name[8];
};

// Program segment prefix: the first 256 bytes of a program's block.
struct ProgramSegmentPrefix {
    uint8_t Int20[2];      // CD 20: INT 20h, the old way to end
    uint16_t TopOfMemory;  // first segment past the program's block
    uint8_t Reserved04[0x12];
    uint16_t ParentPsp;       // 16h
    uint8_t HandleTable[20];  // 18h: FFh = handle not in use
    uint16_t Environment;     // 2Ch: segment of the environment block
    uint8_t Reserved2E[4];
    uint16_t HandleCount;  // 32h
    uint8_t Reserved34[0x1C];
    uint8_t DosCall[3];  // 50h: INT 21h, RETF
    uint8_t Reserved53[0x2D];
    uint8_t CommandTail[128];  // 80h: count byte, text, 0Dh
};

// EXEC's parameter block (INT 21h AX=4B00h, ES:BX).
struct ExecParameterBlock {
    uint16_t Environment;  // 0 = a copy of the parent's
    uint16_t TailOffset;   // far pointer to the command tail
    uint16_t TailSegment;
};

#pragma pack(pop)

static_assert(sizeof(MemoryControlBlock) == 16);
static_assert(offsetof(MemoryControlBlock, Owner) == 1);
static_assert(offsetof(MemoryControlBlock, Paragraphs) == 3);
static_assert(offsetof(MemoryControlBlock, Name) == 8);

static_assert(sizeof(ProgramSegmentPrefix) == 256);
static_assert(offsetof(ProgramSegmentPrefix, TopOfMemory) == 0x02);
static_assert(offsetof(ProgramSegmentPrefix, ParentPsp) == 0x16);
static_assert(offsetof(ProgramSegmentPrefix, HandleTable) == 0x18);
static_assert(offsetof(ProgramSegmentPrefix, Environment) == 0x2C);
static_assert(offsetof(ProgramSegmentPrefix, HandleCount) == 0x32);
static_assert(offsetof(ProgramSegmentPrefix, DosCall) == 0x50);
static_assert(offsetof(ProgramSegmentPrefix, CommandTail) == 0x80);

static_assert(sizeof(ExecParameterBlock) == 6);
static_assert(offsetof(ExecParameterBlock, TailSegment) == 4);

}  // namespace frost
