// How closely a performance keeps time: the note-ons of a song as they
// arrive at a receiving sequencer client, against the times the song gives
// them, for three players in one run:
//
// - ravlo-player in the sleeping scheduling mode (2), sending to Midi Through;
// - ravlo-player in the queued scheduling mode (4), to the same port;
// - aplaymidi playing the Standard MIDI File that ravlo-render made of the
//   same song, through the sequencer's own queue, to the same port.
//
// The ideal time of each note-on comes from the rendering: its tick and the
// tempo map (24 ticks per quarter note). Each performance's latency is the
// median of its notes' offsets from their ideal times; a note's error is its
// offset minus that latency. The song is played several times by each
// player in turn (5 rounds unless told otherwise); per player and round the
// bench prints the median, 99th percentile and largest absolute error and
// the signed error of the first note-on (a player that starts late on its
// first note and then keeps its schedule shows it here), then the median
// over the rounds of the median and p99 and their ratios to aplaymidi's.
//
// Drift is measured apart, on a song of its own that lasts just over a
// minute (a note on each line of 120 ms, 512 lines at tempo 125, whose tick
// of 20 ms is exact in microseconds): the median offset of the last 32
// note-ons minus that of the first 32 (the very first one left out).
//
// Under software emulation the absolute figures mean little; the ratios
// between the players in one run are the figures to read.
//
// Each round is played twice: on an idle machine, and with busy loops
// beside it (one process per loop spinning at normal priority, 4 unless
// told otherwise, 0 for none), and both are printed. The receiving client
// runs at normal priority, as a synthesiser started by a user does, or with
// --receiver-rt at a real-time one (SCHED_FIFO 10; the players it starts
// do not inherit it).
//
//   playback_bench [--rounds N] [--busy N] [--receiver-rt] [--no-drift]
//                  [--offsets FILE] [SONG]
//   (default: 5 rounds, 4 busy loops, the example song; --offsets writes
//   every note-on's offset, a line each: half, round, player, note, ideal
//   time in s, offset from the performance's latency in ms)
// Needs a kernel sequencer: scripts/guest/run -- BUILD/bench/playback/playback_bench
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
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

// Where --offsets writes each note-on's offset, or null.
std::FILE* offsets_out = nullptr;

// One performance's figures, in milliseconds.
struct figures {
    double median = 0, p99 = 0, max = 0, first = 0, drift = 0;
    std::size_t notes = 0;
};

// The offsets (ms) of the note-ons that came through Midi Through from their ideal times.
std::vector<double> offsets_of(const std::vector<double>& ideal, const std::vector<ravlo_test::seq_event>& got) {
    std::vector<double> arrivals;
    for (const auto& e : got)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0 && e.source_client == 14) arrivals.push_back(e.time);
    const std::size_t n = std::min(arrivals.size(), ideal.size());
    std::vector<double> offsets;
    for (std::size_t i = 0; i < n; i++) offsets.push_back((arrivals[i] - ideal[i]) * 1000);
    return offsets;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

figures measure(const std::vector<double>& ideal, const std::vector<ravlo_test::seq_event>& got) {
    const std::vector<double> offsets = offsets_of(ideal, got);
    figures f;
    f.notes = offsets.size();
    if (offsets.empty()) return f;
    const double latency = median_of(offsets);
    std::vector<double> errors;
    for (double o : offsets) errors.push_back(std::fabs(o - latency));
    f.first = offsets.front() - latency;
    if (offsets_out != nullptr)
        for (std::size_t i = 0; i < offsets.size(); i++)
            std::fprintf(offsets_out, " %zu %.6f %+.3f\n", i, ideal[i], offsets[i] - latency);
    std::sort(errors.begin(), errors.end());
    const std::size_t n = errors.size();
    f.median = errors[n / 2];
    f.p99 = errors[std::min(n - 1, static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1)];
    f.max = errors.back();
    // The drift: how the last notes' offsets moved from the first ones'.
    const std::size_t k = std::min<std::size_t>(32, (n - 1) / 2);
    if (k > 0)
        f.drift = median_of({offsets.end() - static_cast<long>(k), offsets.end()}) -
                  median_of({offsets.begin() + 1, offsets.begin() + 1 + static_cast<long>(k)});
    return f;
}

// The players, in the order each round plays them.
struct performer {
    const char* name;
    int mode;  // ravlo-player's scheduling mode; -1 for aplaymidi
};
constexpr performer performers[] = {{"ravlo-player (sleeping, 2)", 2},
                                    {"ravlo-player (queued, 4)", 4},
                                    {"aplaymidi (ravlo-render)", -1}};
constexpr std::size_t reference = 2;  // aplaymidi: what the ratios divide by

// A song and its rendering, with the ideal times of its note-ons.
struct piece {
    std::string song, mid;
    std::vector<double> ideal;
};

bool prepare(piece& p) {
    const auto r = app_test::run_program(RAVLO_RENDER, {p.song, p.mid});
    if (r.status != 0) {
        std::fprintf(stderr, "ravlo-render %s failed: %s", p.song.c_str(), r.err.c_str());
        return false;
    }
    p.ideal = ideal_note_ons(ravlo_test::read_file(p.mid));
    if (p.ideal.empty()) std::fprintf(stderr, "%s has no notes\n", p.song.c_str());
    return !p.ideal.empty();
}

// Plays `p` once by `who` to Midi Through and measures what `rx` received.
figures perform(const performer& who, const piece& p, ravlo_test::seq_receiver& rx) {
    rx.clear();
    if (who.mode < 0) {
        const std::string command = "aplaymidi -p 14:0 '" + p.mid + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "aplaymidi failed\n");
        rx.settle(300ms);
        return measure(p.ideal, rx.events());
    }
    const double length = p.ideal.back() - p.ideal.front();
    const auto timeout = std::chrono::milliseconds(static_cast<long>(length * 2000) + 60000);
    const std::size_t wanted = p.ideal.size();
    app_test::player_process player(RAVLO_PLAYER, {"--port", "14:0", p.song},
                                    {.ints = {{"/apps/ravlo/scheduling_mode", who.mode}}, .strings = {}});
    rx.wait_until(
        [wanted](const auto& got) {
            std::size_t n = 0;
            for (const auto& e : got) n += e.type == SND_SEQ_EVENT_NOTEON && e.source_client == 14;
            return n >= wanted;
        },
        timeout);
    player.signal(SIGINT);
    player.finish();
    return measure(p.ideal, rx.events());
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// `count` processes that spin until they are killed; their ids.
std::vector<pid_t> start_busy_loops(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (unsigned long n = 0;; n++) asm volatile("" : "+r"(n));
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void stop_busy_loops(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// The rounds of the three players on `p`, printed, with their medians over the rounds.
void play_rounds(const char* title, int rounds, const piece& p, ravlo_test::seq_receiver& rx) {
    constexpr std::size_t players = std::size(performers);
    std::printf("\n%s: %zu note-ons over %.1f s, %d rounds\n", title, p.ideal.size(), p.ideal.back() - p.ideal.front(),
                rounds);
    std::printf("%-5s %-28s %8s %8s %8s %9s %6s\n", "round", "timing error (ms)", "median", "p99", "max", "first",
                "notes");
    std::fflush(stdout);
    std::vector<double> medians[players], p99s[players], firsts[players];
    for (int round = 1; round <= rounds; round++) {
        for (std::size_t w = 0; w < players; w++) {
            if (offsets_out != nullptr) std::fprintf(offsets_out, "# %s | %d | %s\n", title, round, performers[w].name);
            const figures f = perform(performers[w], p, rx);
            medians[w].push_back(f.median);
            p99s[w].push_back(f.p99);
            firsts[w].push_back(std::fabs(f.first));
            std::printf("%-5d %-28s %8.3f %8.3f %8.3f %+9.3f %6zu\n", round, performers[w].name, f.median, f.p99,
                        f.max, f.first, f.notes);
            std::fflush(stdout);
        }
    }
    std::printf("%-34s %8s %8s %9s %9s %9s\n", "over the rounds (median, ms)", "median", "p99", "x median", "x p99",
                "|first|");
    const double ref_median = median_of(medians[reference]), ref_p99 = median_of(p99s[reference]);
    for (std::size_t w = 0; w < players; w++) {
        const double m = median_of(medians[w]), q = median_of(p99s[w]);
        std::printf("%-34s %8.3f %8.3f %9.2f %9.2f %9.3f\n", performers[w].name, m, q, ratio(m, ref_median),
                    ratio(q, ref_p99), median_of(firsts[w]));
    }
    std::fflush(stdout);
}

// A song of just over a minute, a note on every line, for the drift.
std::string minute_song() {
    app_test::song_text s;
    s.tempo = 125;
    s.ticksperline = 6;
    s.block_lengths = {64};
    s.tracks = 1;
    s.playseqs = {std::vector<int>(8, 0)};
    s.instruments = {{{""}, 0, 0, 0}};
    for (int l = 0; l < 64; l++) s.notes.push_back({0, l, 0, 48 + (l * 7) % 24, 1});
    return s.xml();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int busy = 4;
    bool drift = true;
    bool receiver_rt = false;
    std::string song = RAVLO_SOURCE_DIR "/examples/example-song.xml";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--receiver-rt") == 0) {
            receiver_rt = true;
        } else if (std::strcmp(argv[i], "--no-drift") == 0) {
            drift = false;
        } else if (std::strcmp(argv[i], "--offsets") == 0 && i + 1 < argc) {
            offsets_out = std::fopen(argv[++i], "w");
            if (offsets_out == nullptr) {
                std::fprintf(stderr, "cannot write %s: %s\n", argv[i], std::strerror(errno));
                return 1;
            }
        } else {
            song = argv[i];
        }
    }
    ravlo_test::temp_dir dir;
    piece main_piece{song, dir.file("song.mid"), {}};
    if (!prepare(main_piece)) return 1;

    if (receiver_rt) {
        // The receiver's thread, made after this, inherits it; the players, forked, do not.
        sched_param param{};
        param.sched_priority = 10;
        if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
            std::fprintf(stderr, "cannot raise the receiver to a real-time priority: %s\n", std::strerror(errno));
    }
    ravlo_test::seq_receiver rx;
    if (!rx.ok() || !rx.subscribe_to(14, 0)) {
        std::fprintf(stderr, "no sequencer: %s\n", rx.error().c_str());
        return 1;
    }
    std::printf("receiver at %s priority\n", receiver_rt ? "a real-time" : "normal");
    play_rounds("idle", rounds, main_piece, rx);
    if (busy > 0) {
        const auto loops = start_busy_loops(busy);
        const std::string title = std::to_string(busy) + " busy loops beside it";
        play_rounds(title.c_str(), rounds, main_piece, rx);
        stop_busy_loops(loops);
    }

    if (drift) {
        piece minute{dir.file("minute.xml"), dir.file("minute.mid"), {}};
        ravlo_test::write_file(minute.song, minute_song());
        if (!prepare(minute)) return 1;
        std::printf("\ndrift over %.1f s (%zu note-ons)\n", minute.ideal.back() - minute.ideal.front(),
                    minute.ideal.size());
        std::printf("%-34s %9s %8s %8s %6s\n", "", "drift ms", "median", "p99", "notes");
        for (const auto& who : performers) {
            if (offsets_out != nullptr) std::fprintf(offsets_out, "# drift | 1 | %s\n", who.name);
            const figures f = perform(who, minute, rx);
            std::printf("%-34s %+9.3f %8.3f %8.3f %6zu\n", who.name, f.drift, f.median, f.p99, f.notes);
            std::fflush(stdout);
        }
    }
    if (offsets_out != nullptr) std::fclose(offsets_out);
    return 0;
}
