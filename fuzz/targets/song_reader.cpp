// Fuzz target: the song file reader on arbitrary bytes.
//
// A song file is the one input that users hand the program directly, so the
// reader must survive anything: malformed XML, hostile numbers, wrong
// elements in every place. Whatever song it builds must then be fit for the
// rest of the engine, which is shown by saving it and printing its listing,
// both into /dev/null.
#include <cstddef>
#include <cstdint>

#include "model/listing.h"
#include "model/song_file.h"
#include "support/song_input.h"
#include "targets/targets.h"

using namespace ravlo;

int fuzz_song_reader(const uint8_t* data, size_t size) {
    song_ptr s = ravlo_fuzz::load_song_bytes(data, size);
    if (!s) return 0;
    song_save(s.get(), "/dev/null");
    song_print(s.get(), "/dev/null");
    return 0;
}
