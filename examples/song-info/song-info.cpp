// song-info: a small program built on the installed Ravlo engine.
//
// It loads a song file, prints the song's text listing, renders the whole
// song without timing into a buffer interface and reports how many bytes of
// Standard MIDI File track data a file of it holds (the engine's file writer
// leaves out the clock and the repeats of a set-tempo). With a second
// argument it also writes those bytes (track events without chunk headers
// and end of track) there.
//
//   song-info SONG [TRACK-DATA]
//
// It uses only the installed headers (<ravlo/...>) and libravlo.
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ravlo/listing.h>
#include <ravlo/midi.h>
#include <ravlo/player.h>
#include <ravlo/song_file.h>
#include <ravlo/smf_writer.h>

using namespace ravlo;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SONG [TRACK-DATA]\n", argv[0]);
        return 1;
    }
    song_ptr song(song_load(argv[1]));
    if (!song) {
        std::fprintf(stderr, "%s: %s is not a song\n", argv[0], argv[1]);
        return 1;
    }
    song_print(song.get(), nullptr);
    std::fflush(stdout);

    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "song-info"));
    player_render_song(song.get(), buffer.get());
    const std::vector<std::uint8_t> rendered = midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
    std::string error;
    const auto file = ravlo::smf_write_format0(rendered, 24, error);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // The track's events: after the 22 bytes of the chunk headers, before the end of track.
    const std::vector<std::uint8_t> bytes(file->begin() + 22, file->end() - 4);
    const std::size_t length = bytes.size();
    std::printf("Rendered: %zu bytes of track data\n", length);

    if (argc > 2) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr || std::fwrite(bytes.data(), 1, length, out) != length ||
            std::fclose(out) != 0) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
    }
    return 0;
}
