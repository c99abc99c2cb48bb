// Fuzz target: rendering a song file into a buffer interface.
//
// The bytes are read as a song file; a song that loads is played once from
// its start, untimed, into a new buffer interface, the way a song is turned
// into Standard MIDI File track data. Rendering runs until the section list
// wraps, so only songs whose rendering is known to stay short are played
// (see render_bound.h): a song that jumps back to an earlier position, or
// whose lines are extremely long, is left out. When every stored message is
// system exclusive and every output channel is a real one (0 to 15), the
// rendering must be a clean stream of complete track events in which every
// note started ends, and no key is struck twice while it sounds. Rendering the
// same file twice must give the same bytes (no state survives a rendering).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/midi.h"
#include "player/player.h"
#include "support/check.h"
#include "support/render_bound.h"
#include "support/song_input.h"
#include "support/track_events.h"
#include "targets/targets.h"

using namespace ravlo;

namespace {
// The song rendered into a new buffer interface: the buffer's bytes.
std::optional<std::vector<uint8_t>> render(song* s) {
    std::unique_ptr<midi_interface> buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    player_render_song(s, buffer.get());
    return midi_get_buffer(buffer.get());
}
}  // namespace

int fuzz_render_song(const uint8_t* data, size_t size) {
    song_ptr s = ravlo_fuzz::load_song_bytes(data, size);
    if (!s || !ravlo_fuzz::render_is_bounded(*s, ravlo_fuzz::render_work_limit)) return 0;

    const std::optional<std::vector<uint8_t>> bytes = render(s.get());
    ravlo_fuzz::check(bytes.has_value(), "a buffer interface gives no buffer");
    // Commands change the song's tempo as it plays, so the second rendering
    // starts from a fresh copy; it must come out the same to the byte.
    song_ptr again = ravlo_fuzz::load_song_bytes(data, size);
    ravlo_fuzz::check(again && render(again.get()) == bytes, "rendering the same song twice differs");
    if (ravlo_fuzz::renders_clean_events(*s)) {
        const std::string fault = ravlo_fuzz::track_event_fault(*bytes);
        ravlo_fuzz::check(fault.empty(), [&] { return "rendering is no clean stream of track events: " + fault; });
        // Every note the rendering starts ends, and no key is struck twice while it sounds.
        const std::string unended = ravlo_fuzz::unended_note_fault(*bytes);
        ravlo_fuzz::check(unended.empty(), [&] { return "rendering leaves a note hanging: " + unended; });
    }
    return 0;
}
