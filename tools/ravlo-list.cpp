// ravlo-list: prints the text listing of a song file on standard output.
//
// The listing shows the song's title, its instruments, tempo and volumes,
// every playing sequence, the section list and every block line by line,
// with note names and the first command page in hexadecimal.
#include <cstdio>

#include "cli/options.h"
#include "cli/song_loading.h"
#include "model/listing.h"
#include "model/song_file.h"

using namespace ravlo;

int main(int argc, char** argv) {
    cli::program program;
    program.name = program.package_name = "ravlo-list";
    program.operands = "SONG";
    program.summary =
        "Prints the listing of the song file SONG on standard output: instruments,\n"
        "tempo, volumes, playing sequences, sections and every block line by line.\n";
    program.min_operands = program.max_operands = 1;
    const cli::parsed args = cli::parse(program, argc, argv);
    if (args.what != cli::parsed::outcome::run) return args.status();
    const char* path = args.operands[0];
    song_ptr s(song_loading_load("ravlo-list", path));
    if (!s) return 1;
    song_print(s.get(), nullptr);
    return std::ferror(stdout) != 0 ? 1 : 0;
}
