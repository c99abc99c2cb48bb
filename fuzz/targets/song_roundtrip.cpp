// Fuzz target: a song read from a file, saved and read again, is the same
// song (apart from what the file format cannot hold; see song_compare.h).
//
// The second save must also give the very same bytes as the first: the
// writer's output is a fixed point of reading and writing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/song_file.h"
#include "support/check.h"
#include "support/memory_file.h"
#include "support/song_input.h"
#include "tests/support/song_compare.h"
#include "targets/targets.h"

using namespace ravlo;

int fuzz_song_roundtrip(const uint8_t* data, size_t size) {
    song_ptr original = ravlo_fuzz::load_song_bytes(data, size);
    if (!original) return 0;

    static ravlo_fuzz::memory_file saved;
    song_save(original.get(), saved.path());
    const std::string first = saved.content();

    song_ptr reloaded(song_load(saved.path()));
    ravlo_fuzz::check(reloaded != nullptr, "a saved song does not load again");
    const std::string difference = ravlo_test::song_difference(*original, *reloaded, ravlo_test::song_match::reloaded);
    ravlo_fuzz::check(difference.empty(), [&] { return "saved song read back differently: " + difference; });

    song_save(reloaded.get(), saved.path());
    ravlo_fuzz::check(saved.content() == first, "saving the reloaded song gives other bytes");
    return 0;
}
