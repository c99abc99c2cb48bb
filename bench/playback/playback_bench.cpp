// How closely a performance keeps time: the note-ons of a song as they
// arrive at a receiving sequencer client, against the times the song gives
// them, for two players in one run:
//
// - ravlo-player in the sleeping scheduling mode, sending to Midi Through;
// - aplaymidi playing the Standard MIDI File that ravlo-render made of the
//   same song, through the sequencer's own queue, to the same port.
//
// The ideal time of each note-on comes from the rendering: its tick and the
// tempo map (24 ticks per quarter note). Each performance's latency is the
// median of its notes' offsets from their ideal times; a note's error is its
// offset minus that latency. Printed per player: median, 99th percentile and
// largest absolute error, the signed error of the first note-on (a player
// that starts late on its first note and then keeps its schedule shows it
// here) and the drift (the signed error of the last note-on). Under software
// emulation the absolute figures mean little; the ratio between the two
// players is the figure to read.
//
//   playback_bench [SONG]      (default: the example song); needs a kernel sequencer
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

// The ideal times in seconds of the note-ons of a format 0 file's track.
std::vector<double> ideal_note_ons(const std::string& f) {
    std::vector<double> times;
    if (f.size() < 22 || f.compare(0, 4, "MThd") != 0) return times;
    const int division = (static_cast<unsigned char>(f[12]) << 8) | static_cast<unsigned char>(f[13]);
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(i < f.size() ? f[i] : 0); };
    std::size_t at = 22;
    auto quantity = [&] {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            const auto b = byte(at++);
            v = (v << 7) | (b & 0x7F);
            if (b < 0x80) break;
        }
        return v;
    };
    double now = 0, tempo = 500000;  // microseconds per quarter note
    while (at < f.size()) {
        now += quantity() * tempo / division / 1e6;
        const auto status = byte(at++);
        if (status == 0xFF) {
            const auto type = byte(at++);
            const auto length = quantity();
            if (type == 0x51) tempo = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
            at += length;
        } else if (status == 0xF0) {
            at += quantity();
        } else if (status == 0xF8) {
        } else {
            if ((status & 0xF0) == 0x90 && byte(at + 1) > 0) times.push_back(now);
            at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        }
    }
    return times;
}

struct figures {
    double median, p99, max, first, drift;  // milliseconds
    std::size_t notes;
};

figures measure(const std::vector<double>& ideal, const std::vector<ravlo_test::seq_event>& got) {
    std::vector<double> arrivals;
    for (const auto& e : got)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0 && e.source_client == 14) arrivals.push_back(e.time);
    const std::size_t n = std::min(arrivals.size(), ideal.size());
    figures f{0, 0, 0, 0, 0, n};
    if (n == 0) return f;
    // Each note's offset from its ideal time; the performance's latency is their median.
    std::vector<double> offsets;
    for (std::size_t i = 0; i < n; i++) offsets.push_back((arrivals[i] - ideal[i]) * 1000);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double latency = sorted[n / 2];
    std::vector<double> errors;
    for (double o : offsets) errors.push_back(o - latency);
    f.first = errors.front();
    f.drift = errors.back();
    for (auto& e : errors) e = std::fabs(e);
    std::sort(errors.begin(), errors.end());
    f.median = errors[n / 2];
    f.p99 = errors[std::min(n - 1, static_cast<std::size_t>(std::ceil(0.99 * n)) - 1)];
    f.max = errors.back();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string song = argc > 1 ? argv[1] : RAVLO_SOURCE_DIR "/examples/example-song.xml";
    ravlo_test::temp_dir dir;
    const std::string mid = dir.file("song.mid");
    const auto r = app_test::run_program(RAVLO_RENDER, {song, mid});
    if (r.status != 0) {
        std::fprintf(stderr, "ravlo-render failed: %s", r.err.c_str());
        return 1;
    }
    const auto ideal = ideal_note_ons(ravlo_test::read_file(mid));
    if (ideal.empty()) {
        std::fprintf(stderr, "the song has no notes\n");
        return 1;
    }
    const double length = ideal.back() - ideal.front();
    const auto timeout = std::chrono::milliseconds(static_cast<long>(length * 2000) + 60000);

    ravlo_test::seq_receiver rx;
    if (!rx.ok() || !rx.subscribe_to(14, 0)) {
        std::fprintf(stderr, "no sequencer: %s\n", rx.error().c_str());
        return 1;
    }
    auto note_ons = [&](const auto& got) {
        std::size_t n = 0;
        for (const auto& e : got) n += e.type == SND_SEQ_EVENT_NOTEON && e.source_client == 14;
        return n >= ideal.size();
    };

    std::printf("%zu note-ons over %.1f s\n", ideal.size(), length);
    std::fflush(stdout);
    figures player{};
    {
        app_test::player_process p(RAVLO_PLAYER, {"--port", "14:0", song},
                                   {.ints = {{"/apps/ravlo/scheduling_mode", 2}}, .strings = {}});
        rx.wait_until(note_ons, timeout);
        p.signal(SIGINT);
        p.finish();
        player = measure(ideal, rx.events());
    }
    rx.clear();
    figures reference{};
    {
        const std::string command = "aplaymidi -p 14:0 '" + mid + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "aplaymidi failed\n");
        rx.settle(300ms);
        reference = measure(ideal, rx.events());
    }

    std::printf("%-28s %8s %8s %8s %9s %9s %6s\n", "timing error (ms)", "median", "p99", "max", "first",
                "drift", "notes");
    auto row = [](const char* who, const figures& f) {
        std::printf("%-28s %8.3f %8.3f %8.3f %+9.3f %+9.3f %6zu\n", who, f.median, f.p99, f.max, f.first, f.drift,
                    f.notes);
    };
    row("ravlo-player (sleeping)", player);
    row("aplaymidi (ravlo-render)", reference);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-28s %8.2f %8.2f %8.2f %9.2f %9.2f\n", "ratio player / aplaymidi",
                ratio(player.median, reference.median), ratio(player.p99, reference.p99),
                ratio(player.max, reference.max), ratio(std::fabs(player.first), std::fabs(reference.first)),
                ratio(std::fabs(player.drift), std::fabs(reference.drift)));
    return 0;
}
