// Loads a song file and releases it, nothing else: the whole-process cost of
// reading a song, without the listing that ravlo-list prints.
//
//   load_song SONG      exit status 0 when the song loaded
#include <cstdio>

#include "model/song_file.h"

using namespace ravlo;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_song SONG\n");
        return 2;
    }
    song_ptr s(song_load(argv[1]));
    return s ? 0 : 1;
}
