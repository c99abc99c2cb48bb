// Rendering speed: player_render_song of a large song into a buffer.
//
// The song has 16 tracks of notes on every line, a controller slide on
// every cell (an event on every tick), MIDI clock, and 160 positions: about
// two million events. Printed: events, bytes, time, events per second and
// the peak resident memory of the process.
//
//   ravlo-bench-render [positions]     (default 160)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace {

// Counts the events of Standard MIDI File track data.
long count_events(const std::vector<std::uint8_t>& b) {
    long n = 0;
    std::size_t at = 0;
    while (at < b.size()) {
        while (at < b.size() && (b[at] & 0x80)) at++;  // delta-time
        at++;
        if (at >= b.size()) break;
        const std::uint8_t status = b[at++];
        const int kind = status & 0xF0;
        if (kind == 0xC0 || kind == 0xD0) at += 1;
        else if (kind >= 0x80 && kind <= 0xE0) at += 2;
        else if (status == 0xFF) at += 2 + b[at + 1];
        else if (status == 0xF0) {
            std::size_t len = 0;
            while (b[at] & 0x80) len = (len << 7) | (b[at++] & 0x7F);
            len = (len << 7) | b[at++];
            at += len;
        }
        n++;
    }
    return n;
}

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int positions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 160;
    song_ptr s(song_new());
    const int tracks = 16;
    s->blocks.clear();
    s->blocks.emplace_back(block_new(tracks, 64, 1));
    s->tracks.clear();
    for (int t = 0; t < tracks; t++) s->tracks.emplace_back(track_new("t"));
    s->sendsync = 1;
    for (int i = 0; i < 4; i++) {
        auto in = std::unique_ptr<instrument>(instrument_new());
        in->outputs[0]->midiinterface = static_cast<std::uint16_t>(1 + i);
        in->outputs[0]->midichannel = static_cast<std::uint8_t>(i);
        s->instruments.push_back(std::move(in));
    }
    block* b = s->blocks[0].get();
    for (int l = 0; l < b->length; l++)
        for (int t = 0; t < tracks; t++) {
            block_set_note(b, l, t, 0, static_cast<std::uint8_t>(30 + (l * 7 + t) % 60), static_cast<std::uint8_t>(1 + t % 4));
            block_set_command_full(b, l, t, 0, static_cast<std::uint8_t>(128 + t), static_cast<std::uint8_t>(128 + (l * 13) % 128));
        }
    s->playseqs[0]->blocknumbers.assign(static_cast<std::size_t>(positions), 0);

    const long before_kb = peak_kb();
    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    const auto start = std::chrono::steady_clock::now();
    player_render_song(s.get(), buffer.get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after_kb = peak_kb();
    const auto bytes = midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
    const long events = count_events(bytes);
    std::printf("rendered %d positions: %ld events, %zu bytes in %.3f s\n", positions, events, bytes.size(), seconds);
    std::printf("  %.1f million events per second\n", static_cast<double>(events) / seconds / 1e6);
    std::printf("  peak resident memory %ld KiB (%ld KiB before rendering)\n", after_kb, before_kb);
    return 0;
}
