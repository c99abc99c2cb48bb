// The tests' reading of the engine's song comparison (model/song_compare.h):
// songs by reference, the first difference as text.
#pragma once

#include <string>

#include "model/song_compare.h"

namespace ravlo_test {

using ::song_match;

// Empty when `b` matches `a`; otherwise where and how they first differ.
inline std::string song_difference(const song& a, const song& b, song_match match = song_match::same) {
    return ::song_difference(&a, &b, match);
}

}  // namespace ravlo_test
