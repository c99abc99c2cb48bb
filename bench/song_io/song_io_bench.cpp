// Song file speed: loads and saves a generated large song (128 blocks of 32
// tracks by 256 lines, densely filled, tens of megabytes of XML) and prints
// the times beside those of libxml2 alone on the same file: the bare parse
// (in this process and as `xmllint --noout`) and the serialisation of an
// equal tree. Best of several runs each.
//
//   song_io_bench [RUNS] [FOLDER]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <libxml/parser.h>

#include "model/song_file.h"

namespace {

// The best wall-clock time of `runs` calls of `fn`, in seconds.
double best_of(int runs, const std::function<void()>& fn) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

// The best of `runs` times that `fn` measures itself, in seconds.
double best_measured(int runs, const std::function<double()>& fn) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) best = std::min(best, fn());
    return best;
}

// A large song: every other line of every track holds a note, every fourth
// line a command on page 0 and every eighth one on page 1 as well.
song_ptr large_song() {
    song_ptr s(song_new());
    s->blocks.clear();
    s->tracks.clear();
    for (int b = 0; b < 128; b++) {
        block* blk = block_new(32, 256, 2);
        blk->name = "Block " + std::to_string(b);
        for (int t = 0; t < 32; t++) {
            for (int l = 0; l < 256; l += 2)
                block_set_note(blk, l, t, 0, static_cast<std::uint8_t>(1 + (b + t * 7 + l) % 120),
                               static_cast<std::uint8_t>(1 + t % 8));
            for (int l = 0; l < 256; l += 4) {
                block_set_command_full(blk, l, t, 0, static_cast<std::uint8_t>(128 + t), static_cast<std::uint8_t>(l / 2));
                if (l % 8 == 0) block_set_command_full(blk, l, t, 1, 15, 120);
            }
        }
        s->blocks.emplace_back(blk);
    }
    s->playseqs[0]->blocknumbers.clear();
    for (int b = 0; b < 128; b++) s->playseqs[0]->blocknumbers.push_back(b);
    for (int t = 0; t < 32; t++) s->tracks.emplace_back(track_new(("Track " + std::to_string(t + 1)).c_str()));
    for (int i = 0; i < 8; i++) s->instruments.emplace_back(instrument_new());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string file = folder + "/ravlo-song-io-bench-" + std::to_string(getpid()) + ".xml";
    const std::string copy = file + ".libxml2";

    song_ptr s = large_song();
    const double save = best_of(runs, [&] { song_save(s.get(), file.c_str()); });
    const double size = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

    xmlDocPtr tree = xmlReadFile(file.c_str(), nullptr, 0);
    const double serialise = best_of(runs, [&] { xmlSaveFile(copy.c_str(), tree); });
    xmlFreeDoc(tree);
    const bool same = std::filesystem::file_size(copy) == std::filesystem::file_size(file);

    song_ptr loaded;
    const double load = best_measured(runs, [&] {
        loaded.reset();
        const auto start = std::chrono::steady_clock::now();
        loaded.reset(song_load(file.c_str()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    loaded.reset();
    const double load_free = best_of(runs, [&] { song_ptr back(song_load(file.c_str())); });
    const double parse = best_of(runs, [&] { xmlFreeDoc(xmlReadFile(file.c_str(), nullptr, 0)); });
    const std::string lint_command = "xmllint --noout '" + file + "'";
    int lint_status = 0;
    const double lint = best_of(runs, [&] { lint_status = std::system(lint_command.c_str()); });

    std::printf("song file: %.1f MB (128 blocks of 32 tracks by 256 lines), best of %d runs\n", size, runs);
    std::printf("song_load             %8.1f ms\n", load * 1e3);
    std::printf("song_load + song_free %8.1f ms\n", load_free * 1e3);
    std::printf("libxml2 parse + free  %8.1f ms   song_load / parse = %.2f, with song_free %.2f\n", parse * 1e3,
                load / parse, load_free / parse);
    if (lint_status == 0)
        std::printf("xmllint --noout       %8.1f ms   song_load / xmllint = %.2f, with song_free %.2f (target <= 1.5)\n",
                    lint * 1e3, load / lint, load_free / lint);
    else
        std::printf("xmllint --noout       unavailable (status %d)\n", lint_status);
    std::printf("song_save             %8.1f ms\n", save * 1e3);
    std::printf("libxml2 serialise     %8.1f ms   song_save / serialise = %.2f (target <= 2)%s\n", serialise * 1e3,
                save / serialise, same ? "" : "  [trees differ in size!]");
    if (!std::getenv("KEEP")) std::filesystem::remove(file); else std::printf("kept %s\n", file.c_str());
    std::filesystem::remove(copy);
    return 0;
}
