// What a performance costs the machine: the processor time that ravlo-player
// uses while it plays a song through the sequencer, beside aplaymidi playing
// the Standard MIDI File that ravlo-render made of the same song, to the same
// port (Midi Through) for the same time, in one run.
//
// Each player is started and, once its first note-on has arrived at a
// receiving client of the bench's own, measured over a fixed window of
// playing: its user and system time (all its threads) taken from the kernel
// at the window's start and end, and the note-ons that arrived meanwhile (so
// both are seen to play the same music). ravlo-player is measured in the
// sleeping, the real-time clock and the queued scheduling mode. The players take turns
// in every round; the median over the rounds is printed, then the target:
// ravlo-player's time at most 3x aplaymidi's plus 0.5 s per 8 s of playing.
//
//   cpu_use_bench [SECONDS [ROUNDS [SONG]]]   (default 8 s, 1 round, the example song)
//
// RAVLO_BENCH_PLAYER names another ravlo-player to measure (another build's,
// say) in place of this build's.
//
// Needs a kernel sequencer (and /dev/rtc for the clock mode); on a machine
// without them:   scripts/guest/run -- BUILD/bench/cpu_use/cpu_use_bench
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

// User plus system time in seconds used so far by every thread of process
// `pid`; nothing once the process is gone.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The program's name (in parentheses) may hold spaces; the fields after it
    // start with the state, and the user and system times are the 12th and 13th.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    long long user = -1, system = -1;
    for (int i = 0; i < 13 && fields >> field; i++) {
        if (i == 0 && (field == "Z" || field == "X")) return std::nullopt;
        if (i == 11) user = std::stoll(field);
        if (i == 12) system = std::stoll(field);
    }
    if (user < 0 || system < 0) return std::nullopt;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The note-ons that came through Midi Through so far.
std::size_t note_ons(const std::vector<ravlo_test::seq_event>& got) {
    return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const ravlo_test::seq_event& e) {
        return e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0 && e.source_client == 14;
    }));
}

// One measured window of playing.
struct window {
    double cpu = 0;           // seconds of processor time
    std::size_t notes = 0;    // note-ons that arrived
    std::string failure;      // why there is no figure; empty when measured
};

// Measures process `pid` over `seconds` of playing, from its first note-on
// on. The receiver has been cleared before the process started.
window measure(ravlo_test::seq_receiver& rx, pid_t pid, double seconds) {
    window w;
    if (pid <= 0) {
        w.failure = "did not start";
        return w;
    }
    if (!rx.wait_until([](const auto& got) { return note_ons(got) > 0; }, 60s)) {
        w.failure = "played no note within 60 s";
        return w;
    }
    const auto start_cpu = cpu_seconds(pid);
    const std::size_t start_notes = note_ons(rx.events());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto end_cpu = cpu_seconds(pid);
    if (!start_cpu || !end_cpu) {
        w.failure = "ended before the window closed (the song is shorter than the window?)";
        return w;
    }
    w.cpu = *end_cpu - *start_cpu;
    w.notes = note_ons(rx.events()) - start_notes;
    return w;
}

// The ravlo-player to measure.
std::string player_program() {
    const char* other = std::getenv("RAVLO_BENCH_PLAYER");
    return other != nullptr && *other != '\0' ? other : RAVLO_PLAYER;
}

// ravlo-player in scheduling mode `mode`, sending everything to Midi Through.
window play_ravlo(ravlo_test::seq_receiver& rx, const std::string& song, int mode, double seconds) {
    rx.clear();
    app_test::player_process p(player_program(), {"--port", "14:0", song},
                               {.ints = {{"/apps/ravlo/scheduling_mode", mode}}, .strings = {}});
    window w = measure(rx, p.pid(), seconds);
    p.signal(SIGINT);
    const app_test::run_result r = p.finish();
    if (w.failure.empty() && r.status != 0)
        w.failure = "exited with status " + std::to_string(r.status) + ": " + r.err;
    return w;
}

// aplaymidi playing `mid` to Midi Through.
window play_aplaymidi(ravlo_test::seq_receiver& rx, const std::string& mid, double seconds) {
    rx.clear();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("aplaymidi", "aplaymidi", "-p", "14:0", mid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    window w = measure(rx, pid, seconds);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return w;
}

// One player's windows over the rounds.
struct player {
    const char* label;
    std::function<window()> play;
    std::vector<window> windows;

    // Why a window has no figure (the first such), empty when all were measured.
    std::string failure() const {
        for (const window& w : windows)
            if (!w.failure.empty()) return w.failure;
        return {};
    }
    // The medians over the rounds.
    double median_cpu() const {
        return median([](const window& w) { return w.cpu; });
    }
    double median_notes() const {
        return median([](const window& w) { return static_cast<double>(w.notes); });
    }

private:
    double median(double (*field)(const window&)) const {
        std::vector<double> v;
        for (const window& w : windows) v.push_back(field(w));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 1);
    const std::string song = argc > 3 ? argv[3] : RAVLO_SOURCE_DIR "/examples/example-song.xml";
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: cpu_use_bench [SECONDS [ROUNDS [SONG]]]\n");
        return 2;
    }
    ravlo_test::temp_dir dir;
    const std::string mid = dir.file("song.mid");
    const auto rendered = app_test::run_program(RAVLO_RENDER, {song, mid});
    if (rendered.status != 0) {
        std::fprintf(stderr, "ravlo-render failed: %s", rendered.err.c_str());
        return 1;
    }
    ravlo_test::seq_receiver rx;
    if (!rx.ok() || !rx.subscribe_to(14, 0)) {
        std::fprintf(stderr, "cpu_use_bench needs a kernel sequencer (%s); on a machine without one run it as\n"
                     "  scripts/guest/run -- %s\n", rx.error().c_str(), argv[0]);
        return 1;
    }

    std::vector<player> players = {
        {"ravlo-player (sleeping)", [&] { return play_ravlo(rx, song, 2, seconds); }, {}},
        {"ravlo-player (real-time clock)", [&] { return play_ravlo(rx, song, 1, seconds); }, {}},
        {"ravlo-player (queued)", [&] { return play_ravlo(rx, song, 4, seconds); }, {}},
        {"aplaymidi (ravlo-render's file)", [&] { return play_aplaymidi(rx, mid, seconds); }, {}},
    };
    for (int round = 0; round < rounds; round++)
        for (player& p : players) {
            std::fprintf(stderr, "round %d: %s...\n", round + 1, p.label);
            p.windows.push_back(p.play());
        }

    std::printf("processor time over %.1f s of playing %s, median of %d round(s)\n", seconds, song.c_str(), rounds);
    std::printf("ravlo-player: %s\n", player_program().c_str());
    std::printf("  %-32s %10s %10s\n", "", "cpu s", "note-ons");
    bool measured = true;
    for (const player& p : players) {
        if (!p.failure().empty()) {
            std::printf("  %-32s %s\n", p.label, p.failure().c_str());
            measured = false;
            continue;
        }
        std::printf("  %-32s %10.3f %10.0f\n", p.label, p.median_cpu(), p.median_notes());
    }
    if (!measured) return 1;
    const player& aplaymidi = players.back();
    const double reference = aplaymidi.median_cpu();
    const double allowed = 3 * reference + 0.5 * seconds / 8;
    std::printf("target: ravlo-player <= 3 x aplaymidi + 0.5 s per 8 s of playing = %.3f s\n", allowed);
    for (const player& p : players) {
        if (&p == &aplaymidi) continue;
        const double cpu = p.median_cpu();
        std::printf("  %-32s %.3f s = %.2f of the allowance, %s", p.label, cpu, cpu / allowed,
                    cpu <= allowed ? "met" : "MISSED");
        if (reference > 0) std::printf(" (%.1fx aplaymidi)", cpu / reference);
        std::printf("\n");
    }
    return 0;
}
