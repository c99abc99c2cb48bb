// Fuzz target: the Standard MIDI File reader, the import and its audit.
//
// The bytes are read as a MIDI file. A file that reads has every event's
// bytes inside the file and its events in tick order per track. When it is
// short enough to render quickly, it is imported; the new song must lie
// within the song bounds and save, and its rendering, written as a format 0
// file, must read again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/midi.h"
#include "model/song.h"
#include "model/song_limits.h"
#include "player/player.h"
#include "smf/smf_import.h"
#include "smf/smf.h"
#include "smf/smf_writer.h"
#include "support/check.h"
#include "targets/targets.h"

using namespace ravlo;

int fuzz_smf_reader(const uint8_t* data, size_t size) {
    smf_error error;
    auto file = smf_parse(std::vector<std::uint8_t>(data, data + size), error);
    if (!file) {
        ravlo_fuzz::check(!error.what.empty() && error.offset <= size, "a refused file without its reason");
        return 0;
    }
    std::uint64_t last_end = 0;
    for (const auto& t : file->tracks) {
        std::uint64_t tick = 0;
        for (const auto& e : t.events) {
            ravlo_fuzz::check(e.tick >= tick, "events out of tick order");
            tick = e.tick;
            ravlo_fuzz::check(std::size_t{e.payload} + e.length <= file->bytes.size(), "an event's bytes past the file");
            ravlo_fuzz::check(e.status >= 0x80 && e.status != 0xF8, "an event without a status a file may hold");
        }
        last_end = std::max(last_end, t.end_tick);
    }
    // Import only what renders in a moment.
    if (file->to_grid(last_end, 24) > 20000) return 0;
    smf_import_options options;
    options.block_lines = 16;
    smf_audit audit;
    std::string why;
    song_ptr s(song_import_smf(*file, options, audit, why));
    if (!s) {
        ravlo_fuzz::check(!why.empty(), "an import refused without its reason");
        return 0;
    }
    ravlo_fuzz::check(!song_file_limits::song_beyond(*s), "an imported song beyond the song bounds");
    ravlo_fuzz::check(!audit.summary().empty(), "an import without a summary");
    std::unique_ptr<midi_interface> buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    player_render_song(s.get(), buffer.get());
    auto written = smf_write_format0(midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{}), 24, why);
    ravlo_fuzz::check(written.has_value(), [&] { return "a rendering the writer refuses: " + why; });
    ravlo_fuzz::check(smf_parse(std::move(*written), error).has_value(), [&] { return "a written file that does not read: " + error.what; });
    return 0;
}
