// ravlo-list: prints the text listing of a song file on standard output.
//
// The listing shows the song's title, its instruments, tempo and volumes,
// every playing sequence, the section list and every block line by line,
// with note names and the first command page in hexadecimal.
#include <cstdio>
#include <cstring>

#include "model/listing.h"
#include "model/song_file.h"

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: ravlo-list SONG\n"
                 "Prints the listing of the song file SONG on standard output: instruments,\n"
                 "tempo, volumes, playing sequences, sections and every block line by line.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2) {
        usage(stderr);
        return 1;
    }
    song_ptr s(song_load(argv[1]));
    if (!s) {
        std::fprintf(stderr, "ravlo-list: cannot load song file %s\n", argv[1]);
        return 1;
    }
    song_print(s.get(), nullptr);
    return std::ferror(stdout) != 0 ? 1 : 0;
}
