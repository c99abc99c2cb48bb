// What saving safely costs: song_save of the large benchmark song (128
// blocks of 32 tracks by 256 lines, as bench/song_io) over an existing file,
// which goes through a temporary file beside it that is flushed, synced to
// the disk and renamed over the old one, against the plain save that
// programs did before: the same writer writing straight into the open file
// ("wb", no sync, no rename). A third save, straight into the file and then
// synced, is as durable as the safe one without its temporary file and
// rename: against it, the ratio is what the atomic replacement itself costs;
// against the plain save, what it costs to wait for the disk as well.
//
// All write into FOLDER (default: the system's temporary folder; give a
// folder on the disk that songs live on, not a tmpfs, for the figure that
// counts). Each measured save starts on a settled disk (sync() before it,
// outside the time), so no save pays for another's writeback. The saves
// take turns over the rounds; the best and the median are printed, and the
// ratios against the target of at most 1.10.
//
//   save_bench [ROUNDS] [FOLDER]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/plain_save.h"
#include "model/song_file.h"
#include "sample_songs/large_songs.h"

using namespace ravlo;

namespace {

using ravlo_bench::plain_save;

// Wall-clock seconds of `fn`, run on a settled disk.
double timed(const std::function<bool()>& fn) {
    sync();
    const auto start = std::chrono::steady_clock::now();
    if (!fn()) {
        std::fprintf(stderr, "save_bench: a save failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string stem = folder + "/ravlo-save-bench-" + std::to_string(getpid());
    const std::string safe_file = stem + "-safe.xml", plain_file = stem + "-plain.xml";
    const std::string synced_file = stem + "-synced.xml";

    song_ptr s = ravlo_samples::two_page_song();
    if (!song_save(s.get(), safe_file.c_str()) || !plain_save(s.get(), plain_file) ||
        !plain_save(s.get(), synced_file, true)) {
        std::fprintf(stderr, "save_bench: cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::vector<double> safe, plain, synced;
    const std::vector<std::function<void()>> saves = {
        [&] { safe.push_back(timed([&] { return song_save(s.get(), safe_file.c_str()); })); },
        [&] { plain.push_back(timed([&] { return plain_save(s.get(), plain_file); })); },
        [&] { synced.push_back(timed([&] { return plain_save(s.get(), synced_file, true); })); },
    };
    for (int round = 0; round < rounds; round++) {
        // The order turns, so that no save always follows the same other.
        for (std::size_t i = 0; i < saves.size(); i++) saves[(round + i) % saves.size()]();
    }
    const bool same = std::filesystem::file_size(safe_file) == std::filesystem::file_size(plain_file);
    std::printf("song file: %.1f MB in %s, %d rounds\n",
                static_cast<double>(std::filesystem::file_size(safe_file)) / 1e6, folder.c_str(), rounds);
    std::printf("%-40s %8.1f ms best %8.1f ms median\n", "song_save (temporary file, sync, rename)", best(safe) * 1e3,
                median(safe) * 1e3);
    std::printf("%-40s %8.1f ms best %8.1f ms median\n", "plain save (straight into the file)", best(plain) * 1e3,
                median(plain) * 1e3);
    std::printf("%-40s %8.1f ms best %8.1f ms median\n", "plain save, then synced", best(synced) * 1e3,
                median(synced) * 1e3);
    std::printf("  safe / plain:        %.3f best %.3f median  (target < 1.10)\n", best(safe) / best(plain),
                median(safe) / median(plain));
    std::printf("  safe / plain synced: %.3f best %.3f median  (target < 1.10)\n", best(safe) / best(synced),
                median(safe) / median(synced));
    if (!same) std::printf("  [the two saves wrote files of different sizes!]\n");
    std::filesystem::remove(safe_file);
    std::filesystem::remove(plain_file);
    std::filesystem::remove(synced_file);
    return 0;
}
