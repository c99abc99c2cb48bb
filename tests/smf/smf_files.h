// Building Standard MIDI Files byte by byte for the tests, and running the
// programs and the independent readers on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smf_test {

using bytes = std::vector<std::uint8_t>;

// A variable-length quantity.
bytes quantity(std::uint32_t v);
// A chunk of `type` around `body`.
bytes chunk(const char* type, const bytes& body);
// A header chunk.
bytes header(int format, int tracks, int division);
// A whole file: the header and one track chunk per body (each body gets its end of track).
bytes file(int format, int division, const std::vector<bytes>& tracks);

// Runs a shell command; its exit status, standard output and error together in `out`.
int run(const std::string& command, std::string& out);
// The path of one of the project's programs.
std::string program(const std::string& name);
// Empty when mido, timidity and fluidsynth read `path` without a complaint,
// else what they said. fluidsynth knows no SMPTE timing: `smpte` leaves it out.
std::string independent_readers_fault(const std::string& path, bool smpte = false);

}  // namespace smf_test
