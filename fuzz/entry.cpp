// The libFuzzer entry point of one fuzz program.
//
// Every program is this file compiled with RAVLO_FUZZ_TARGET naming the
// target body it runs (fuzz_song_reader, fuzz_buffer_output, ...). The body
// does all the work and its own checks; a failed check aborts, which
// libFuzzer reports as a crash with the input that caused it.
#include <cstddef>
#include <cstdint>

#include "targets/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RAVLO_FUZZ_TARGET(data, size);
}
