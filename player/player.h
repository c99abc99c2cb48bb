// The player: plays a song in real time on the MIDI output interfaces.
//
// A `player` walks the song's section list (section -> playseq -> position
// -> block -> line -> tick) on a thread of its own and does the work of each
// tick: note-offs for the notes that new notes replace, the command cells of
// every audible track, the notes of the line, the hold countdown. It keeps,
// per track, the notes it sounds, one `note_status` per instrument output,
// and the channel it last played on each interface (`trackstatus`); per
// interface, the last continuous values sent on each channel
// (`channelstate_block`), from which slides start. A key that several notes
// hold on one interface and channel sounds once: each new strike of it is a
// note-off and a note-on, and its note-off goes out when the last of them ends.
//
// States: idle (no thread, mode 0), playing a song (mode 1) or a block
// (mode 2, the block repeats), and ended (the thread stopped by itself at a
// stop command or, untimed, at the end of the song; `player_stop` joins it).
//
// Time: a tick lasts 2500000 / tempo microseconds (24 ticks to a beat); a
// line lasts `ticksperline` ticks. Tick times are absolute on the monotonic
// clock, so work never accumulates as drift and a late thread catches up.
//
// Locking: the player lock guards the position, the scheduling fields, the
// kill flag and the sync count. The thread holds it for the whole work of a
// tick and releases it only while it waits; an owner that changes the song
// or the tracks while the thread plays does so between `player_lock` and
// `player_unlock`. The lock is not recursive.
//
// Every call below says who may call it:
//   "takes the lock itself"  any thread that does NOT hold the lock; the call
//                            takes it (calling it with the lock held would
//                            deadlock);
//   "caller holds the lock"  while a player thread exists, only with the lock
//                            held (between player_lock and player_unlock, or
//                            from an editor hook, which runs with it held);
//                            on a player without a thread, any one thread;
//   "any thread, no lock"    any thread at any time; the call needs no lock.
// Builds with lock checks (the sanitizer builds) stop the program with a
// message when a "caller holds the lock" call comes without the lock while
// a thread exists, and when a thread takes the lock it already holds.
//
// The transport calls (player_start, player_play_from, player_stop,
// player_close) are serialised among themselves: any threads may call them
// in any order at the same time (MIDI input's sync and a GUI's keys).
// They must not be called from an editor hook, which runs on the player
// thread: stopping would wait for the thread that calls it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/api.h"
#include "util/handle.h"

RAVLO_API_BEGIN
namespace ravlo {

struct song;
struct midi;
struct midi_interface;
struct editor;

// One note a track sounds on one output of the instrument that started it:
// the interface number and channel it went to, the key and velocity sent,
// and its hold. An instrument of several outputs starts one per output.
struct note_status {
    std::uint16_t interface = 0;  // interface number of the output
    std::uint8_t channel = 255;
    std::uint8_t velocity = 255;
    std::uint8_t note = 255;  // the key sent, 0..127
    std::uint8_t hold = 255;  // ticks left while 0..127; 128..255: held until stopped
};

// Per-track playing state.
struct trackstatus {
    std::uint8_t instrument = 255;  // 0-based slot of the last note played, 255 none
    std::uint8_t command = 0;       // last command given: the running command
    // By interface number: the channel the track last played on there, 255
    // none. Commands on a line without instrument act on these pairs.
    std::vector<std::uint8_t> channels;
    // The notes sounding, in the order they started; changed only by the
    // player's note operations, which keep `held_keys` in step with them.
    std::vector<note_status> notes;

    int numinterfaces() const { return static_cast<int>(channels.size()); }
};

// The last continuous values sent on one MIDI channel of one interface.
struct channel_state {
    std::array<std::uint8_t, 128> controller{};
    std::uint8_t aftertouch = 0;
    std::uint8_t channel_pressure = 0;
    std::uint8_t pitch_wheel = 0;  // 7-bit position, 64 the centre
};
static_assert(sizeof(channel_state) == 131);

// The sixteen channels of one output interface.
struct channelstate_block {
    std::array<channel_state, 16> channels{};
};
static_assert(sizeof(channelstate_block) == 2096);

// One value a jump sends to bring a channel to where the song left it
// (the chase): a program, a controller, the pitch wheel or the channel pressure.
struct chase_event {
    enum kind_t : std::uint8_t { PROGRAM = 0, CONTROLLER = 1, PITCH_WHEEL = 2, CHANNEL_PRESSURE = 3 };
    std::uint16_t interface = 0;  // interface number
    std::uint8_t channel = 0;     // 0..15
    std::uint8_t kind = PROGRAM;
    std::uint8_t number = 0;  // the controller's number
    std::uint8_t value = 0;   // 7 bits; the pitch wheel's as the command set gives it
    std::int16_t track = -1;  // the track that last set it (a rendering by tracks sends it there)
};

namespace player_detail {
struct chase_log;
}

// Scheduling modes: how the thread waits for a tick.
enum : int {
    PLAYER_SCHEDULING_NONE = 0,      // no wait: as fast as the work allows (rendering)
    PLAYER_SCHEDULING_RTC = 1,       // the real-time clock device, then a short spin
    PLAYER_SCHEDULING_SLEEP = 2,     // sleep to the absolute tick time
    PLAYER_SCHEDULING_EXTERNAL = 3,  // one tick per external sync
    PLAYER_SCHEDULING_QUEUED = 4,    // a tick's events go ahead on the sequencer queue, timed by the kernel
};

// Playing modes.
enum : int {
    PLAYER_MODE_IDLE = 0,
    PLAYER_MODE_SONG = 1,   // advance through positions and sections
    PLAYER_MODE_BLOCK = 2,  // repeat the current block
};

// The player lock: a mutex that knows which thread holds it, so that the
// builds with lock checks can tell a call made without it.
class player_mutex {
public:
    void lock();
    void unlock();
    bool try_lock();
    // True when the calling thread holds the lock.
    bool held() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // The holder (the player thread, before it sleeps past ticks that send
    // nothing) asks that any other thread's release of the lock from now on
    // be noted and wake the sleepers on `word` (player_detail::wake_sleepers),
    // so that an owner's change wakes it; null ends that and forgets what was
    // noted.
    void watch_releases(std::atomic<std::uint32_t>* word);
    // The holder: whether another thread released the lock since watch_releases.
    bool released_by_other() const { return released_; }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    // Under the lock: what watch_releases set, and whether a release came.
    std::atomic<std::uint32_t>* wake_ = nullptr;
    std::thread::id watcher_{};
    bool released_ = false;
};

// Where a player stands, read in one piece under its lock (player_where).
struct player_place {
    int section = 0;
    int playseq = 0;
    int position = 0;
    int block = 0;
    int line = 0;
    unsigned int tick = 0;
    int mode = 0;          // PLAYER_MODE_*: what the last start asked for; 0 once stopped
    bool playing = false;  // the thread plays (false once it ended by itself)
    bool paused = false;   // player_pause holds the place (and the mode) for player_continue
    int time = 0;          // playing time in whole seconds, as editor_report_time gives it
    long long time_ms = 0;  // the same in milliseconds
};

// Run-time overrides for one run of a player or a render; never written into the song.
struct player_settings {
    int tempo_percent = 100;   // scales every tempo the song sets, the MIDI clock included (1..1000)
    int start_tempo = 0;       // > 0: the BPM the song starts at in place of its own (then scaled); 0: the song's
    int transpose = 0;         // semitones added to every note key (-127..127); a key pushed out of 0..127 is not played
    bool transpose_drums = false;  // false: channel 10 (channel index 9) keeps its keys
    std::vector<bool> mute;    // by song track (index from 0): silent in this run, the song's own flags untouched
    std::vector<bool> solo;    // by song track: while any is set, only these tracks (and not muted ones) play
    int end_section = -1;      // >= 0: the last section that plays (inclusive); -1: the song's end
    int end_position = -1;     // >= 0 with end_section: the last position of that section that plays
    int loops = 0;             // > 0: the range (start .. end) plays this many times, then playing ends as `once`
};

struct player {
    using clock = std::chrono::steady_clock;

    int section = 0;
    int playseq = 0;
    int position = 0;
    int block = 0;
    int line = 0;
    unsigned int tick = 0;
    struct song* song = nullptr;  // not owned
    int mode = PLAYER_MODE_IDLE;
    int scheduling = PLAYER_SCHEDULING_SLEEP;
    std::vector<struct trackstatus> trackstatus;    // one per song track
    std::vector<channelstate_block> channelstate;   // one per output interface
    clock::time_point start_time{};                 // when playing last started or was reset
    std::chrono::microseconds played_time{0};       // playing time before start_time
    unsigned int tickcount = 0;                     // ticks played since the thread started
    std::thread thread;                             // joinable while the thread exists
    player_mutex mutex;
    std::condition_variable_any cond;  // signalled by external sync and scheduling changes
    // The thread's timed sleeps wait on this word (a futex): a stop, and
    // another thread's release of the lock while the sleeping mode sleeps
    // past ticks that send nothing (player_mutex), change it and wake them.
    std::atomic<std::uint32_t> wake_word{0};
    int external_syncs = 0;
    int kill = 0;
    struct midi* midi = nullptr;  // not owned
    int rtc = -1;                 // the real-time clock device, -1 when none is open
    int rtc_frequency = 0;
    int rtc_running = 0;
    struct editor* editor = nullptr;  // not owned; may be null
    int solo = 0;
    // 1: the song ends where it would wrap to its start, in every scheduling
    // mode (untimed, it always does); the thread then ends as at a stop command.
    int once = 0;

    // When rendering: the one interface that every interface number reaches,
    // and how many numbers the song uses. Empty while playing live.
    midi_interface* render_target = nullptr;
    unsigned int render_outputs = 0;
    unsigned int render_tick_limit = 0;  // when rendering: ticks it may take, 0 for no bound
    // When rendering one interface per song track: what track T sends goes
    // to entry T (the rest, and tracks past the list, to render_target);
    // `render_track` is the track whose commands and note are being played.
    std::vector<midi_interface*> render_track_targets;
    int render_track = -1;

    // The descriptor the thread reads without the lock while it waits on the
    // real-time clock device, -1 when it does not. A mode change does not
    // close it under the thread: it only lets go of it (`rtc` -1), and the
    // thread closes it when it wakes unless mode 1, chosen anew before that,
    // took it up again (the device opens only once).
    int rtc_reading = -1;

    // How many of the notes in the track statuses hold each key where they
    // sound, by interface number (rendering: the one target, or the track's
    // own), channel (its low 4 bits) and key. Kept by the note operations as
    // they add and end notes, so that a key's note-off goes out when its
    // last note ends without a search through every track. The counts come
    // 128 keys to a (interface, channel) pair, in the order the pairs were
    // first played; `held_slots` gives each pair's place there, one past
    // its index (0: none yet).
    std::vector<std::uint32_t> held_keys;
    std::vector<std::uint32_t> held_slots;
    // False while no sounding note has a hold counting down (0..127), so
    // that a tick need not look at every note for one: set by whatever
    // gives a note such a hold, cleared by the countdown that finds none.
    bool holds_counting = false;
    // Transport: start, stop and close take `transport` for their whole
    // work, so one of them at a time changes the thread; `calls` counts
    // those on their way in, which close waits for before it releases.
    std::mutex transport;
    std::atomic<int> transport_calls{0};
    bool closing = false;                  // under `transport`: close has begun
    std::atomic<bool> threaded{false};     // a thread exists (from its start until it is joined)
    int running = 0;                       // under the lock: the thread plays and has not ended
    bool paused = false;                   // under the lock: a pause holds the place for player_continue

    // The chase, under the lock: whether jumps chase the channel state; the
    // values a jump worked out, which the thread sends before the notes of
    // its next tick; and, in the private player of the walk that works them
    // out, where the commands note what they set.
    bool chase_on = true;
    std::vector<chase_event> chase_pending;
    player_detail::chase_log* chase_log = nullptr;
    // What the last chase's walk found at the place it walked to: the tempo
    // the song's commands set before it (0: none did), and the ticks the song
    // plays before it (-1: not worked out), which the clock master takes
    // once for that place.
    int walked_tempo = 0;
    int walked_section = 0, walked_position = 0, walked_line = 0;
    long long walked_ticks = -1;

    // Replacing the song (player_replace_song): one replacement at a time
    // (`replacing`); the song the thread swaps in at its next line boundary,
    // and whether that clamped the place; under the lock. The tempo and
    // ticks per line the song had when playing started or was last
    // replaced, to tell the ones set while playing.
    std::mutex replacing;
    struct song* replacement = nullptr;
    struct song* replaced = nullptr;  // the old song, once swapped out
    bool replacement_clamped = false;
    int base_tempo = -1;
    int base_ticksperline = -1;

    // Run-time settings (player_set_settings), under the lock. The tempo
    // that plays in place of the song's own (the start tempo, until a tempo
    // command sets another; 0: the song's), whether any track is soloed in
    // the settings, where the played range began (section, position, line)
    // and how many passes through it have ended.
    player_settings settings;
    int tempo_override = 0;
    // The ticks per line that play in place of the song's own after a jump
    // past a ticks-per-line command, until the next such command; 0: the song's.
    int ticksperline_override = 0;
    bool settings_solo = false;
    int range_section = 0, range_position = 0, range_line = 0;
    int range_tempo = 0, range_ticksperline = 0;  // the song's, where the range began
    int range_passes = 0;
    bool range_set = false;  // a start has set the range (a continue keeps it)
    bool range_restart = false;  // a pass begins again: the next tick ends the notes left sounding
    // The length the tick just played keeps when a pass that begins again
    // puts the tempo back before the wait for the next tick; 0: none.
    long range_tick_us = 0;

    // The MIDI clock master, under the lock: Start or Continue has gone out
    // and no Stop since; a move asks the thread to send the new place.
    bool clock_rolling = false;
    bool clock_moved = false;
    long long clock_ticks = -1;  // the start place's ticks from the song's beginning, once worked out

    int numchannelstates() const { return static_cast<int>(channelstate.size()); }
};

// Opening, position and per-track state.

// A new idle player on `song`, sending on `midi`'s outputs; sends the
// autosend messages. Any thread, no lock (nothing else knows the player yet).
player* player_open(struct song* song, struct editor* editor, struct midi* midi);
// The position setters clamp into the song (the line wraps around the
// block's length) and move nothing else: a jump is player_jump.
// Each takes the lock itself.
void player_set_section(player* player, int section);
void player_set_playseq(player* player, int playseq);
void player_set_position(player* player, int position);
void player_set_block(player* player, int block);
void player_set_line(player* player, int line);
void player_set_tick(player* player, int tick);
// Stores `solo` as it is. Caller holds the lock.
void player_set_solo(player* player, int solo);
// Sets `solo` when any song track is soloed. Caller holds the lock.
void player_check_solo(player* player);
// Brings the track statuses from `previous` entries to the song's track
// count (after tracks were added or deleted). Caller holds the lock.
void player_trackstatus_create(player* player, int previous);
// Brings the per-interface state in step with the MIDI layer's output list.
// Notes are kept by interface number: an owner that renumbers the list
// (midi_interfaces_refresh) ends the sounding notes first (player_stop_notes),
// or a note whose number changed gets its note-off on another interface.
// Caller holds the lock.
void player_midi_changed(player* player);
// Take and release the player lock, around changes that must not
// interleave with a tick (song edits, mute and solo, the calls marked
// "caller holds the lock"). Any thread; not recursive: a thread that holds
// the lock must not take it again, nor call a "takes the lock itself" call.
void player_lock(player* player);
void player_unlock(player* player);
// Playseq and block follow the section and position (out-of-range ones
// become 0). Caller holds the lock.
void player_refresh_playseq_and_block(player* player);
// Next section; 1 when the section list wrapped to its start. Caller holds the lock.
int player_next_section(player* player);
// Next position; 1 when that wrapped the section list. Caller holds the lock.
int player_next_playseq(player* player);

// Moving while playing (or idle), in one step under the lock.

// Jumps to `line` of position `position` in section `section`: section and
// position are clamped into the song, playseq and block follow them, the
// line wraps around that block's length, and the tick starts the line again.
// The notes sounding end first (note-offs), so nothing hangs from the place
// left. A playing thread plays no tick between the old place and the new:
// its next tick is the new line's first; while playing, the channel state
// is chased before it (player_set_chase). The new place is reported to the
// editor hooks as player_start reports it. Takes the lock itself.
void player_jump(player* player, int section, int position, int line);
// Moves to the line whose tick count from the song's beginning, as the song's
// structure plays it from there (line-end jumps, ticks-per-line changes), is
// `beats` * 6 clocks: the last line that starts at or before that tick, at
// its first tick, as player_jump moves (notes end, the place is reported, a
// song with `sendsync` sends the new Song Position Pointer). For a follower
// of an incoming Song Position Pointer. Takes the lock itself. False, the
// place unchanged, when `beats` is negative or the song ends before that tick.
bool player_locate_beats(player* player, int beats);
// The player's place, mode, whether it plays and its playing time, read in
// one piece. Takes the lock itself; a null player gives an all-zero place.
player_place player_where(player* player);

// Replacing the song while it plays (a reloaded file).

// Plays `new_song` in place of the player's song from the next line
// boundary on and hands the old song back to the caller (to free, or to
// keep); the caller owns `new_song`'s life from then on as it owned the old.
// A playing thread makes the swap itself when the line it plays ends, in
// every mode (the queued mode's events of the old song have sounded by
// then), and the call waits for it; a player without a playing thread, or
// one waiting for an external sync between lines, swaps at once. The place
// carries over by section, position and line (block and line in block
// mode), each clamped to the nearest one the new song has; `clamped`, when
// given, tells whether that moved it. A note sounding at the swap goes on
// when its track, its instrument slot with the output it sounds on (number,
// channel and transpose) and its track's notes in the block up to the place
// are the same in the new song; otherwise it ends. Outputs of the new song
// that have a name and no number are bound to the player's MIDI handle
// (song_bind_unbound_outputs). The new song's tempo and ticks per line play
// from the swap, except one that changed in the old song while it played
// (a command or the owner): that value carries over into the new song.
// The new place is reported to the editor hooks. Takes the lock itself;
// any thread but the player's (not from an editor hook), and not after or
// during player_close. A null player or song: message, no effect, null.
struct song* player_replace_song(player* player, struct song* new_song, bool* clamped = nullptr);

// Notes.

// Starts `note` (MIDI key before transpose) of instrument slot `instrument`
// on `track`. Caller holds the lock.
void player_play_note(player* player, unsigned int instrument, std::uint8_t note,
                      std::uint8_t velocity, unsigned int track);
// Ends every note the player knows to sound and frees their statuses.
// Caller holds the lock.
void player_stop_notes(player* player);
// Ends the notes of the tracks that are not audible (after a mute or solo
// change). Caller holds the lock.
void player_stop_muted(player* player);
// A note-off for every key of every channel of every interface. Caller holds the lock.
void player_stop_all_notes(player* player);
// Centres the pitch wheel of every channel of every interface. Caller holds the lock.
void player_reset_pitch(player* player);

// Thread and timing.

// Starts playing at a place; restarts a playing player (its thread ends
// first). `mode` 1 (song): plays from section `section`, position
// `position`, through the song; out-of-range ones become 0 and `block` is
// not used. With `cont` 0 it starts that position's block at line 0 with
// the playing time at 0; with `cont` 1 it goes on from the line the player
// stands at, and the playing time goes on from what it had counted
// ("continue"). `mode` 2 (block): repeats block `block`; `section` and
// `position` are not used; `cont` 0 starts at line 0 and the time at 0,
// `cont` 1 keeps the line and the time. Any thread; serialised with the
// other transport calls; takes the lock itself.
void player_start(player* player, int mode, int section, int position, int block, int cont);
// "Play from here": song mode from `line` of position `position` in section
// `section` (clamped as player_jump clamps), the playing time from 0.
// Restarts a playing player. Any thread; serialised with the other
// transport calls; takes the lock itself.
void player_play_from(player* player, int section, int position, int line);
// Ends the thread (within one tick), goes idle and ends the sounding notes.
// Any thread; serialised with the other transport calls; takes the lock itself.
void player_stop(player* player);
// Stops and releases the player; the song, MIDI handle and editor stay.
// Any thread; serialised with the other transport calls: start and stop
// calls already begun on other threads finish first (those that come once
// close has begun do nothing). It is the player's last call: the owner's
// other calls on the player (jumps, setters, player_lock) have returned
// before it begins, and no call may begin after it has returned. Takes the
// lock itself.
void player_close(player* player);
// Pauses a playing player: the thread ends within one tick, the sounding
// notes end, and the place and mode stay (player_where: paused true, playing
// false); external syncs are not counted while paused. Does nothing when not
// playing. Any thread; serialised with the other transport calls; takes the
// lock itself.
void player_pause(player* player);
// Goes on after a pause from the start of the line the player stands at
// (the paused line, or the one a jump made while paused moved it to), in the
// paused mode, the playing time going on from what it had counted. Does
// nothing when not paused. A start or stop ends the pause. Any thread;
// serialised with the other transport calls; takes the lock itself.
void player_continue(player* player);
// Whether jumps chase the channel state (default on). With it on, every
// jump (player_jump while playing, player_play_from, player_start at a place
// other than the song's start, player_continue) brings each channel the
// song has set, up to the place jumped to, where the song played from its
// beginning would have left it: program, every controller it set, pitch
// wheel and channel pressure, sent after the notes sounding before the jump
// have ended and before the first note at the place (in the queued mode, on
// the queue ahead of that place's first tick). A channel the song never set
// before that place gets nothing. The place plays at the tempo and ticks
// per line the song's commands set before it (a start tempo only where no
// tempo command does), until the next such command; the song's own fields
// are left as they are. Block mode is not chased. Takes the lock itself.
void player_set_chase(player* player, bool on);
// Owning handle of a player: closes it (<ravlo/handle.h>).
using player_ptr = std::unique_ptr<player, release_with<player_close>>;
// Chooses how the thread waits for its ticks (PLAYER_SCHEDULING_*); a
// playing thread picks the mode up at its next tick. Takes the lock itself.
void player_set_scheduler(player* player, int mode);
// Restarts the time base now; `full` also clears the accumulated playing
// time. Caller holds the lock.
void player_reset_time(player* player, int full);
// Counts `ticks` external sync ticks and wakes a thread waiting for one.
// Takes the lock itself.
void player_external_sync(player* player, int ticks);
// Plays `song` once from its start into `interface` as fast as possible, on
// the caller's thread with a player of its own. Any thread, no lock; no
// other thread may change the song or use the interface meanwhile.
void player_render_song(struct song* song, midi_interface* interface);
// The same, giving up once the song has taken more than `max_ticks` ticks
// (0: no bound); true when the song came to its end within the bound. Any
// thread, no lock, as player_render_song.
bool player_render_song_within(struct song* song, midi_interface* interface, unsigned int max_ticks);
// The same into one interface per song track: what track T plays goes to
// `tracks`[T] (a track past the list, or a null entry, to `conductor`), and
// what belongs to no track (the autosend messages, the song's tempo, the
// clock) to `conductor`. Tracks' notes are kept apart: a key that two
// tracks hold ends in each track's own interface. Any thread, no lock, as
// player_render_song.
bool player_render_tracks_within(struct song* song, midi_interface* conductor,
                                 const std::vector<midi_interface*>& tracks, unsigned int max_ticks);
// Renders like player_render_tracks_within, from section `start_section` position `start_position`
// (0,0: the song's start; clamped into the song) with `s` honoured (tempo, transpose, mute/solo, end,
// loops). With default settings and start 0,0 the bytes equal player_render_tracks_within's. False
// when the song took more than max_ticks, or when `s` is not valid (nothing is rendered then). Any
// thread, no lock, as player_render_song.
bool player_render_with(struct song* song, midi_interface* conductor, const std::vector<midi_interface*>& tracks,
                        const player_settings& s, int start_section, int start_position, unsigned int max_ticks);

// Run-time settings: tempo, transpose, mute and solo, end and loops for one run.

// True when `s` holds only values in range; else false with one line naming the field in `why` (if given).
// Any thread, no lock.
bool player_settings_valid(const player_settings& s, std::string* why = nullptr);
// Takes `s` for the rest of the run (a playing thread picks it up at its next tick; a changed tempo then,
// a transpose at the next note, a mute or solo ends that track's sounding notes now). Settings that are
// not valid (player_settings_valid) are refused: nothing changes. Any thread; takes the lock itself.
void player_set_settings(player* player, const player_settings& s);
// The settings in force. Any thread; takes the lock itself; a null player gives the defaults.
player_settings player_get_settings(player* player);
// The tempo that plays now in beats per minute: the song's (or the start tempo in its place), scaled by
// the settings' tempo percent. Takes the lock itself; a null player gives 0.
int player_played_tempo(player* player);

}  // namespace ravlo
RAVLO_API_END
