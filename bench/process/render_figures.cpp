// ravlo-render's own figures, beside references run in the same rounds:
//
//   start   ravlo-render --help, and a .mid of a four-line song (into a
//           file, which is synced to the disk before it replaces the old
//           one, and to standard output, which is not),
//           each beside aplaymidi --help (which opens the sequencer first:
//           where there is none, it says so and exits; either way it is a
//           program of the sequencer library starting up)      <= 1.5x
//           The file is written twice: in the benchmark's folder, where the
//           syncs wait for its disk, and on a tmpfs (where a sync has no
//           disk to wait for) when one is mounted; the difference of the
//           two is printed as the syncs' share. Those renders replace
//           the file the last run left; a new OUT (removed before each
//           run, outside the time) is timed on both as well.
//   render  ravlo-render SONG OUT.mid beside load_song SONG (the load alone)
//           on generated songs of about 3, 11, 46 and 100 MB   <= 1.2x
//   memory  peak resident memory of those renders               <= 64 MiB
//   growth  render time per MB at the largest size over the smallest
//
// With RAVLO_RENDER_BEFORE naming another build's ravlo-render, that one's
// start-up (--help, to standard output, and a .mid replacing one or new) is
// timed in the same turns and printed beside, for a before and after in one run.
// Start-up is timed over many runs (11 per round, or RAVLO_START_RUNS), taking turns, and the
// median of each is compared; the renders take the best of the rounds, as
// the load figures do. All of them are wall times of whole processes:
// on a busy machine they move from run to run, which is why every figure
// is printed beside its reference from the same run and none fails a test.
#include "bench/process/render_figures.h"

#include "bench/process/process_run.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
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
#include "sample_songs/large_songs.h"

namespace render_bench {

namespace {

using cost = process_bench::run_cost;

// Runs `argv` with standard output and error to /dev/null.
cost run(const std::vector<std::string>& argv) { return process_bench::run_program(argv, true); }

struct measured {
    std::string label;
    std::vector<std::string> argv;
    bool must_succeed = true;
    std::vector<cost> runs;
    std::string fresh;  // a file removed before each run (not timed): the render makes a new one

    void take_turn() {
        if (!fresh.empty()) std::filesystem::remove(fresh);
        runs.push_back(run(argv));
    }

    double wall(bool best) const {
        std::vector<double> v;
        for (const cost& c : runs) v.push_back(c.wall);
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : best ? v.front() : v[v.size() / 2];
    }
    double best_cpu() const {
        double best = 1e300;
        for (const cost& c : runs) best = std::min(best, c.cpu);
        return best;
    }
    double peak_mib() const {
        long peak = 0;
        for (const cost& c : runs) peak = std::max(peak, c.peak_kib);
        return static_cast<double>(peak) / 1024;
    }
    bool failed() const {
        return must_succeed && std::any_of(runs.begin(), runs.end(), [](const cost& c) { return c.status != 0; });
    }
};

void check(const char* what, double value, double limit) {
    std::printf("  %-50s %7.2f   target <= %5.2f   %s\n", what, value, limit, value <= limit ? "met" : "MISSED");
}

// The file system `folder` is on, named for the usual ones.
std::string file_system(const std::string& folder) {
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0) return "unknown";
    switch (static_cast<unsigned long>(fs.f_type)) {
        case TMPFS_MAGIC: return "tmpfs";
        case EXT4_SUPER_MAGIC: return "ext4";
        case XFS_SUPER_MAGIC: return "xfs";
        case BTRFS_SUPER_MAGIC: return "btrfs";
        case OVERLAYFS_SUPER_MAGIC: return "overlay";
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(fs.f_type));
    return hex;
}

// A writable folder on a tmpfs other than `folder`'s, or "" when there is none.
std::string tmpfs_folder(const std::string& folder) {
    if (file_system(folder) == "tmpfs") return "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const char* candidate : {"/dev/shm", runtime})
        if (candidate && access(candidate, W_OK) == 0 && file_system(candidate) == "tmpfs") return candidate;
    return "";
}

}  // namespace

bool render_figures(int rounds, const std::string& base) {
    bool ok = true;
    // Start-up: each program 11 times a round, taking turns.
    const std::string tiny = base + "-tiny.xml", tiny_mid = base + "-tiny.mid";
    {
        song_ptr s(song_new());
        block_set_note(s->blocks[0].get(), 0, 0, 0, 61, 1);
        if (!song_save(s.get(), tiny.c_str())) return false;
    }
    const std::string folder = std::filesystem::path(base).parent_path().string();
    const std::string disk_label = "ravlo-render SONG OUT.mid, OUT on " + file_system(folder);
    const std::string shm = tmpfs_folder(folder);
    const std::string shm_mid = shm.empty() ? "" : shm + "/" + std::filesystem::path(tiny_mid).filename().string();
    const std::string shm_label = "ravlo-render SONG OUT.mid, OUT on tmpfs";
    // A new OUT (none there before the run) beside one that replaces the
    // last run's file: a new file takes its name before its sync.
    const std::string new_mid = base + "-tiny-new.mid";
    const std::string shm_new_mid = shm.empty() ? "" : shm + "/" + std::filesystem::path(new_mid).filename().string();
    std::vector<measured> start = {
        {"ravlo-render --help", {RAVLO_RENDER, "--help"}, true, {}, ""},
        {disk_label, {RAVLO_RENDER, tiny, tiny_mid}, true, {}, ""},
        {"ravlo-render SONG - (the same, to stdout)", {RAVLO_RENDER, tiny, "-"}, true, {}, ""},
        {"aplaymidi --help", {"aplaymidi", "--help"}, false, {}, ""},
    };
    if (!shm.empty())
        start.insert(start.begin() + 2, measured{shm_label, {RAVLO_RENDER, tiny, shm_mid}, true, {}, ""});
    // The new-file runs come after those the figures above index.
    std::vector<measured> new_file = {
        {"  the same, a new OUT on " + file_system(folder), {RAVLO_RENDER, tiny, new_mid}, true, {}, new_mid}};
    if (!shm.empty())
        new_file.push_back({"  the same, a new OUT on tmpfs", {RAVLO_RENDER, tiny, shm_new_mid}, true, {}, shm_new_mid});
    const char* before = std::getenv("RAVLO_RENDER_BEFORE");
    std::vector<measured> before_start;
    if (before != nullptr && *before != '\0') {
        before_start = {{"before: ravlo-render --help", {before, "--help"}, true, {}, ""},
                        {"before: ravlo-render SONG - (to stdout)", {before, tiny, "-"}, true, {}, ""},
                        {"before: .mid replacing one on " + file_system(folder), {before, tiny, tiny_mid}, true, {}, ""},
                        {"before: a new .mid on " + file_system(folder), {before, tiny, new_mid}, true, {}, new_mid}};
        if (!shm.empty())
            before_start.push_back(
                {"before: a new .mid on tmpfs", {before, tiny, shm_new_mid}, true, {}, shm_new_mid});
    }
    // RAVLO_START_RUNS sets the number of start-ups apart from the rounds of the large songs.
    const char* start_runs = std::getenv("RAVLO_START_RUNS");
    const int runs = start_runs != nullptr && std::atoi(start_runs) > 0 ? std::atoi(start_runs) : rounds * 11;
    for (int round = 0; round < runs; round++)
        for (std::vector<measured>* list : {&start, &new_file, &before_start})
            for (measured& m : *list) m.take_turn();
    std::printf("ravlo-render start-up, %d runs each (median / best wall ms, peak MiB); a four-line song,\n"
                "OUT.mid in the benchmark's folder %s (%s)%s%s\n",
                runs, folder.c_str(), file_system(folder).c_str(), shm.empty() ? ", no tmpfs found" : " and in ",
                shm.c_str());
    for (const std::vector<measured>* list : {&start, &new_file})
        for (const measured& m : *list) {
            std::printf("  %-44s %7.2f %7.2f %7.1f%s\n", m.label.c_str(), m.wall(false) * 1e3, m.wall(true) * 1e3,
                        m.peak_mib(), m.failed() ? "  [failed]" : "");
            ok = ok && !m.failed();
        }
    const measured& help = start[0];
    const measured& on_disk = start[1];
    const measured& to_stdout = start[shm.empty() ? 2 : 3];
    const double reference = start.back().wall(false);
    check("start: ravlo-render --help / aplaymidi --help", help.wall(false) / reference, 1.5);
    check(("start: .mid on " + file_system(folder) + " / aplaymidi --help").c_str(), on_disk.wall(false) / reference,
          1.5);
    if (!shm.empty()) {
        const measured& on_tmpfs = start[2];
        check("start: .mid on tmpfs / aplaymidi --help", on_tmpfs.wall(false) / reference, 1.5);
        std::printf("  the syncs' share: .mid on %s - .mid on tmpfs, median %.2f ms\n", file_system(folder).c_str(),
                    (on_disk.wall(false) - on_tmpfs.wall(false)) * 1e3);
    }
    check("start: ravlo-render to stdout / aplaymidi --help", to_stdout.wall(false) / reference, 1.5);
    for (const measured& m : new_file)
        check(("start: a new .mid on " + m.label.substr(m.label.rfind(' ') + 1) + " / aplaymidi --help").c_str(),
              m.wall(false) / reference, 1.5);
    for (const measured& m : before_start) {
        std::printf("  %-44s %7.2f %7.2f %7.1f%s   / aplaymidi --help %.2f\n", m.label.c_str(), m.wall(false) * 1e3,
                    m.wall(true) * 1e3, m.peak_mib(), m.failed() ? "  [failed]" : "", m.wall(false) / reference);
        ok = ok && !m.failed();
    }
    for (const std::string& f : {tiny, tiny_mid, shm_mid, new_mid, shm_new_mid})
        if (!f.empty()) std::filesystem::remove(f);

    // Render beside load, at four sizes.
    struct row {
        double mb, load, render, ratio, peak, render_cpu_per_mb;
    };
    std::vector<row> rows;
    std::printf("ravlo-render beside the load alone, %d rounds (best / median wall s, best cpu s, peak MiB)\n", rounds);
    for (int blocks : {8, 32, 128, 280}) {
        const std::string song = base + "-render-" + std::to_string(blocks) + ".xml", mid = base + "-render.mid";
        {
            song_ptr s = ravlo_samples::playable_song(blocks);
            if (!song_save(s.get(), song.c_str())) return false;
        }
        const double mb = static_cast<double>(std::filesystem::file_size(song)) / 1e6;
        std::vector<measured> pair = {
            {"load_song SONG", {RAVLO_LOAD_SONG, song}, true, {}, ""},
            {"ravlo-render SONG OUT.mid", {RAVLO_RENDER, song, mid}, true, {}, ""},
        };
        for (int round = 0; round < rounds; round++)
            for (measured& m : pair) m.take_turn();
        std::printf("  %.1f MB\n", mb);
        for (const measured& m : pair) {
            std::printf("    %-28s %8.3f %8.3f %8.3f %8.1f%s\n", m.label.c_str(), m.wall(true), m.wall(false), m.best_cpu(),
                        m.peak_mib(), m.failed() ? "  [failed]" : "");
            ok = ok && !m.failed();
        }
        rows.push_back({mb, pair[0].wall(true), pair[1].wall(true), pair[1].wall(true) / pair[0].wall(true),
                        pair[1].peak_mib(), pair[1].best_cpu() / mb});
        for (const std::string& f : {song, mid}) std::filesystem::remove(f);
    }
    std::printf("render targets (best wall times):\n");
    for (const row& r : rows) {
        char what[80];
        std::snprintf(what, sizeof what, "render / load at %.1f MB", r.mb);
        check(what, r.ratio, 1.2);
    }
    for (const row& r : rows) {
        char what[80];
        std::snprintf(what, sizeof what, "peak memory of the render at %.1f MB, MiB", r.mb);
        check(what, r.peak, 64);
    }
    check("growth: render cpu per MB, largest / smallest", rows.back().render_cpu_per_mb / rows.front().render_cpu_per_mb,
          1.3);
    return ok;
}

}  // namespace render_bench
