// ravlo-convert: reads a song file and writes it again in the current form.
//
// Loading accepts every form the reader knows, older ones included; saving
// writes only the current one, so a converted file is an upgraded file. An
// output of "-" writes the song to standard output.
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "model/song_file.h"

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
    song_ptr s(song_load(in));
    if (!s) {
        std::fprintf(stderr, "ravlo-convert: cannot load song file %s\n", in);
        return 1;
    }
    if (!song_save(s.get(), std::strcmp(out, "-") == 0 ? nullptr : out)) {
        std::fprintf(stderr, "ravlo-convert: cannot write song file %s\n", out);
        return 1;
    }
    return 0;
}
