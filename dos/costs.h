// What the firmware's and DOS's services cost in PC time. Ports and polling
// reads have their costs in machine/machine.h; these are the services'.
#pragma once

#include "machine/machine.h"

namespace frost {

// Entering any BIOS or DOS service (the dispatch itself).
constexpr Nanos kServiceCallCost = 2'000;
// INT 10h AH=00h: reprogramming the VGA and clearing video memory.
constexpr Nanos kModeSetCost = 1'000'000;
// Disk reads (file reads and program loads) come from the cache at 4 MB/s.
constexpr Nanos kDiskNanosPerByte = 250;
// Opening, seeking or closing a file; EXEC's own work besides reading the image.
constexpr Nanos kFileOperationCost = 50'000;
constexpr Nanos kExecCost = 2'000'000;
// The DOS bell: 896 Hz, for a quarter of a second unless the PC's
// configuration says otherwise (PcConfig::bellNanoseconds).
constexpr int kBellHz = 896;
constexpr Nanos kBellDuration = 250'000'000;

}  // namespace frost
