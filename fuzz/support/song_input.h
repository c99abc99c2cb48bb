// Fuzz input as a song file: the bytes go through the program's own reader.
//
// `song_load` parses a named file with libxml2 and builds the song from its
// tree, so a target that wants songs puts its bytes into a memory file and
// loads that. libxml2's own parse-error printing is switched off first: a
// malformed document is the common case under fuzzing, not news.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/song.h"

using namespace ravlo;

namespace ravlo_fuzz {

// Loads the bytes as a song file; null when the reader refuses them.
song_ptr load_song_bytes(const uint8_t* data, size_t size);

}  // namespace ravlo_fuzz
