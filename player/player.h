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
// `player_unlock`.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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
    std::mutex mutex;
    std::condition_variable cond;  // signalled by external sync and scheduling changes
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
    // sound, by interface number (rendering: the one target), channel (its
    // low 4 bits) and key: 2048 counts per interface. Kept by the note
    // operations as they add and end notes, so that a key's note-off goes
    // out when its last note ends without a search through every track.
    std::vector<std::uint32_t> held_keys;

    int numchannelstates() const { return static_cast<int>(channelstate.size()); }
};

// Opening, position and per-track state.

// A new idle player on `song`, sending on `midi`'s outputs; sends the autosend messages.
player* player_open(struct song* song, struct editor* editor, struct midi* midi);
void player_set_section(player* player, int section);
void player_set_playseq(player* player, int playseq);
void player_set_position(player* player, int position);
void player_set_block(player* player, int block);
void player_set_line(player* player, int line);
void player_set_tick(player* player, int tick);
void player_set_solo(player* player, int solo);
// Sets `solo` when any song track is soloed.
void player_check_solo(player* player);
// Brings the track statuses from `previous` entries to the song's track count.
void player_trackstatus_create(player* player, int previous);
// Brings the per-interface state in step with the MIDI layer's output list.
// Notes are kept by interface number: an owner that renumbers the list
// (midi_interfaces_refresh) ends the sounding notes first (player_stop_notes),
// or a note whose number changed gets its note-off on another interface.
void player_midi_changed(player* player);
void player_lock(player* player);
void player_unlock(player* player);
// Playseq and block follow the section and position (out-of-range ones become 0).
void player_refresh_playseq_and_block(player* player);
// Next section; 1 when the section list wrapped to its start.
int player_next_section(player* player);
// Next position; 1 when that wrapped the section list.
int player_next_playseq(player* player);

// Notes.

// Starts `note` (MIDI key before transpose) of instrument slot `instrument` on `track`.
void player_play_note(player* player, unsigned int instrument, std::uint8_t note,
                      std::uint8_t velocity, unsigned int track);
// Ends every note the player knows to sound and frees their statuses.
void player_stop_notes(player* player);
// Ends the notes of the tracks that are not audible.
void player_stop_muted(player* player);
// A note-off for every key of every channel of every interface.
void player_stop_all_notes(player* player);
// Centres the pitch wheel of every channel of every interface.
void player_reset_pitch(player* player);

// Thread and timing.

// Starts playing (mode 1 song, 2 block) at the given place; restarts a playing player.
void player_start(player* player, int mode, int section, int position, int block, int cont);
// Ends the thread (within one tick) and goes idle.
void player_stop(player* player);
// Stops and releases the player; the song, MIDI handle and editor stay.
void player_close(player* player);
// Owning handle of a player: closes it (<ravlo/handle.h>).
using player_ptr = std::unique_ptr<player, release_with<player_close>>;
// Chooses how the thread waits for its ticks (PLAYER_SCHEDULING_*).
void player_set_scheduler(player* player, int mode);
// Restarts the time base now; `full` also clears the accumulated playing time.
void player_reset_time(player* player, int full);
// Counts `ticks` external sync ticks and wakes a thread waiting for one.
void player_external_sync(player* player, int ticks);
// Plays `song` once from its start into `interface` as fast as possible.
void player_render_song(struct song* song, midi_interface* interface);
// The same, giving up once the song has taken more than `max_ticks` ticks
// (0: no bound); true when the song came to its end within the bound.
bool player_render_song_within(struct song* song, midi_interface* interface, unsigned int max_ticks);
// The same into one interface per song track: what track T plays goes to
// `tracks`[T] (a track past the list, or a null entry, to `conductor`), and
// what belongs to no track (the autosend messages, the song's tempo, the
// clock) to `conductor`. Tracks' notes are kept apart: a key that two
// tracks hold ends in each track's own interface.
bool player_render_tracks_within(struct song* song, midi_interface* conductor,
                                 const std::vector<midi_interface*>& tracks, unsigned int max_ticks);

}  // namespace ravlo
RAVLO_API_END
