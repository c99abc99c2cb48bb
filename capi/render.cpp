// Rendering a song as the player plays it once through into a Standard
// MIDI File.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capi/internal.h"
#include "capi/render.h"
#include "smf/smf_writer.h"
#include "util/file_output.h"

namespace ravlo {

namespace {

// 2^21 ticks: about 12 hours at 120 beats per minute, longer than any real song.
constexpr unsigned render_tick_limit = 1U << 21;

}  // namespace

namespace capi {

int render_track(ravlo_song* s, rendering& out) {
    song* sp = song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    {
        edit_guard g(s);
        // The song's tempo and ticks per line commands set the song's own
        // fields as they play; a rendering leaves the song as it found it.
        const int tempo = sp->tempo, ticksperline = sp->ticksperline;
        const bool ended = player_render_song_within(sp, buffer.get(), render_tick_limit);
        sp->tempo = tempo;
        sp->ticksperline = ticksperline;
        if (!ended)
            return fail(RAVLO_ERROR_REFUSED, "the song does not end within " + std::to_string(render_tick_limit) +
                                                 " ticks (it jumps back on every pass)");
    }
    out.events = midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
    out.end_tick = buffer->tick;
    return RAVLO_OK;
}

int format0(const std::vector<std::uint8_t>& events, std::vector<std::uint8_t>& file) {
    std::string error;
    auto written = smf_write_format0(events, render_division, error);
    if (!written) return fail(RAVLO_ERROR_REFUSED, "the rendering cannot be written as a MIDI file: " + error);
    file = std::move(*written);
    return RAVLO_OK;
}

int write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    errno = 0;
    const bool written =
        file_write(path, [&](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
    if (!written)
        return fail(RAVLO_ERROR_IO, std::string("cannot write ") + path +
                                        (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    return RAVLO_OK;
}

}  // namespace capi

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_song_render_mid(ravlo_song* s, const char* path) {
    if (!capi::given(path, "path")) return RAVLO_ERROR_ARGUMENT;
    capi::rendering r;
    if (const int status = capi::render_track(s, r); status != RAVLO_OK) return status;
    std::vector<std::uint8_t> file;
    if (const int status = capi::format0(r.events, file); status != RAVLO_OK) return status;
    return capi::write_file(path, file);
}

int ravlo_song_render_mid_buffer(ravlo_song* s, void* buffer, size_t capacity, size_t* size) {
    if (!capi::given(size, "size")) return RAVLO_ERROR_ARGUMENT;
    capi::rendering r;
    if (const int status = capi::render_track(s, r); status != RAVLO_OK) return status;
    std::vector<std::uint8_t> file;
    if (const int status = capi::format0(r.events, file); status != RAVLO_OK) return status;
    return capi::give(file.data(), file.size(), buffer, capacity, size);
}

}
