// Tick timing: how punctually the player thread starts each tick's work.
//
// The player plays a block over and over at tempo 250 (ticks of 10 ms) in
// sleeping mode, and in real-time clock mode where /dev/rtc exists. Its
// editor timestamps every editor_tick_begin; the wake-up error of tick k is
// that stamp minus the ideal time start + (k + 1) x tick length. Beside it,
// in the same run and at the same priority, a bare reference loop sleeps to
// the same kind of absolute times and stamps its wake-ups: the floor that
// this machine's timers and scheduler allow. It runs alongside the player,
// half a tick out of phase, so both see the same machine load.
//
//   ravlo-bench-tick-timing [ticks]     (default 20000, that is 200 s)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/player/bench_editor.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"
#include "player/priority.h"

using namespace ravlo;

using clock_type = std::chrono::steady_clock;

namespace {

constexpr int tempo = 250;
constexpr long tick_us = 2500000 / tempo;

struct figures {
    double median, p99, max, drift;
};

figures summarise(std::vector<double> errors) {
    const double drift = errors.back();
    std::sort(errors.begin(), errors.end());
    auto at = [&](double q) { return errors[static_cast<std::size_t>(q * static_cast<double>(errors.size() - 1))]; };
    return {at(0.5), at(0.99), errors.back(), drift};
}

// Wake-up errors in microseconds of stamps against start + (k + 1) ticks.
std::vector<double> errors_of(const std::vector<clock_type::time_point>& stamps, clock_type::time_point start) {
    std::vector<double> e;
    e.reserve(stamps.size());
    for (std::size_t k = 0; k < stamps.size(); k++) {
        const auto ideal = start + std::chrono::microseconds(tick_us * static_cast<long>(k + 1));
        e.push_back(std::chrono::duration<double, std::micro>(stamps[k] - ideal).count());
    }
    return e;
}

void sleep_until(clock_type::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// The reference: an absolute-time sleep loop at the player thread's priority.
std::vector<double> reference_loop(int ticks, bool* realtime) {
    *realtime = ravlo::set_timing_priority(true);
    std::vector<clock_type::time_point> stamps;
    stamps.reserve(static_cast<std::size_t>(ticks));
    const auto start = clock_type::now() + std::chrono::microseconds(tick_us / 2);
    for (int k = 0; k < ticks; k++) {
        sleep_until(start + std::chrono::microseconds(tick_us * (k + 1)));
        stamps.push_back(clock_type::now());
    }
    return errors_of(stamps, start);
}

void print(const char* what, const figures& f) {
    std::printf("  %-26s median %8.1f us   p99 %8.1f us   max %9.1f us   drift at end %8.1f us\n", what,
                f.median, f.p99, f.max, f.drift);
}

void run(int scheduling, int ticks) {
    song_ptr s(song_new());
    s->tempo = tempo;
    auto in = std::unique_ptr<instrument>(instrument_new());
    s->instruments.push_back(std::move(in));
    for (int l = 0; l < 64; l += 2) block_set_note(s->blocks[0].get(), l, l % 4, 0, static_cast<std::uint8_t>(40 + l), 1);
    midi m;  // no sequencer: the placeholder alone, which drops what it gets
    m.outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    bench_editor e;
    e.ticks.reserve(static_cast<std::size_t>(ticks));
    player_ptr owned(player_open(s.get(), &e, &m));  // closed before `m` goes
    player* p = owned.get();
    player_set_scheduler(p, scheduling);
    if (p->scheduling != scheduling) {
        std::printf("scheduling mode %d unavailable here (fell back to %d)\n", scheduling, p->scheduling);
        return;
    }
    bool reference_rt = false;
    std::vector<double> reference;
    std::thread ref([&] { reference = reference_loop(ticks, &reference_rt); });
    player_start(p, 2, 0, 0, 0, 0);
    while (e.ticks.size() < static_cast<std::size_t>(ticks)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = p->start_time;
    player_stop(p);
    ref.join();
    const figures player_f = summarise(errors_of(e.ticks, start));
    const figures reference_f = summarise(reference);
    std::printf("%s, %d ticks at tempo %d (%ld us), real-time policy %s\n",
                scheduling == 1 ? "real-time clock mode" : "sleeping mode", ticks, tempo, tick_us,
                reference_rt ? "granted" : "refused (normal policy)");
    print("player thread", player_f);
    print("reference sleep loop", reference_f);
    std::printf("  p99 ratio player / reference: %.2f\n", reference_f.p99 > 0 ? player_f.p99 / reference_f.p99 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    run(2, ticks);
    if (access("/dev/rtc", R_OK) == 0) run(1, ticks);
    else std::printf("no /dev/rtc: real-time clock mode not measured\n");
    return 0;
}
