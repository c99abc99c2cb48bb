/* c-song-edit: the engine from C. Loads a song, raises every note by a
 * number of half-steps, puts a C-5 of instrument 1 on the first line of the
 * first track, and writes the song file and its rendering:
 *
 *   c-song-edit SONG HALFSTEPS OUT.xml OUT.mid
 *
 * Every call returns a status; on failure ravlo_last_error() says why. */
#include <ravlo/ravlo_c.h>

#include <stdio.h>
#include <stdlib.h>

/* Prints the failed call's message and ends the program. */
static void check(int status, const char* what) {
    if (status != RAVLO_OK) {
        fprintf(stderr, "c-song-edit: %s: %s\n", what, ravlo_last_error());
        exit(1);
    }
}

int main(int argc, char** argv) {
    ravlo_song* song = NULL;
    int blocks = 0;
    char name[256];
    size_t length = 0;

    if (argc != 5) {
        fprintf(stderr, "usage: c-song-edit SONG HALFSTEPS OUT.xml OUT.mid\n");
        return 2;
    }
    check(ravlo_song_load(argv[1], &song), "load");
    check(ravlo_song_transpose(song, 0, atoi(argv[2])), "transpose");
    check(ravlo_block_set_note(song, 0, 0, 0, 49, 1), "set a note");
    check(ravlo_song_save(song, argv[3]), "save");
    check(ravlo_song_render_mid(song, argv[4]), "render");

    check(ravlo_song_count(song, RAVLO_COUNT_BLOCKS, &blocks), "count the blocks");
    check(ravlo_song_get_name(song, name, sizeof name, &length), "read the name");
    printf("%s: %d blocks (engine %s)\n", name, blocks, ravlo_version());
    check(ravlo_song_free(song), "release");
    return 0;
}
