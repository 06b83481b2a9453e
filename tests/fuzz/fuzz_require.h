// What a fuzz program asserts: a property that fails stops the program as a
// crash would, so that libFuzzer keeps the input and reports it.
#pragma once

#include <cstdlib>

inline void fuzz_require(bool holds) {
    if (!holds) std::abort();
}
