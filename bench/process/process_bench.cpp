// What a user waits for when a large song is loaded, saved or rendered: the
// programs run as whole processes on generated songs of four sizes, each
// beside libxml2's own command-line tool on the same file in the same run.
//
//   load    load_song SONG               beside  xmllint --noout SONG
//           (song_load alone)                    xmllint --stream --noout SONG
//                                                sax2_floor SONG (libxml2's SAX2
//                                                parser doing nothing)
//           ravlo-list SONG (load, listing)
//   save    ravlo-convert SONG OUT       beside  xmllint --output OUT SONG
//   render  ravlo-render SONG OUT.mid    beside  xmllint --noout SONG
//
// Each song has blocks of 32 tracks by 256 lines with half of the note cells
// and a quarter of the command cells filled and four instruments: 8, 32,
// 128 and 280 blocks (about 3, 11, 46 and 100 MB). The commands are controllers,
// pressure and velocities, so the song plays straight through once. The
// programs take turns in every round, so what else the machine does falls
// on all of them alike. Printed per program: the best and the median wall
// time, the best processor time (user + system, of the process and its
// children) and the peak resident memory, each taken from the finished
// child; then the ratios to the baselines and the time per megabyte at each
// size, which shows whether the growth is linear. Last, the targets checked
// on the largest song, each as a ratio with "met" or "MISSED":
//
//   load    ravlo-list                   <= 0.6 x xmllint --noout
//   floor   load_song                    <= 1.5 x sax2_floor, at every size
//   memory  ravlo-list, ravlo-render     <= 64 MiB or 3 x the song's own size
//   save    ravlo-convert                <= 1.0 x xmllint --output
//   render  ravlo-render                 <= 0.7 x xmllint --noout
//   growth  time per MB at the largest size <= 1.3 x that at the smallest
//
//   process_bench [ROUNDS] [FOLDER]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process/process_run.h"
#include "bench/process/render_figures.h"
#include "model/song_file.h"
#include "sample_songs/large_songs.h"

using namespace ravlo;

namespace {

using run = process_bench::run_cost;
using process_bench::run_program;

// One program measured over the rounds.
struct program {
    const char* label;
    std::vector<std::string> argv;
    std::vector<run> runs;

    // Best and median over the rounds, the peak of the peaks, and whether any run failed.
    double best_wall() const { return pick(&run::wall, true); }
    double median_wall() const { return pick(&run::wall, false); }
    double best_cpu() const { return pick(&run::cpu, true); }
    long peak_kib() const {
        long peak = 0;
        for (const run& r : runs) peak = std::max(peak, r.peak_kib);
        return peak;
    }
    bool failed() const {
        return std::any_of(runs.begin(), runs.end(), [](const run& r) { return r.status != 0; });
    }

private:
    double pick(double run::*field, bool best) const {
        std::vector<double> v;
        for (const run& r : runs) v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : best ? v.front() : v[v.size() / 2];
    }
};

// Prints a's figures over b's: best and median wall time, best processor time.
void print_ratio(const char* what, const program& a, const program& b) {
    std::printf("  %-44s wall %.2f best %.2f median   cpu %.2f best\n", what, a.best_wall() / b.best_wall(),
                a.median_wall() / b.median_wall(), a.best_cpu() / b.best_cpu());
}

// The bytes the song's records hold: the cells of its blocks, its positions,
// names and messages.
std::size_t model_bytes(const song& s) {
    std::size_t bytes = sizeof(song);
    for (const auto& b : s.blocks)
        bytes += sizeof(block) + static_cast<std::size_t>(b->tracks) * static_cast<std::size_t>(b->length) *
                                     (2 + 2 * static_cast<std::size_t>(b->commandpages));
    for (const auto& p : s.playseqs) bytes += sizeof(playseq) + p->blocknumbers.size() * sizeof(int);
    bytes += (s.tracks.size() * sizeof(track)) + (s.instruments.size() * sizeof(instrument));
    for (const auto& m : s.messages) bytes += sizeof(message) + m->data.size();
    return bytes;
}

// One target: `value` against `limit`, both printed.
bool check(const char* what, double value, double limit) {
    const bool met = value <= limit;
    std::printf("  %-46s %7.2f   target <= %5.2f   %s\n", what, value, limit, met ? "met" : "MISSED");
    return met;
}

// The load beside libxml2's SAX2 floor at each size: best wall and processor
// times of load_song over those of sax2_floor.
struct floor_row {
    double mb, wall, cpu;
};
std::vector<floor_row> floor_rows;

// Prints and keeps load_song's figures over the floor's for one size.
void load_over_floor(double mb, const program& load, const program& floor) {
    print_ratio("load: load_song / sax2_floor", load, floor);
    floor_rows.push_back({mb, load.best_wall() / floor.best_wall(), load.best_cpu() / floor.best_cpu()});
}

// The floor target: the worst ratio over the sizes (best processor time,
// which what else the machine does touches least).
bool check_floor() {
    double worst = 0;
    for (const floor_row& r : floor_rows) worst = std::max(worst, r.cpu);
    std::printf("load over the SAX2 floor (best cpu):");
    for (const floor_row& r : floor_rows) std::printf("  %.1f MB %.2f", r.mb, r.cpu);
    std::printf("\n");
    return check("load: load_song / sax2_floor, worst size", worst, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string base = folder + "/ravlo-process-bench-" + std::to_string(getpid());
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "process_bench: xmllint is needed (package libxml2-utils)\n");
        return 1;
    }

    std::printf("whole processes, %d rounds; times in seconds, memory in MiB (peak resident)\n", rounds);
    std::printf("%-28s %8s %8s %8s %8s\n", "", "wall", "median", "cpu", "peak");
    struct size_row {
        double mb;
        double load, save, render;  // best cpu seconds per MB
    };
    std::vector<size_row> growth;
    bool failed = false;
    // The figures of the largest song, for the targets.
    struct {
        double mb = 0, model_mib = 0;
        double load = 0, save = 0, render = 0;  // best wall time over the baseline's
        double list_mib = 0, render_mib = 0;
    } largest;
    for (int blocks : {8, 32, 128, 280}) {
        const std::string song = base + "-" + std::to_string(blocks) + ".xml";
        double model_mib = 0;
        {
            song_ptr s = ravlo_samples::playable_song(blocks);
            model_mib = static_cast<double>(model_bytes(*s)) / (1024 * 1024);
            if (!song_save(s.get(), song.c_str())) {
                std::fprintf(stderr, "process_bench: cannot write %s\n", song.c_str());
                return 1;
            }
        }
        const double mb = static_cast<double>(std::filesystem::file_size(song)) / 1e6;
        const std::string out = base + "-out.xml", out_lint = base + "-out-lint.xml", mid = base + ".mid";
        std::vector<program> programs = {
            {"load_song (load)", {RAVLO_LOAD_SONG, song}, {}},
            {"ravlo-list (load, listing)", {RAVLO_LIST, song}, {}},
            {"xmllint --noout", {"xmllint", "--noout", song}, {}},
            {"xmllint --stream --noout", {"xmllint", "--stream", "--noout", song}, {}},
            {"ravlo-convert (load, save)", {RAVLO_CONVERT, song, out}, {}},
            {"xmllint --output", {"xmllint", "--output", out_lint, song}, {}},
            {"ravlo-render (load, render)", {RAVLO_RENDER, song, mid}, {}},
            {"sax2_floor (SAX2, nothing)", {RAVLO_SAX2_FLOOR, song}, {}},
        };
        for (int round = 0; round < rounds; round++)
            for (program& p : programs) p.runs.push_back(run_program(p.argv));

        std::printf("%d blocks: %.1f MB\n", blocks, mb);
        for (const program& p : programs)
            std::printf("  %-26s %8.3f %8.3f %8.3f %8.1f%s\n", p.label, p.best_wall(), p.median_wall(), p.best_cpu(),
                        static_cast<double>(p.peak_kib()) / 1024, p.failed() ? "  [failed]" : "");
        const program &load = programs[0], &list = programs[1], &lint = programs[2], &stream = programs[3],
                      &convert = programs[4], &lint_out = programs[5], &render = programs[6];
        print_ratio("load: load_song / xmllint --noout", load, lint);
        print_ratio("load: ravlo-list / xmllint --noout", list, lint);
        print_ratio("load: load_song / xmllint --stream --noout", load, stream);
        load_over_floor(mb, load, programs[7]);
        print_ratio("save: ravlo-convert / xmllint --output", convert, lint_out);
        print_ratio("render: ravlo-render / xmllint --noout", render, lint);
        std::printf("  peak memory: ravlo-list %.1f MiB, ravlo-render %.1f MiB, xmllint --noout %.1f MiB;"
                    " the song's records %.1f MiB\n",
                    static_cast<double>(list.peak_kib()) / 1024, static_cast<double>(render.peak_kib()) / 1024,
                    static_cast<double>(lint.peak_kib()) / 1024, model_mib);
        growth.push_back({mb, load.best_cpu() / mb, convert.best_cpu() / mb, render.best_cpu() / mb});
        largest = {mb,
                   model_mib,
                   list.best_wall() / lint.best_wall(),
                   convert.best_wall() / lint_out.best_wall(),
                   render.best_wall() / lint.best_wall(),
                   static_cast<double>(list.peak_kib()) / 1024,
                   static_cast<double>(render.peak_kib()) / 1024};
        if (std::any_of(programs.begin(), programs.end(), [](const program& p) { return p.failed(); })) failed = true;
        for (const std::string& f : {song, out, out_lint, mid}) std::filesystem::remove(f);
    }
    std::printf("growth: best cpu milliseconds per MB\n");
    for (const size_row& g : growth)
        std::printf("  %6.1f MB   load %6.2f   save %6.2f   render %6.2f\n", g.mb, g.load * 1e3, g.save * 1e3,
                    g.render * 1e3);

    std::printf("targets on the %.1f MB song (best wall times; memory: 64 MiB or 3x the song's %.1f MiB):\n",
                largest.mb, largest.model_mib);
    const double memory_limit = std::max(64.0, 3 * largest.model_mib);
    bool met = true;
    met &= check("load: ravlo-list / xmllint --noout", largest.load, 0.6);
    met &= check_floor();
    met &= check("peak memory of ravlo-list, MiB", largest.list_mib, memory_limit);
    met &= check("peak memory of ravlo-render, MiB", largest.render_mib, memory_limit);
    met &= check("save: ravlo-convert / xmllint --output", largest.save, 1.0);
    met &= check("render: ravlo-render / xmllint --noout", largest.render, 0.7);
    const size_row &small = growth.front(), &large = growth.back();
    met &= check("growth: load per MB, largest / smallest", large.load / small.load, 1.3);
    met &= check("growth: save per MB, largest / smallest", large.save / small.save, 1.3);
    met &= check("growth: render per MB, largest / smallest", large.render / small.render, 1.3);
    std::printf("%s\n", failed ? "a program failed (see [failed] above)" : met ? "every target met" : "a target MISSED");
    if (!render_bench::render_figures(rounds, base)) failed = true;
    return failed ? 1 : 0;
}
