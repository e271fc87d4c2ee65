#include "art/music/modwriter.h"
