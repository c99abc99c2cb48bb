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

#include "cli/options.h"
#include "cli/song_loading.h"
#include "model/song_file.h"

using namespace ravlo;

int main(int argc, char** argv) {
    cli::program program;
    program.name = program.package_name = "ravlo-convert";
    program.operands = "IN OUT";
    program.summary =
        "Reads the song file IN and writes it to OUT in the current song file form.\n"
        "OUT may be \"-\" for standard output.\n";
    program.min_operands = program.max_operands = 2;
    const cli::parsed parsed = cli::parse(program, argc, argv);
    if (parsed.what != cli::parsed::outcome::run) return parsed.status();
    const char* in = parsed.operands[0];
    const char* out = parsed.operands[1];
    // Past the file size limit a write fails (and the old file stays) instead
    // of the program being killed half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    song_ptr s(song_loading_load("ravlo-convert", in));
    if (!s) return 1;
    if (!song_save(s.get(), out)) {
        std::fprintf(stderr, "ravlo-convert: cannot write song file %s: %s\n", out, std::strerror(errno));
        return 1;
    }
    return 0;
}
