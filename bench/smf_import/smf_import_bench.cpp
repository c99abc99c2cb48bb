// MIDI file import speed: writes a large Standard MIDI File of its own (16
// tracks of notes, chords, overlaps, velocities, controllers and pitch
// bends, some megabytes of events at 480 ticks to the quarter note), then
// times reading it, importing it (the import includes its audit: the new
// song rendered and compared with the file event for event) and loading the
// song file that the import produces. The operations take turns over several
// rounds; the best and the median time of each are printed, with the
// import's ratio to the song's load, its baseline.
//
//   smf_import_bench [ROUNDS] [FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/song.h"
#include "model/song_file.h"
#include "smf/smf_import.h"
#include "smf/smf.h"

using namespace ravlo;

namespace {

using bytes = std::vector<std::uint8_t>;

void put_quantity(bytes& out, std::uint32_t v) {
    std::uint8_t g[5];
    int n = 0;
    do {
        g[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(g[n] | (n > 0 ? 0x80 : 0)));
}

void put_chunk(bytes& file, const char* type, const bytes& body) {
    file.insert(file.end(), type, type + 4);
    for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(body.size() >> s));
    file.insert(file.end(), body.begin(), body.end());
}

// A format 1 file: a conductor with tempo changes and 16 tracks of `bars` bars each.
bytes large_file(int bars) {
    constexpr int division = 480;
    bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 17, division >> 8, division & 0xFF};
    bytes conductor;
    for (int bar = 0; bar < bars; bar += 8) {
        put_quantity(conductor, bar == 0 ? 0 : 8 * 4 * division);
        const std::uint32_t us = 60000000u / static_cast<std::uint32_t>(100 + (bar / 8) % 60);
        conductor.insert(conductor.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                                           static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
    }
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x2F, 0x00});
    put_chunk(file, "MTrk", conductor);
    unsigned seed = 1;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int t = 0; t < 16; t++) {
        bytes track;
        const std::uint8_t channel = static_cast<std::uint8_t>(t);
        std::uint32_t pending = 0;  // ticks since the last event
        for (int bar = 0; bar < bars; bar++) {
            for (int step = 0; step < 16; step++) {
                const std::uint8_t key = static_cast<std::uint8_t>(36 + next() % 60);
                const std::uint8_t velocity = static_cast<std::uint8_t>(40 + next() % 87);
                const bool chord = next() % 4 == 0;
                put_quantity(track, pending);
                track.insert(track.end(), {static_cast<std::uint8_t>(0x90 | channel), key, velocity});
                if (chord) {
                    track.insert(track.end(), {0x00, static_cast<std::uint8_t>(0x90 | channel),
                                               static_cast<std::uint8_t>(key + 4), velocity});
                }
                if (step % 4 == 0) {  // a controller and a bend each beat
                    track.insert(track.end(), {0x00, static_cast<std::uint8_t>(0xB0 | channel), 7,
                                               static_cast<std::uint8_t>(next() % 128), 0x00,
                                               static_cast<std::uint8_t>(0xE0 | channel), 0,
                                               static_cast<std::uint8_t>(next() % 128)});
                }
                // Notes of a sixteenth or overlapping into the next one.
                const std::uint32_t length = next() % 3 == 0 ? division / 2 : division / 4;
                put_quantity(track, length);
                track.insert(track.end(), {static_cast<std::uint8_t>(0x80 | channel), key, 0});
                if (chord) track.insert(track.end(), {0x00, static_cast<std::uint8_t>(0x80 | channel),
                                                      static_cast<std::uint8_t>(key + 4), 0});
                pending = division / 4 - std::min<std::uint32_t>(length, division / 4);
            }
        }
        track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
        put_chunk(file, "MTrk", track);
    }
    return file;
}

struct timings {
    std::vector<double> wall;
    double best() const { return *std::min_element(wall.begin(), wall.end()); }
    double median() const {
        auto v = wall;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

void measure(timings& t, const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    t.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "ravlo-smf-bench";
    std::filesystem::create_directories(folder);
    const std::string mid = (folder / "large.mid").string(), xml = (folder / "large.xml").string();
    const bytes data = large_file(1000);
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));

    std::string error;
    smf_audit audit;
    {
        auto file = smf_load(mid.c_str(), error);
        song_ptr s(file ? song_import_smf(*file, {}, audit, error) : nullptr);
        if (!s || !song_save(s.get(), xml.c_str())) {
            std::fprintf(stderr, "smf_import_bench: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("file: %zu bytes of MIDI; %s\nsong file: %ju bytes\n", data.size(), audit.summary().c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(xml)));
    timings read, import, load;
    for (int r = 0; r < rounds; r++) {
        measure(read, [&] { (void)smf_load(mid.c_str(), error); });
        measure(import, [&] {
            auto file = smf_load(mid.c_str(), error);
            smf_audit a;
            song_ptr s(song_import_smf(*file, {}, a, error));
        });
        measure(load, [&] { song_ptr s(song_load(xml.c_str())); });
    }
    const auto line = [](const char* what, const timings& t) {
        std::printf("%-34s %8.1f ms best %8.1f ms median\n", what, t.best() * 1e3, t.median() * 1e3);
    };
    line("read the MIDI file", read);
    line("import with its audit", import);
    line("load the song file (baseline)", load);
    std::printf("  import / load: %.2f best %.2f median\n", import.best() / load.best(), import.median() / load.median());
    std::filesystem::remove_all(folder);
    return 0;
}
