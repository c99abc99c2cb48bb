// Song file speed: loads and saves a generated large song (128 blocks of 32
// tracks by 256 lines, densely filled, tens of megabytes of XML) and prints
// the times beside those of libxml2 alone on the same file: the bare parse
// (in this process and as `xmllint --noout`) and the serialisation of an
// equal tree. The save is also timed written in place, as a plain write of
// the bytes into the opened target (without a temporary file, a sync and a
// rename), which shows what saving safely costs. The operations take turns
// over several rounds; the best and the median time of each are printed.
//
//   song_io_bench [ROUNDS] [FOLDER]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "bench/support/plain_save.h"
#include "model/song_file.h"
#include "sample_songs/large_songs.h"

using namespace ravlo;

namespace {

// The whole content of a file.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Times of one measured operation over the rounds: wall clock, and the
// processor time of this process and of the programs it ran meanwhile
// (which a busy machine disturbs less).
struct timings {
    std::vector<double> wall, cpu;

    static double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// Processor time used so far by this process and its waited-for children.
double cpu_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

// Runs `fn` once and adds its times to `t`. The heap is left as the
// operations before left it, as in a user's run: what releasing a parsed
// tree leaves to glibc to merge later falls on the operation after it.
void measure(timings& t, const std::function<void()>& fn) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    fn();
    t.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    t.cpu.push_back(cpu_seconds() - cpu_start);
}

void print_line(const char* what, const timings& t) {
    std::printf("%-22s wall %7.1f ms best %7.1f ms median   cpu %7.1f ms best %7.1f ms median\n", what,
                timings::best(t.wall) * 1e3, timings::median(t.wall) * 1e3, timings::best(t.cpu) * 1e3,
                timings::median(t.cpu) * 1e3);
}

void print_ratio(const char* what, const timings& a, const timings& b, const char* target) {
    std::printf("  %-38s wall %.2f best %.2f median   cpu %.2f best %.2f median%s\n", what,
                timings::best(a.wall) / timings::best(b.wall), timings::median(a.wall) / timings::median(b.wall),
                timings::best(a.cpu) / timings::best(b.cpu), timings::median(a.cpu) / timings::median(b.cpu), target);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string file = folder + "/ravlo-song-io-bench-" + std::to_string(getpid()) + ".xml";
    const std::string copy = file + ".libxml2";
    const std::string in_place = file + ".in-place";
    const std::string lint_command = "xmllint --noout '" + file + "'";

    song_ptr s = ravlo_samples::two_page_song();
    if (!song_save(s.get(), file.c_str())) {
        std::fprintf(stderr, "song_io_bench: cannot write %s\n", file.c_str());
        return 1;
    }
    const double size = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    // The tree that libxml2 serialises: the song's own document, parsed.
    xmlDocPtr tree = xmlReadFile(file.c_str(), nullptr, 0);
    xmlSaveFile(copy.c_str(), tree);
    const bool same = read_all(copy) == read_all(file);

    // The operations take turns in every round, so that whatever else the
    // machine does falls on all of them alike.
    timings save, save_plain, serialise, load, load_free, parse, lint;
    int lint_status = 0;
    for (int round = 0; round < runs; round++) {
        measure(save, [&] { song_save(s.get(), file.c_str()); });
        measure(save_plain, [&] { ravlo_bench::plain_save(s.get(), in_place); });
        measure(serialise, [&] { xmlSaveFile(copy.c_str(), tree); });
        song_ptr loaded;
        measure(load, [&] { loaded.reset(song_load(file.c_str())); });
        measure(load_free, [&] { loaded.reset(); });
        load_free.wall.back() += load.wall.back();
        load_free.cpu.back() += load.cpu.back();
        measure(parse, [&] { xmlFreeDoc(xmlReadFile(file.c_str(), nullptr, 0)); });
        measure(lint, [&] { lint_status = std::system(lint_command.c_str()); });
    }
    xmlFreeDoc(tree);

    std::printf("song file: %.1f MB (128 blocks of 32 tracks by 256 lines, 2 command pages), %d rounds\n", size,
                runs);
    print_line("song_load", load);
    print_line("song_load + song_free", load_free);
    print_line("libxml2 parse + free", parse);
    if (lint_status == 0)
        print_line("xmllint --noout", lint);
    else
        std::printf("xmllint --noout        unavailable (status %d)\n", lint_status);
    print_line("song_save", save);
    print_line("song_save in place", save_plain);
    print_line("libxml2 xmlSaveFile", serialise);
    if (lint_status == 0) print_ratio("song_load / xmllint --noout", load, lint, "  (target <= 0.6)");
    print_ratio("song_load / libxml2 parse in process", load, parse, "");
    print_ratio("song_save / libxml2 xmlSaveFile", save, serialise, "  (target <= 1.0)");
    print_ratio("song_save / song_save in place", save, save_plain, "  (what saving safely costs)");
    if (!same) std::printf("  [libxml2's serialisation of the parsed song differs from song_save's file!]\n");
    if (!std::getenv("KEEP")) std::filesystem::remove(file); else std::printf("kept %s\n", file.c_str());
    std::filesystem::remove(copy);
    std::filesystem::remove(in_place);
    return 0;
}
