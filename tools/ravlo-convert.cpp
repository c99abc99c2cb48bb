// ravlo-convert: reads a song file and writes it again in the current form.
//
// Loading accepts every form the reader knows, older ones included; saving
// writes only the current one, so a converted file is an upgraded file. An
// output of "-" writes the song to standard output. A regular OUT is
// replaced only once the whole song is written (song_save), so converting a
// file into itself is safe, and a failed write leaves the old file whole.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "model/song_file.h"

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: ravlo-convert IN OUT\n"
                 "Reads the song file IN and writes it to OUT in the current song file form.\n"
                 "OUT may be \"-\" for standard output.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 3) {
        usage(stderr);
        return 1;
    }
    // Past the file size limit a write fails (and the old file stays) instead
    // of the program being killed half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    song_ptr s(song_load(argv[1]));
    if (!s) {
        std::fprintf(stderr, "ravlo-convert: cannot load song file %s\n", argv[1]);
        return 1;
    }
    if (!song_save(s.get(), argv[2])) {
        std::fprintf(stderr, "ravlo-convert: cannot write song file %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
