// What a user waits for when a large song is loaded, saved or rendered: the
// programs run as whole processes on generated songs of three sizes, each
// beside libxml2's own command-line tool on the same file in the same run.
//
//   load    load_song SONG               beside  xmllint --noout SONG
//           (song_load alone)                    xmllint --stream --noout SONG
//           ravlo-list SONG (load, listing)
//   save    ravlo-convert SONG OUT       beside  xmllint --output OUT SONG
//   render  ravlo-render SONG OUT.mid    beside  xmllint --noout SONG
//
// Each song has blocks of 32 tracks by 256 lines with half of the note cells
// and a quarter of the command cells filled and four instruments; the
// largest has 128 blocks (about 46 MB). The commands are controllers,
// pressure and velocities, so the song plays straight through once. The
// programs take turns in every round, so what else the machine does falls
// on all of them alike. Printed per program: the best and the median wall
// time, the best processor time (user + system, of the process and its
// children) and the peak resident memory, each taken from the finished
// child; then the ratios to the baselines and the time per megabyte at each
// size, which shows whether the growth is linear.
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

#include "model/song_file.h"

namespace {

// A song of `blocks` blocks shaped as the header says.
song_ptr generated_song(int blocks) {
    static const std::uint8_t commands[] = {12, 13, 128 + 7, 128 + 10, 128 + 1, 128 + 91};
    song_ptr s(song_new());
    s->name = "Generated, " + std::to_string(blocks) + " blocks";
    s->blocks.clear();
    s->playseqs[0]->blocknumbers.clear();
    for (int b = 0; b < blocks; b++) {
        block* blk = block_new(32, 256, 1);
        blk->name = "Block " + std::to_string(b + 1);
        for (int t = 0; t < 32; t++)
            for (int l = 0; l < 256; l++) {
                if ((l + t) % 2 == 0)
                    block_set_note(blk, l, t, 0, static_cast<std::uint8_t>(24 + (b * 5 + t * 7 + l) % 72),
                                   static_cast<std::uint8_t>(1 + t % 4));
                if ((l + t) % 4 == 1)
                    block_set_command_full(blk, l, t, 0, commands[(b + t + l) % 6],
                                           static_cast<std::uint8_t>((b + t * 3 + l) % 128));
            }
        s->blocks.emplace_back(blk);
        s->playseqs[0]->blocknumbers.push_back(b);
    }
    s->tracks.clear();
    for (int t = 0; t < 32; t++) s->tracks.emplace_back(track_new(("Track " + std::to_string(t + 1)).c_str()));
    for (int i = 0; i < 4; i++) {
        s->instruments.emplace_back(instrument_new());
        s->instruments.back()->name = "Instrument " + std::to_string(i + 1);
        s->instruments.back()->outputs[0]->midichannel = static_cast<std::uint8_t>(i);
    }
    return s;
}

// What one run of a program cost.
struct run {
    double wall = 0, cpu = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs `argv` with its standard output to /dev/null and returns its costs.
run run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    run r;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// One program measured over the rounds.
struct program {
    const char* label;
    std::vector<std::string> argv;
    std::vector<run> runs;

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

void print_ratio(const char* what, const program& a, const program& b, const char* target) {
    std::printf("  %-44s wall %.2f best %.2f median   cpu %.2f best%s\n", what, a.best_wall() / b.best_wall(),
                a.median_wall() / b.median_wall(), a.best_cpu() / b.best_cpu(), target);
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
    for (int blocks : {8, 32, 128}) {
        const std::string song = base + "-" + std::to_string(blocks) + ".xml";
        {
            song_ptr s = generated_song(blocks);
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
        };
        for (int round = 0; round < rounds; round++)
            for (program& p : programs) p.runs.push_back(run_program(p.argv));

        std::printf("%d blocks: %.1f MB\n", blocks, mb);
        for (const program& p : programs)
            std::printf("  %-26s %8.3f %8.3f %8.3f %8.1f%s\n", p.label, p.best_wall(), p.median_wall(), p.best_cpu(),
                        static_cast<double>(p.peak_kib()) / 1024, p.failed() ? "  [failed]" : "");
        const program &load = programs[0], &list = programs[1], &lint = programs[2], &stream = programs[3],
                      &convert = programs[4], &lint_out = programs[5], &render = programs[6];
        print_ratio("load: load_song / xmllint --noout", load, lint, "  (target <= 0.6)");
        print_ratio("load: ravlo-list / xmllint --noout", list, lint, "");
        print_ratio("load: load_song / xmllint --stream --noout", load, stream, "");
        print_ratio("save: ravlo-convert / xmllint --output", convert, lint_out, "  (target <= 1.0)");
        print_ratio("render: ravlo-render / xmllint --noout", render, lint, "  (target <= 0.7)");
        std::printf("  peak memory: ravlo-list %.1f MiB, ravlo-render %.1f MiB (target <= 64), xmllint --noout %.1f MiB\n",
                    static_cast<double>(list.peak_kib()) / 1024, static_cast<double>(render.peak_kib()) / 1024,
                    static_cast<double>(lint.peak_kib()) / 1024);
        growth.push_back({mb, load.best_cpu() / mb, convert.best_cpu() / mb, render.best_cpu() / mb});
        for (const std::string& f : {song, out, out_lint, mid}) std::filesystem::remove(f);
    }
    std::printf("growth: best cpu milliseconds per MB\n");
    for (const size_row& g : growth)
        std::printf("  %6.1f MB   load %6.2f   save %6.2f   render %6.2f\n", g.mb, g.load * 1e3, g.save * 1e3,
                    g.render * 1e3);
    return 0;
}
