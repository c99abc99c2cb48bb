// ravlo-render: exports a song as a Standard MIDI File, or as sound.
//
// The player renders the song once from its start, without timing, into a
// buffer interface that collects Standard MIDI File track events; the tool
// wraps them into a format 0 file of one track at 24 ticks per quarter
// note, the player's 24 ticks per beat. The rendering holds everything the
// player would send: autosend messages, the song's tempo and every tempo
// command as set-tempo events, notes, controllers, program changes and the
// final note-offs.
//
// With an OUT ending in ".wav" (or --format wav) the rendering is played
// offline through a General MIDI SoundFont into a WAV file instead
// (tools/audio/): the performance as a synthesiser would sound it, made
// far faster than it plays. The sound rings out past the song's end until
// it has died away (--tail bounds how long; 0 cuts it at the end), and its
// last 10 ms fade out. --soundfont and --tail shape only the sound: with a
// MIDI file they are refused in one line rather than ignored.
//
// A song whose end is never reached (a jump back on every pass) would render
// forever, so the rendering is bounded in ticks: past the limit the tool says
// so and exits non-zero without writing anything. When one pass through the
// song is longer than the limit on its own (ticksperline 2147483647, say),
// it says that instead.
//
// The steering options (cli/steering_options.h) and --start shape this one
// rendering (player_render_with): a tempo scale or start tempo, a transpose
// (the drum channel kept), mutes and solos (--solo N is track N's stem), an
// excerpt from --start to --end and --loop passes. The song is not changed.
//
// OUT is written through file_output: "-" is standard output, a regular file
// is replaced only once the whole file is written, a FIFO or device is
// written directly. An OUT that is the song file itself is refused.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/song_loading.h"
#include "cli/steering_options.h"
#include "midi/midi.h"
#include "model/song.h"
#include "model/song_file.h"
#include "player/player.h"
#include "smf/smf_writer.h"
#include "tools/audio/wav_render.h"
#include "tools/common/smf.h"
#include "tools/common/smf_stream.h"
#include "util/file_output.h"

using namespace ravlo;

namespace {

// 2^21 ticks: about 12 hours of music at 120 beats per minute, longer than any real song.
constexpr unsigned long default_max_ticks = 1UL << 21;

// Ticks of one pass through the sections, every line at the song's ticks
// per line, as if no command jumped or changed the speed.
unsigned long long straight_pass_ticks(const song& s) {
    unsigned long long lines = 0;
    for (int section : s.sections) {
        if (section < 0 || section >= s.numplayseqs() || !s.playseqs[section]) continue;
        for (int b : s.playseqs[section]->blocknumbers)
            if (b >= 0 && b < s.numblocks() && s.blocks[b]) lines += static_cast<unsigned>(s.blocks[b]->length);
    }
    return lines * static_cast<unsigned long long>(std::max(s.ticksperline, 1));
}

// Why section `section`, position `position` (from 0) is not a place of the song; empty when it is.
std::string start_problem(const song& s, int section, int position) {
    if (section >= s.numsections())
        return "the song has " + std::to_string(s.numsections()) + " section" + (s.numsections() == 1 ? "" : "s");
    const int number = s.sections[static_cast<std::size_t>(section)];
    const int positions =
        number >= 0 && number < s.numplayseqs() && s.playseqs[static_cast<std::size_t>(number)]
            ? s.playseqs[static_cast<std::size_t>(number)]->length()
            : 0;
    if (position >= positions)
        return "section " + std::to_string(section + 1) + " has " + std::to_string(positions) + " position" +
               (positions == 1 ? "" : "s");
    return {};
}

// True when `out` names the very file `in` (the same file, also through a link).
bool same_file(const char* in, const char* out) {
    struct stat a {}, b {};
    return stat(in, &a) == 0 && stat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `path` ends in `suffix`, letters compared without case.
bool ends_with(const std::string& path, const std::string& suffix) {
    if (path.size() < suffix.size()) return false;
    return strcasecmp(path.c_str() + path.size() - suffix.size(), suffix.c_str()) == 0;
}

// True when `path` names a regular file or none yet: one that file_output
// replaces through a temporary file (links followed).
bool replaced_file(const char* path) {
    if (std::strcmp(path, "-") == 0) return false;
    struct stat st {};
    if (stat(path, &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// A format 0 file around track events already filtered for a file; none
// when the track is longer than a track chunk can say.
std::optional<std::vector<std::uint8_t>> smf_format0_file(const std::vector<std::uint8_t>& events, int division,
                                                          std::string& error) {
    const std::uint64_t length = events.size() + 4;  // with the end of track
    if (length > 0xFFFFFFFFu) {
        error = "the track is longer than a MIDI file can hold";
        return std::nullopt;
    }
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                      static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division),
                                      'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(length >> shift));
    file.reserve(file.size() + length);
    file.insert(file.end(), events.begin(), events.end());
    file.insert(file.end(), {0x00, 0xFF, 0x2F, 0x00});
    return file;
}

// Plays the rendered track data through the SoundFont into the WAV file `out_path`.
bool write_wav(const char* program, const std::vector<std::uint8_t>& events, std::uint32_t end_tick,
               const std::string& soundfont, std::optional<double> tail, const char* out_path) {
    wav_options options;
    if (tail) options.tail_seconds = *tail;
    options.soundfont = soundfont.empty() ? wav_find_soundfont() : soundfont;
    if (options.soundfont.empty()) {
        std::fprintf(stderr, "%s: no General MIDI SoundFont found (install timgm6mb-soundfont, or name one with --soundfont)\n",
                     program);
        return false;
    }
    const auto song = timed_events(events, smf_player_division, end_tick, options.sample_rate);
    if (!song) {
        std::fprintf(stderr, "%s: the rendering is not track data that can be played\n", program);
        return false;
    }
    std::vector<std::uint8_t> wav;
    wav.reserve(static_cast<std::size_t>(44 + song->frames * 4));
    const std::string failed = wav_render(*song, options, [&](const std::uint8_t* bytes, std::size_t length) {
        wav.insert(wav.end(), bytes, bytes + length);
        return true;
    });
    if (!failed.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, failed.c_str());
        return false;
    }
    if (!smf_write_file(out_path, wav)) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, out_path, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long max_ticks = default_max_ticks;
    std::string format;  // empty: by the name of OUT
    std::string soundfont;
    std::optional<double> tail;  // --tail, in seconds
    int smf_format = 0;
    player_settings settings;          // --tempo, --transpose, --mute, --solo, --end, --loop
    int start_section = 0, start_position = 0;  // --start, from 0
    bool start_given = false;
    cli::program command_line;
    command_line.package_name = "ravlo-render";
    command_line.operands = "SONG OUT";
    command_line.summary =
        "Render a Ravlo song file into a Standard MIDI File (format 0, one track,\n"
        "24 ticks per quarter note), as the player would play it once through, or\n"
        "into a WAV file (16-bit stereo, 44100 Hz) of that performance played\n"
        "through a General MIDI SoundFont: OUT.mid or OUT.wav.\n";
    command_line.epilogue =
        "--tempo, --transpose, --mute, --solo, --start, --end and --loop steer this\n"
        "rendering alone; nothing of them is written into the song. LIST is tracks\n"
        "counted from 1 (1,3-5); --solo N writes track N's stem. A muted track still\n"
        "plays its tempo, ticks per line, jump and stop commands.\n"
        "\n"
        "A song that never ends (it jumps back on every pass) is not written: the\n"
        "tool says so and exits with status 1, as it does for any other failure.\n"
        "OUT may be \"-\" for standard output; it may not be SONG itself.\n";
    command_line.min_operands = command_line.max_operands = 2;
    const char* program = cli::message_name(command_line, argc, argv);
    const std::string max_ticks_help = "give up when the song has not ended after N ticks\n(default " +
                                       std::to_string(default_max_ticks) +
                                       ", about 12 hours at 120 beats per minute)";
    command_line.options = {
        {"format", 'f', "FORMAT", "mid or wav (default: wav when OUT ends in .wav)",
         [&](const char* v) {
             format = v;
             const bool ok = format == "mid" || format == "wav";
             if (!ok) std::fprintf(stderr, "%s: unknown format '%s' (mid or wav)\n", program, v);
             return ok;
         }},
        {"soundfont", 's', "FILE",
         "the SoundFont for wav (default: the first of\n"
         "default-GM.sf2, FluidR3_GM.sf2, TimGM6mb.sf2 in\n"
         "/usr/share/sounds/sf2/)",
         [&](const char* v) {
             soundfont = v;
             const bool ok = access(v, R_OK) == 0;
             if (!ok) std::fprintf(stderr, "%s: cannot read the SoundFont %s: %s\n", program, v, std::strerror(errno));
             return ok;
         }},
        {"tail", 0, "SECONDS",
         "for wav: let the sound ring out past the song's end\n"
         "until it falls below -90 dBFS, at most SECONDS\n"
         "(default 3; 0 cuts it at the end)",
         [&](const char* v) {
             char* end = nullptr;
             errno = 0;
             const double seconds = std::strtod(v, &end);
             const bool ok = errno == 0 && end != v && *end == '\0' && seconds >= 0 && seconds <= 60;
             if (!ok) std::fprintf(stderr, "%s: invalid tail '%s' (seconds from 0 to 60)\n", program, v);
             if (ok) tail = seconds;
             return ok;
         }},
        {"smf-format", 0, "N",
         "0: one track (the default); 1: a conductor track (the song's\n"
         "name and tempo map) and one track per song track that plays",
         [&](const char* v) {
             const bool ok = std::strcmp(v, "0") == 0 || std::strcmp(v, "1") == 0;
             if (ok) smf_format = v[0] - '0';
             else std::fprintf(stderr, "%s: unknown MIDI file format '%s' (0 or 1)\n", program, v);
             return ok;
         }},
        {"max-ticks", 0, "N", max_ticks_help.c_str(),
         [&](const char* v) {
             char* end = nullptr;
             errno = 0;
             max_ticks = std::strtoul(v, &end, 10);
             const bool ok = errno == 0 && end != v && *end == '\0' && max_ticks != 0 && std::strchr(v, '-') == nullptr;
             if (!ok) std::fprintf(stderr, "%s: invalid tick limit '%s'\n", program, v);
             return ok;
         }},
        {"start", 0, "SECTION[:POSITION]",
         "render from this section and position, counted from 1\n"
         "(default 1:1): with --end, an excerpt",
         [&](const char* v) {
             const bool ok = cli::steering_place(v, start_section, start_position);
             if (!ok) std::fprintf(stderr, "%s: invalid start '%s' (expected SECTION or SECTION:POSITION, from 1)\n", program, v);
             if (ok) start_position = std::max(start_position, 0);
             start_given = ok;
             return ok;
         }},
    };
    for (auto& o : cli::steering_options(settings, program)) command_line.options.push_back(std::move(o));
    const cli::parsed args = cli::parse(command_line, argc, argv);
    if (args.what != cli::parsed::outcome::run) return args.status();
    const char* song_path = args.operands[0];
    const char* out_path = args.operands[1];
    if (std::strcmp(out_path, "-") != 0 && same_file(song_path, out_path)) {
        std::fprintf(stderr, "%s: %s is the song file itself; nothing written\n", program, out_path);
        return 1;
    }
    // Past the file size limit a write fails (and the old file stays) instead
    // of the program being killed half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    if (format.empty()) format = ends_with(out_path, ".wav") ? "wav" : "mid";
    // A WAV file needs the synthesiser library: say so before the work, not after it.
    if (format == "wav") {
        const std::string unavailable = wav_unavailable();
        if (!unavailable.empty()) {
            std::fprintf(stderr, "%s: %s; nothing written\n", program, unavailable.c_str());
            return 1;
        }
    }
    // What only shapes the sound has no place in a MIDI file: said rather than ignored.
    if (format == "mid" && (!soundfont.empty() || tail)) {
        std::fprintf(stderr, "%s: %s has no effect on a MIDI file (only on WAV output); nothing written\n", program,
                     !soundfont.empty() ? "--soundfont" : "--tail");
        return 1;
    }

    song_ptr song(song_loading_load(program, song_path));
    if (!song) return 1;
    if (start_given) {
        const std::string problem = start_problem(*song, start_section, start_position);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: --start %d:%d is not in the song: %s\n", program, start_section + 1,
                         start_position + 1, problem.c_str());
            return 1;
        }
    }
    if (!cli::steering_fits_song(settings, *song, program, start_section, start_position)) return 1;
    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    // A MIDI file that replaces a regular one is written while the song
    // renders: the track streams into the temporary file, which becomes the
    // file only once the song has ended within the bound. Other outputs
    // (standard output, a FIFO, a device) get the whole file at once at the
    // end, so a song that does not end writes nothing to them either.
    std::unique_ptr<file_output> out;
    std::unique_ptr<smf_stream> stream;
    // Format 0 streams through the file writer's filter (no clock bytes, a
    // set-tempo only where the tempo changes); format 1 is made whole at the end.
    ravlo::smf_track_filter filter;
    if (format == "mid" && replaced_file(out_path)) {
        out = std::make_unique<file_output>(out_path);
        if (!out->ok()) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, out_path, out->error_text().c_str());
            return 1;
        }
        if (out->replaces() && smf_format == 0) {
            stream = std::make_unique<smf_stream>(*out, smf_player_division);
            midi_buffer_stream(buffer.get(), [s = stream.get(), &filter](const std::uint8_t* bytes, std::size_t length) {
                    return filter.feed(bytes, length, [s](const std::uint8_t* kept, std::size_t n) { return s->write(kept, n); });
                });
        }
    }
    // Format 0 to any other output is filtered as it renders too, into
    // memory, and goes out whole at the end.
    std::vector<std::uint8_t> held_events;
    if (format == "mid" && smf_format == 0 && !stream)
        midi_buffer_stream(buffer.get(), [&held_events, &filter](const std::uint8_t* bytes, std::size_t length) {
            return filter.feed(bytes, length, [&held_events](const std::uint8_t* kept, std::size_t n) {
                held_events.insert(held_events.end(), kept, kept + n);
                return true;
            });
        });
    // A bound beyond what the tick counter holds is no bound at all.
    const auto bound = static_cast<unsigned>(std::min<unsigned long>(max_ticks, UINT_MAX));
    // Format 1: one buffer per song track beside the conductor's.
    std::vector<midi_interface_ptr> track_buffers;
    std::vector<midi_interface*> tracks;
    if (smf_format == 1 && format == "mid")
        for (int t = 0; t < song->maxtracks(); t++) {
            track_buffers.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, "track"));
            tracks.push_back(track_buffers.back().get());
        }
    const std::string song_name = song->name.value_or("");
    std::vector<std::string> track_names;
    for (const auto& t : song->tracks) track_names.push_back(t->name.value_or(""));
    const bool ended =
        player_render_with(song.get(), buffer.get(), tracks, settings, start_section, start_position, bound);
    if (!ended) {
        const unsigned long long pass = straight_pass_ticks(*song) * static_cast<unsigned>(std::max(settings.loops, 1));
        if (pass > max_ticks)
            std::fprintf(stderr,
                         "%s: %s is longer than %lu ticks: one pass through its sections takes %llu ticks "
                         "at %d ticks per line; nothing written (see --max-ticks)\n",
                         program, song_path, max_ticks, pass, song->ticksperline);
        else
            std::fprintf(stderr,
                         "%s: %s does not end within %lu ticks (it jumps back on every pass); "
                         "nothing written\n",
                         program, song_path, max_ticks);
        return 1;
    }
    const std::uint32_t end_tick = buffer->tick;  // the tick after the song's last one
    song.reset();
    if (format == "wav") {
        auto events = midi_get_buffer(buffer.get());
        buffer.reset();
        return write_wav(program, events.value_or(std::vector<std::uint8_t>{}), end_tick, soundfont, tail, out_path) ? 0 : 1;
    }
    bool written = false;
    if (stream) {
        written = midi_buffer_flush(buffer.get()) && filter.whole() &&
                  filter.finish([s = stream.get()](const std::uint8_t* kept, std::size_t n) { return s->write(kept, n); }) &&
                  stream->finish() && out->commit();
    } else {
        // The whole file: format 0 around the events filtered as they came,
        // format 1 through the engine's file writer.
        std::string error;
        std::optional<std::vector<std::uint8_t>> file;
        if (tracks.empty()) {
            const auto hold = [&held_events](const std::uint8_t* kept, std::size_t n) {
                held_events.insert(held_events.end(), kept, kept + n);
                return true;
            };
            if (!midi_buffer_flush(buffer.get()) || !filter.whole() || !filter.finish(hold)) {
                std::fprintf(stderr, "%s: the rendering is not track event data\n", program);
                return 1;
            }
            file = smf_format0_file(held_events, smf_player_division, error);
        } else {
            const midi_buffer& held = *buffer->buffer;
            const std::vector<std::uint8_t> events(held.data.begin(), held.data.begin() + static_cast<long>(held.used));
            std::vector<ravlo::smf_track_rendering> renderings;
            for (std::size_t t = 0; t < tracks.size(); t++)
                renderings.push_back({track_names[t], midi_get_buffer(tracks[t]).value_or(std::vector<std::uint8_t>{})});
            file = ravlo::smf_write_format1(song_name, events, renderings, end_tick, smf_player_division, error);
        }
        if (!file) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return 1;
        }
        const auto write = [&](std::FILE* f) { return std::fwrite(file->data(), 1, file->size(), f) == file->size(); };
        if (out) {
            written = write(out->stream());
            if (!written) out->fail(errno);
            written = out->commit() && written;
        } else {
            written = file_write(out_path, write);
        }
    }
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, out_path,
                     out ? out->error_text().c_str() : std::strerror(errno));
        return 1;
    }
    return 0;
}
