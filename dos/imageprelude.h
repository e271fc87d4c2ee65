// Included first by the source CMake's frost_program_image generates for a
// built-in program image, outside the namespace that holds the program's own
// sources: the standard headers system code uses and the program-facing API,
// which every image shares. A program source that includes a standard
// header missing here does not compile, inside that namespace.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/api.h"
