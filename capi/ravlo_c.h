/* The engine's C interface: songs and players behind opaque handles, for
 * programs in C and for bindings of other languages (the Python package
 * `ravlo` is built on it).
 *
 * Every call returns a status code, RAVLO_OK (0) on success; on any other
 * code nothing was changed and ravlo_last_error() says why in one line. The
 * message is kept per thread until that thread's next failing call.
 *
 * Numbering, the same in every call:
 *   - blocks, playing sequences, sections, positions, lines, tracks,
 *     command pages and messages count from 0;
 *   - instruments count from 1, as the instrument byte of a note cell does
 *     (0: no instrument); where a call takes an instrument as a filter, 0
 *     means every instrument;
 *   - a cell is named by block, line, track (and page for a command cell),
 *     in that order; an area by its first line and track and its last line
 *     and track, both corners included, clamped into the block.
 *   Coordinates outside the song are refused (RAVLO_ERROR_ARGUMENT), never
 *   clamped silently, except the corners of an area.
 *
 * Notes: the note byte of a cell is 0 for an empty cell, otherwise
 * 12 * (octave - 1) + pitch, with pitch 1 for C up to 12 for B and the
 * octave as the listing shows it: 1 is "C-1", 13 "C-2", 49 "C-5", 120
 * "B-A". Transposition keeps notes within 1..127.
 *
 * Threads: a song handle and everything reached through it may be used by
 * one thread at a time, except while a player plays it: then the editing
 * calls take the player's lock themselves, so any thread may edit the
 * song while it plays. Opening and closing a player, and freeing the song,
 * belong to the song's owning thread. Player calls may come from any
 * thread. The position callback runs on a thread of the player's own,
 * without any lock held, so it may call every function here except
 * ravlo_player_close on its own player.
 *
 * Strings and bytes come out into a caller's buffer (buffer, capacity,
 * size): `*size` is set to the full length (for text without its
 * terminating NUL); a NULL buffer asks for the length alone and succeeds; a
 * buffer too small for it (text and its NUL) fails with
 * RAVLO_ERROR_BUFFER_TOO_SMALL and is left untouched.
 */
#ifndef RAVLO_RAVLO_C_H
#define RAVLO_RAVLO_C_H

#include <stddef.h>
#include <stdint.h>

#define RAVLO_VERSION_MAJOR 0
#define RAVLO_VERSION_MINOR 1
#define RAVLO_VERSION_PATCH 0
/* The version as one number, major * 10000 + minor * 100 + patch. */
#define RAVLO_VERSION_NUMBER (RAVLO_VERSION_MAJOR * 10000 + RAVLO_VERSION_MINOR * 100 + RAVLO_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with its symbols hidden; these are its exports. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Status codes. */
enum {
    RAVLO_OK = 0,
    RAVLO_ERROR_ARGUMENT = 1,         /* a null handle or pointer, a number out of range */
    RAVLO_ERROR_IO = 2,               /* a file could not be read or written */
    RAVLO_ERROR_FORMAT = 3,           /* the bytes are not a song file that can be read */
    RAVLO_ERROR_REFUSED = 4,          /* the engine refused the change: past a bound, or a song that never ends */
    RAVLO_ERROR_MIDI = 5,             /* no sequencer, or a port that cannot be found or connected */
    RAVLO_ERROR_STATE = 6,            /* not now: the song has a player open, or the player is closed */
    RAVLO_ERROR_UNAVAILABLE = 7,      /* not here: no WAV renderer (ravlo-render, libfluidsynth, a SoundFont) */
    RAVLO_ERROR_BUFFER_TOO_SMALL = 8  /* the caller's buffer cannot hold the result; `*size` says what can */
};

/* Any thread. The library's version, "MAJOR.MINOR.PATCH"; never null. */
const char* ravlo_version(void);

/* Any thread. The message of this thread's last failing call, without a
 * line end; "" before any failure. Valid until this thread's next call. */
const char* ravlo_last_error(void);

/* Log levels of the engine's messages. */
enum { RAVLO_LOG_ERROR = 0, RAVLO_LOG_WARNING = 1 };

/* Receives each message the engine reports (`message` without its line
 * end, valid during the call), on the thread that reported it: the
 * player's thread, with the player's lock held, for what happens while a
 * song plays, so it must return quickly and call nothing here. */
typedef void (*ravlo_log_function)(int level, const char* message, void* data);

/* Any thread. Sends the engine's messages to `function` instead of
 * standard error; NULL brings standard error back. Whatever the function,
 * a failing call's message in ravlo_last_error() ends with the engine's
 * own reason (for instance the libxml2 error of a file that is not a
 * song). The C interface installs its handler with the engine at its first
 * call that reaches the engine, or here; an owner that also installs a C++
 * handler (ravlo::set_log_handler) after that takes the messages over. */
int ravlo_set_log_handler(ravlo_log_function function, void* data);

typedef struct ravlo_song ravlo_song;
typedef struct ravlo_player ravlo_player;

/* ---- Songs ---- */

/* A new song: "Untitled", tempo 130, 6 ticks per line, one block of 4
 * tracks by 64 lines. */
int ravlo_song_new(ravlo_song** song);
/* Reads a song file. RAVLO_ERROR_IO when it cannot be read, RAVLO_ERROR_FORMAT
 * when it is not a song. */
int ravlo_song_load(const char* path, ravlo_song** song);
/* Reads a song file's bytes from memory. */
int ravlo_song_load_memory(const void* data, size_t length, ravlo_song** song);
/* Releases a song. RAVLO_ERROR_STATE (and nothing released) while a player
 * is open on it. NULL is accepted and does nothing. */
int ravlo_song_free(ravlo_song* song);
/* Writes the song file; a regular file is replaced only once all is
 * written, so on failure the old file is left as it was. */
int ravlo_song_save(ravlo_song* song, const char* path);
/* The song file's bytes. */
int ravlo_song_save_buffer(ravlo_song* song, void* buffer, size_t capacity, size_t* size);
/* The song's text listing, into a file (created or replaced) or a buffer. */
int ravlo_song_list(ravlo_song* song, const char* path);
int ravlo_song_list_buffer(ravlo_song* song, char* buffer, size_t capacity, size_t* size);
/* 1 in `*equal` when both songs hold the same music and settings. */
int ravlo_song_equal(ravlo_song* a, ravlo_song* b, int* equal);

/* Renders the song once from its start, as the player plays it, into a
 * Standard MIDI File (format 0, one track, 24 ticks per quarter note).
 * RAVLO_ERROR_REFUSED for a song that does not end within 2^21 ticks. */
int ravlo_song_render_mid(ravlo_song* song, const char* path);
int ravlo_song_render_mid_buffer(ravlo_song* song, void* buffer, size_t capacity, size_t* size);
/* The same performance played through a General MIDI SoundFont into a WAV
 * file (16-bit stereo, 44100 Hz), as the program ravlo-render writes it:
 * the library runs that program (installed beside it, or the one the
 * environment variable RAVLO_RENDER names), so that the synthesiser
 * library is loaded by it alone. `soundfont` NULL: the system's default.
 * RAVLO_ERROR_UNAVAILABLE, with the program's own message, when there is
 * no program, synthesiser library or SoundFont. */
int ravlo_song_render_wav(ravlo_song* song, const char* path, const char* soundfont);
int ravlo_song_render_wav_buffer(ravlo_song* song, const char* soundfont, void* buffer, size_t capacity,
                                 size_t* size);
/* Song fields. */
int ravlo_song_get_name(ravlo_song* song, char* buffer, size_t capacity, size_t* size);
int ravlo_song_set_name(ravlo_song* song, const char* name);
/* Beats per minute, 1..65535 (a tempo command later in the song still wins). */
int ravlo_song_get_tempo(ravlo_song* song, int* tempo);
int ravlo_song_set_tempo(ravlo_song* song, int tempo);
/* Player ticks per line, 1..65535. */
int ravlo_song_get_ticks_per_line(ravlo_song* song, int* ticks);
int ravlo_song_set_ticks_per_line(ravlo_song* song, int ticks);
/* Master volume 0..127. */
int ravlo_song_get_master_volume(ravlo_song* song, int* volume);
int ravlo_song_set_master_volume(ravlo_song* song, int volume);
/* 1: the player sends MIDI clock. */
int ravlo_song_get_send_sync(ravlo_song* song, int* sync);
int ravlo_song_set_send_sync(ravlo_song* song, int sync);

/* What the song holds. */
enum {
    RAVLO_COUNT_BLOCKS = 0,
    RAVLO_COUNT_PLAYSEQS = 1,
    RAVLO_COUNT_SECTIONS = 2,
    RAVLO_COUNT_INSTRUMENTS = 3, /* instruments 1..count */
    RAVLO_COUNT_TRACKS = 4,      /* as wide as the widest block */
    RAVLO_COUNT_MESSAGES = 5
};
int ravlo_song_count(ravlo_song* song, int what, int* count);

/* Structure: inserting an entry at `position` (0..count) and deleting one
 * (never the last block, playseq or section). A new block is shaped like
 * block `position` (or the last one); a new section repeats the section
 * it is inserted before; a new playseq plays block 0. */
int ravlo_song_insert_block(ravlo_song* song, int position);
int ravlo_song_delete_block(ravlo_song* song, int position);
int ravlo_song_insert_playseq(ravlo_song* song, int position);
int ravlo_song_delete_playseq(ravlo_song* song, int position);
int ravlo_song_insert_section(ravlo_song* song, int position);
int ravlo_song_delete_section(ravlo_song* song, int position);
/* The playseq a section plays. */
int ravlo_song_get_section(ravlo_song* song, int section, int* playseq);
int ravlo_song_set_section(ravlo_song* song, int section, int playseq);
/* Positions of a playseq and the block each plays. */
int ravlo_playseq_length(ravlo_song* song, int playseq, int* length);
int ravlo_playseq_get(ravlo_song* song, int playseq, int position, int* block);
int ravlo_playseq_set(ravlo_song* song, int playseq, int position, int block);
int ravlo_playseq_insert(ravlo_song* song, int playseq, int position);
int ravlo_playseq_delete(ravlo_song* song, int playseq, int position);

/* Blocks: shape and name. Resizing keeps what the old and new shapes share;
 * a shape past the song file's bounds is refused (RAVLO_ERROR_REFUSED). */
int ravlo_block_get_size(ravlo_song* song, int block, int* tracks, int* length, int* commandpages);
int ravlo_block_set_size(ravlo_song* song, int block, int tracks, int length, int commandpages);
int ravlo_block_get_name(ravlo_song* song, int block, char* buffer, size_t capacity, size_t* size);
int ravlo_block_set_name(ravlo_song* song, int block, const char* name);

/* Cells. A note cell holds a note byte (see above) and an instrument
 * (1-based, 0 none); setting note 0 clears the instrument too. Example:
 * ravlo_block_set_note(s, 0, 2, 1, 49, 1) puts C-5 of instrument 1 on
 * line 2 of track 1 of block 0. A command cell holds a command and its
 * value, both 0 for none. */
int ravlo_block_get_note(ravlo_song* song, int block, int line, int track, int* note, int* instrument);
int ravlo_block_set_note(ravlo_song* song, int block, int line, int track, int note, int instrument);
int ravlo_block_get_command(ravlo_song* song, int block, int line, int track, int page, int* command,
                            int* value);
int ravlo_block_set_command(ravlo_song* song, int block, int line, int track, int page, int command,
                            int value);
/* Empties the note and command cells of an area on every page. */
int ravlo_block_clear(ravlo_song* song, int block, int first_line, int first_track, int last_line,
                      int last_track);

/* Tracks of the song: name, volume 0..127, mute and solo (while any track
 * is soloed only soloed tracks play). */
int ravlo_track_get_name(ravlo_song* song, int track, char* buffer, size_t capacity, size_t* size);
int ravlo_track_set_name(ravlo_song* song, int track, const char* name);
int ravlo_track_get_volume(ravlo_song* song, int track, int* volume);
int ravlo_track_set_volume(ravlo_song* song, int track, int volume);
int ravlo_track_get_mute(ravlo_song* song, int track, int* mute);
int ravlo_track_set_mute(ravlo_song* song, int track, int mute);
int ravlo_track_get_solo(ravlo_song* song, int track, int* solo);
int ravlo_track_set_solo(ravlo_song* song, int track, int solo);

/* Instruments (1-based). ravlo_song_make_instrument makes sure instrument
 * `instrument` exists (1..4096), filling the slots before it with new
 * instruments ("Unnamed", one output at velocity 127). */
int ravlo_song_make_instrument(ravlo_song* song, int instrument);
int ravlo_instrument_get_name(ravlo_song* song, int instrument, char* buffer, size_t capacity, size_t* size);
int ravlo_instrument_set_name(ravlo_song* song, int instrument, const char* name);

/* One MIDI output of an instrument: a note of the instrument goes to all of
 * its outputs. */
typedef struct ravlo_output {
    int channel;   /* 0..15 */
    int preset;    /* the program change sent, 0..65535 */
    int velocity;  /* default velocity 0..127 */
    int transpose; /* half-steps added to each note, -128..127 */
    int hold;      /* ticks a note sounds, 0..255 (0: until the next note) */
} ravlo_output;
/* How many outputs the instrument has (0-based `output` below). */
int ravlo_instrument_output_count(ravlo_song* song, int instrument, int* count);
int ravlo_instrument_get_output(ravlo_song* song, int instrument, int output, ravlo_output* values);
int ravlo_instrument_set_output(ravlo_song* song, int instrument, int output, const ravlo_output* values);
/* The port an output names, "client:port" as the song file stores it ("" none). */
int ravlo_instrument_get_output_port(ravlo_song* song, int instrument, int output, char* buffer, size_t capacity,
                                     size_t* size);
int ravlo_instrument_set_output_port(ravlo_song* song, int instrument, int output, const char* port);

/* Transformations. `instrument` 0 transposes every note, 1.. only that
 * instrument's. `factor` >= 2 spreads lines that far apart, -m <= -2 keeps
 * every m-th line packed at the top; -1, 0 and 1 change nothing. `swap` 1
 * swaps instruments `from` and `to`, 0 replaces `from` by `to`. */
int ravlo_song_transpose(ravlo_song* song, int instrument, int halfsteps);
int ravlo_song_expand_shrink(ravlo_song* song, int factor);
int ravlo_song_change_instrument(ravlo_song* song, int from, int to, int swap);
int ravlo_block_transpose(ravlo_song* song, int block, int instrument, int halfsteps, int first_line,
                          int first_track, int last_line, int last_track);
int ravlo_block_expand_shrink(ravlo_song* song, int block, int factor, int first_line, int first_track,
                              int last_line, int last_track);
int ravlo_block_change_instrument(ravlo_song* song, int block, int from, int to, int swap, int first_line,
                                  int first_track, int last_line, int last_track);

/* ---- Player ---- */

/* Where the player is. `seconds`: playing time. */
typedef struct ravlo_position {
    int section;
    int playseq;
    int position;
    int block;
    int line;
    int seconds;
    int playing; /* 1 while the player's thread plays */
} ravlo_position;

/* Called at every new line, after a jump, and once when playing ends
 * (`playing` 0), on the player's own reporting thread, in order, without a
 * lock held. A callback more than 4096 reports behind loses the oldest. */
typedef void (*ravlo_position_callback)(const ravlo_position* where, void* data);

/* Scheduling modes: how the player waits for its ticks. */
enum {
    RAVLO_SCHEDULING_RTC = 1,   /* the real-time clock device */
    RAVLO_SCHEDULING_SLEEP = 2, /* sleeping to each tick's time (the default) */
    RAVLO_SCHEDULING_QUEUED = 4 /* each tick's events queued ahead on the sequencer */
};

/* Opens a sequencer client "Ravlo" and a player on `song`. The instrument
 * outputs play on the ports their song file names when those are
 * connected; with `port` (an address "14:0", a client number, or a unique
 * beginning of a client's or port's name such as "FLUID") that port is
 * connected and every other output plays there. RAVLO_ERROR_MIDI without a
 * sequencer or when `port` fits no port or several; RAVLO_ERROR_STATE when
 * the song already has a player. */
int ravlo_player_open(ravlo_song* song, const char* port, ravlo_player** player);
/* Stops, closes the client and releases the player; NULL does nothing. */
int ravlo_player_close(ravlo_player* player);
/* Replaces the position callback (NULL: none). */
int ravlo_player_set_position_callback(ravlo_player* player, ravlo_position_callback callback, void* data);
int ravlo_player_set_scheduler(ravlo_player* player, int mode);
/* 1: playing ends where the song would wrap to its start (default 0: it repeats). */
int ravlo_player_set_once(ravlo_player* player, int once);
/* Plays the song from its start; from a place; stops (sounding notes end).
 * Restarting a playing player moves it. */
int ravlo_player_start(ravlo_player* player);
int ravlo_player_play_from(ravlo_player* player, int section, int position, int line);
int ravlo_player_stop(ravlo_player* player);
/* Moves to a place at once, playing or not; the notes sounding end. */
int ravlo_player_jump(ravlo_player* player, int section, int position, int line);
/* A snapshot of where the player is. */
int ravlo_player_where(ravlo_player* player, ravlo_position* where);
/* Waits up to `timeout_ms` (negative: without end) for playing to end;
 * `*ended` 1 when it has. */
int ravlo_player_wait(ravlo_player* player, int timeout_ms, int* ended);
/* While playing: the song's tempo, a track's mute and solo, taking effect
 * at the next tick. */
int ravlo_player_set_tempo(ravlo_player* player, int tempo);
int ravlo_player_set_mute(ravlo_player* player, int track, int mute);
int ravlo_player_set_solo(ravlo_player* player, int track, int solo);

/* Pauses a playing player: the thread ends within one tick, the sounding
 * notes end, the place stays (ravlo_player_where: `playing` 0, the place
 * kept; the callback gets its end report). Nothing happens when it does
 * not play. Any thread. */
int ravlo_player_pause(ravlo_player* player);
/* Goes on after a pause from the start of the line the player stands at
 * (the paused one, or where a jump or locate while paused moved it), the
 * playing time going on from what it had counted. Nothing happens when it
 * is not paused; a start or stop ends a pause. Any thread. */
int ravlo_player_continue(ravlo_player* player);
/* Moves, playing or not, to the line that starts at or last before beat
 * `beats` (a quarter note, 6 MIDI clocks) counted from the song's
 * beginning as it plays from there, as a jump moves. RAVLO_ERROR_ARGUMENT
 * for a negative beat or one past 715827882; RAVLO_ERROR_REFUSED, the
 * place unchanged, when the song ends before that beat. Any thread. */
int ravlo_player_locate_beats(ravlo_player* player, int beats);

/* Settings of the run: they change what the player plays, never the song.
 * Fill one with ravlo_player_get_settings, change what is wanted and hand
 * it to ravlo_player_set_settings. `size` comes first so that the record
 * can grow: the caller sets it to sizeof(ravlo_settings) of the header it
 * was built with; a size this library does not know is refused. */
typedef struct ravlo_settings {
    size_t size;          /* sizeof(ravlo_settings) */
    int tempo_percent;    /* 1..1000 (100): scales every tempo, the MIDI clock included */
    int start_tempo;      /* 0: the song's own; 1..65535: the BPM played from the start (then scaled) */
    int transpose;        /* -127..127 (0): half-steps added to every note; a key pushed out of 0..127 is not played */
    int transpose_drums;  /* 0 (default): channel 10 keeps its keys; 1: transposed too */
    int end_section;      /* -1: the song's end; 0..sections-1: the last section that plays */
    int end_position;     /* -1: the whole end section; 0..its length-1 (only with an end section): its last position */
    int loops;            /* 0: the song's own ending; 1..65535: the range from the start to the end plays that many times */
    int tracks;           /* how many flags `mute` and `solo` hold: 0..the song's track count */
    unsigned char* mute;  /* `tracks` flags by track (non-zero: silent in this run); NULL: none */
    unsigned char* solo;  /* the same: while any is set only these tracks (and not muted ones) play; NULL: none */
} ravlo_settings;

/* Takes `settings` for the rest of the run (while playing, from the next
 * tick; a mute or solo ends that track's notes at once). A field out of
 * its bounds is refused (RAVLO_ERROR_ARGUMENT, naming it) and nothing
 * changes. Any thread. */
int ravlo_player_set_settings(ravlo_player* player, const ravlo_settings* settings);
/* The settings in force. The caller sets `size`, `tracks` (0..the song's
 * track count) and `mute` and `solo` (each NULL or room for `tracks`
 * flags, set to 0 or 1); the rest is filled in. Any thread. */
int ravlo_player_get_settings(ravlo_player* player, ravlo_settings* settings);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
