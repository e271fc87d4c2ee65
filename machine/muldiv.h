// a * b / c rounded down or up, exact over the whole range of the clock:
// the product is formed in 64 bits when it fits (nearly always, and far
// cheaper to divide) and in 128 bits otherwise. c must be positive.
#pragma once

#include <cstdint>

namespace frost {

inline int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) {
        const int64_t q = product / c;
        return product % c != 0 && product < 0 ? q - 1 : q;
    }
    __extension__ typedef __int128 Wide;
    const Wide wide = static_cast<Wide>(a) * b;
    const Wide q = wide / c;
    return static_cast<int64_t>(wide % c != 0 && wide < 0 ? q - 1 : q);
}

inline int64_t MulDivCeil(int64_t a, int64_t b, int64_t c) {
    return -MulDivFloor(-a, b, c);
}

}  // namespace frost
