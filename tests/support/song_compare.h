// The tests' reading of the engine's song comparison (model/song_compare.h):
// songs by reference, the first difference as text.
#pragma once

#include <string>

#include "model/song_compare.h"

using namespace ravlo;

namespace ravlo_test {

using ravlo::song_match;

// Empty when `b` matches `a`; otherwise where and how they first differ.
inline std::string song_difference(const ravlo::song& a, const ravlo::song& b, song_match match = song_match::same) {
    return ravlo::song_difference(&a, &b, match);
}

}  // namespace ravlo_test
