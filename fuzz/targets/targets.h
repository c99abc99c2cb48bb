// The fuzz target bodies.
//
// Each takes one input of arbitrary bytes, runs it through one part of the
// engine that reads outside data, checks what that part promises, and
// returns 0. They are shared by the libFuzzer programs (entry.cpp) and the
// regression test that replays the inputs kept in fuzz/regressions/.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes as a song file: read, then written and listed to nowhere.
int fuzz_song_reader(const uint8_t* data, size_t size);
// A song that loads, saved and loaded again, comes back equal.
int fuzz_song_roundtrip(const uint8_t* data, size_t size);
// A song built by random editing operations and names saves and loads back equal.
int fuzz_song_editing(const uint8_t* data, size_t size);
// The four remembered connection lists, a name lookup and list edits.
int fuzz_connection_lists(const uint8_t* data, size_t size);
// A program of MIDI output operations into a buffer interface.
int fuzz_buffer_output(const uint8_t* data, size_t size);
// A song file rendered into a buffer interface, where the rendering surely ends.
int fuzz_render_song(const uint8_t* data, size_t size);
// A Standard MIDI File read, imported, audited and written again.
int fuzz_smf_reader(const uint8_t* data, size_t size);
