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

#include "bench/player/dense_song.h"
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
    song_ptr s = ravlo_bench::dense_song(positions, true);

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
