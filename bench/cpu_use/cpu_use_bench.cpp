// What a performance costs the machine: the processor time that ravlo-player
// uses while it plays a song through the sequencer, beside aplaymidi playing
// the Standard MIDI File that ravlo-render made of the same song, to the same
// port (Midi Through) for the same time, in one run.
//
// Each player is started and, once its first note-on has arrived at a
// receiving client of the bench's own, measured over a fixed window of
// playing: its user and system time (all its threads) taken from the kernel
// at the window's start and end, and the note-ons that arrived meanwhile (so
// both are seen to play the same music). The user and system time is only
// sampled at the kernel's timer ticks, which charges a thread that wakes on
// the tick heavily for little work; so beside it, thread by thread (the main
// thread, the player thread, the others), the run time the scheduler counts
// (/proc/PID/task/TID/schedstat) and the wake-ups (voluntary context
// switches). ravlo-player is measured in the sleeping, the real-time clock
// and the queued scheduling mode. The players take turns in every round;
// the median over the rounds is printed, then the targets: ravlo-player's
// time at most 3x aplaymidi's plus 0.5 s per 8 s of playing, and, in the
// sleeping and the queued mode, at most 0.3 s per 30 s, by both figures.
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
#include <filesystem>
#include <functional>
#include <map>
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

// The fields of a /proc stat line after the program's name (in
// parentheses, which may hold spaces): the state is field 0, the user and
// system times 11 and 12, the scheduling policy 38. Empty when unreadable.
std::vector<std::string> stat_fields(const std::string& path) {
    std::ifstream in(path);
    std::string stat;
    if (!std::getline(in, stat)) return {};
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::vector<std::string> out;
    for (std::string field; fields >> field;) out.push_back(field);
    return out;
}

// User plus system time in seconds from a stat line's fields.
double ticks_seconds(const std::vector<std::string>& f) {
    return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User plus system time in seconds used so far by every thread of process
// `pid`; nothing once the process is gone.
std::optional<double> cpu_seconds(pid_t pid) {
    const auto f = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (f.size() < 13 || f[0] == "Z" || f[0] == "X") return std::nullopt;
    return ticks_seconds(f);
}

// What one thread has used so far. The user and system times are what the
// kernel charges by sampling at its timer ticks (a thread that wakes on the
// tick is charged heavily for little work); the run time is the scheduler's
// own count of the nanoseconds the thread ran (schedstat), which is the work.
struct thread_use {
    std::string role;         // "main", "player" or "other"
    double charged = 0;       // user + system seconds
    double run = -1;          // seconds on a processor; -1 when the kernel does not count them
    long long wakeups = 0;    // voluntary context switches: how often it slept and was woken
    long long preempted = 0;  // involuntary context switches
};

// The value of field `key` in a /proc status file, -1 when missing.
long long status_field(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stoll(line.substr(key.size() + 1));
    return -1;
}

// Every thread of process `pid` by thread id; empty once the process is gone.
// The player thread is the one named "player" or, failing that, the one at a
// real-time policy.
std::map<pid_t, thread_use> threads_of(pid_t pid) {
    std::map<pid_t, thread_use> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const pid_t tid = static_cast<pid_t>(std::atoi(name.c_str()));
        const std::string task = dir + "/" + name;
        const auto f = stat_fields(task + "/stat");
        if (f.size() < 39) continue;
        std::string comm;
        std::ifstream(task + "/comm") >> comm;
        thread_use u;
        u.role = tid == pid ? "main" : comm == "player" || f[38] != "0" ? "player" : "other";
        u.charged = ticks_seconds(f);
        std::ifstream sched(task + "/schedstat");
        long long run_ns = -1;
        if (sched >> run_ns) u.run = static_cast<double>(run_ns) / 1e9;
        u.wakeups = status_field(task + "/status", "voluntary_ctxt_switches");
        u.preempted = status_field(task + "/status", "nonvoluntary_ctxt_switches");
        out[tid] = u;
    }
    return out;
}

// What each role's threads used between two readings (threads that ended meanwhile drop out).
std::map<std::string, thread_use> used_between(const std::map<pid_t, thread_use>& before,
                                               const std::map<pid_t, thread_use>& after) {
    std::map<std::string, thread_use> out;
    for (const auto& [tid, end] : after) {
        const bool first = out.count(end.role) == 0;
        thread_use& sum = out[end.role];
        if (first) sum = thread_use{end.role, 0, 0, 0, 0};
        const auto was = before.find(tid);
        const thread_use start = was != before.end() ? was->second : thread_use{end.role, 0, 0, 0, 0};
        sum.charged += end.charged - start.charged;
        sum.run = end.run < 0 || sum.run < 0 ? -1 : sum.run + end.run - std::max(start.run, 0.0);
        sum.wakeups += end.wakeups - start.wakeups;
        sum.preempted += end.preempted - start.preempted;
    }
    return out;
}

// The note-ons that came through Midi Through so far.
std::size_t note_ons(const std::vector<ravlo_test::seq_event>& got) {
    return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const ravlo_test::seq_event& e) {
        return e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0 && e.source_client == 14;
    }));
}

// One measured window of playing.
struct window {
    double cpu = 0;           // seconds of processor time, user + system of the whole process
    std::size_t notes = 0;    // note-ons that arrived
    std::map<std::string, thread_use> threads;  // by role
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
    const auto start_threads = threads_of(pid);
    const std::size_t start_notes = note_ons(rx.events());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto end_cpu = cpu_seconds(pid);
    const auto end_threads = threads_of(pid);
    if (!start_cpu || !end_cpu) {
        w.failure = "ended before the window closed (the song is shorter than the window?)";
        return w;
    }
    w.cpu = *end_cpu - *start_cpu;
    w.threads = used_between(start_threads, end_threads);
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

// The median of `v` (not empty).
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One player's windows over the rounds.
struct player {
    const char* label;
    std::function<window()> play;
    bool judged;  // held to the target of processor time while playing
    std::vector<window> windows;

    // Why a window has no figure (the first such), empty when all were measured.
    std::string failure() const {
        for (const window& w : windows)
            if (!w.failure.empty()) return w.failure;
        return {};
    }
    // The medians over the rounds, each figure on its own.
    double median(const std::function<double(const window&)>& field) const {
        std::vector<double> v;
        for (const window& w : windows) v.push_back(field(w));
        return median_of(v);
    }
    // The roles the windows saw, main first.
    std::vector<std::string> roles() const {
        std::vector<std::string> out;
        for (const char* r : {"main", "player", "other"})
            for (const window& w : windows)
                if (w.threads.count(r) != 0) {
                    out.push_back(r);
                    break;
                }
        return out;
    }
    // A role's figure in a window, 0 where the role had no thread.
    static double of(const window& w, const std::string& role, double thread_use::*field) {
        const auto t = w.threads.find(role);
        return t == w.threads.end() ? 0 : t->second.*field;
    }
    static double count_of(const window& w, const std::string& role, long long thread_use::*field) {
        const auto t = w.threads.find(role);
        return t == w.threads.end() ? 0 : static_cast<double>(t->second.*field);
    }
};

// The whole process's run time in a window (its threads' sum); -1 when not counted.
double process_run(const window& w) {
    double sum = 0;
    for (const auto& [role, t] : w.threads) {
        if (t.run < 0) return -1;
        sum += t.run;
    }
    return sum;
}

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
        {"ravlo-player (sleeping)", [&] { return play_ravlo(rx, song, 2, seconds); }, true, {}},
        {"ravlo-player (real-time clock)", [&] { return play_ravlo(rx, song, 1, seconds); }, false, {}},
        {"ravlo-player (queued)", [&] { return play_ravlo(rx, song, 4, seconds); }, true, {}},
        {"aplaymidi (ravlo-render's file)", [&] { return play_aplaymidi(rx, mid, seconds); }, false, {}},
    };
    for (int round = 0; round < rounds; round++)
        for (player& p : players) {
            std::fprintf(stderr, "round %d: %s...\n", round + 1, p.label);
            p.windows.push_back(p.play());
        }

    std::printf("processor time over %.1f s of playing %s, median of %d round(s)\n", seconds, song.c_str(), rounds);
    std::printf("ravlo-player: %s\n", player_program().c_str());
    std::printf("charged: user + system time, as the kernel samples it at its timer ticks\n"
                "run: the scheduler's count of the time on a processor (schedstat), the work itself\n"
                "wake-ups: voluntary context switches (the thread slept and was woken)\n");
    std::printf("  %-34s %10s %10s %10s %10s %10s\n", "", "charged s", "run s", "wake-ups", "preempted",
                "note-ons");
    bool measured = true;
    for (const player& p : players) {
        if (!p.failure().empty()) {
            std::printf("  %-34s %s\n", p.label, p.failure().c_str());
            measured = false;
            continue;
        }
        std::printf("  %-34s %10.3f %10.3f %10s %10s %10.0f\n", p.label, p.median([](const window& w) { return w.cpu; }),
                    p.median(process_run), "", "",
                    p.median([](const window& w) { return static_cast<double>(w.notes); }));
        for (const std::string& role : p.roles()) {
            const double run = p.median([&](const window& w) { return player::of(w, role, &thread_use::run); });
            const std::string label = "  " + role + (role == "other" ? " threads" : " thread");
            std::printf("  %-34s %10.3f %10.3f %10.0f %10.0f\n", label.c_str(),
                        p.median([&](const window& w) { return player::of(w, role, &thread_use::charged); }), run,
                        p.median([&](const window& w) { return player::count_of(w, role, &thread_use::wakeups); }),
                        p.median([&](const window& w) { return player::count_of(w, role, &thread_use::preempted); }));
        }
    }
    if (!measured) return 1;
    const player& aplaymidi = players.back();
    const double reference = aplaymidi.median([](const window& w) { return w.cpu; });
    const double allowed = 3 * reference + 0.5 * seconds / 8;
    std::printf("target: ravlo-player <= 3 x aplaymidi + 0.5 s per 8 s of playing = %.3f s\n", allowed);
    for (const player& p : players) {
        if (&p == &aplaymidi) continue;
        const double cpu = p.median([](const window& w) { return w.cpu; });
        std::printf("  %-34s %.3f s = %.2f of the allowance, %s", p.label, cpu, cpu / allowed,
                    cpu <= allowed ? "met" : "MISSED");
        if (reference > 0) std::printf(" (%.1fx aplaymidi)", cpu / reference);
        std::printf("\n");
    }
    // Playing's own target: 0.3 s per 30 s, met only where both the sampled
    // and the counted figure are within it.
    const double limit = 0.3 * seconds / 30;
    std::printf("target: at most 0.3 s per 30 s of playing = %.3f s in %.1f s, charged and run alike\n", limit,
                seconds);
    for (const player& p : players) {
        if (!p.judged) continue;
        const double charged = p.median([](const window& w) { return w.cpu; });
        const double run = p.median(process_run);
        const bool met = charged <= limit && run >= 0 && run <= limit;
        std::printf("  %-34s charged %.3f s (%.2f of it), run %.3f s (%.2f of it): %s\n", p.label, charged,
                    charged / limit, run, run / limit,
                    met ? "met" : charged <= limit || (run >= 0 && run <= limit) ? "MISSED (the figures disagree)"
                                                                                 : "MISSED");
    }
    return 0;
}
