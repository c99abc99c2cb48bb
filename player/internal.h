// Helpers shared by the player's own files (not part of its public face).
//
// Interface numbers index the MIDI layer's output list while playing live;
// while rendering every number reaches the one render target. A number past
// the end of the current list (a stale instrument output after the list
// shrank) reaches no interface, like the "No output" placeholder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "player/player.h"

namespace ravlo {

struct block;
struct playseq;

// The player thread's work: waits for, plays and reports tick after tick.
// player_start runs it on the player's thread, the renderer on its caller's.
void player_thread(player* player);

namespace player_detail {

// In builds with lock checks, stops the program when `operation`, a
// "caller holds the lock" call, runs without the lock while a thread exists.
void require_lock(const player* p, const char* operation);
#define RAVLO_REQUIRE_LOCK(p) ::ravlo::player_detail::require_lock((p), __func__)

// The playing time at `now` in milliseconds (counted as whole ones) and in
// whole seconds, as the editor hears it.
long long playing_ms(const player* p, player::clock::time_point now);
int playing_seconds(const player* p, player::clock::time_point now);
// Reports section, playseq, position, block and line to the editor (which the player has).
void report_position(player* p);

// Moves to `line` of position `position` in section `section`, each
// clamped into the song (the line wraps around its block's length), with
// playseq and block following; nothing else changes.
void move_to(player* p, int section, int position, int line);

// player_jump's work, the lock held: moves there (as move_to), starts the
// line at its first tick, ends the sounding notes, reports the place and
// tells the clock master.
void jump_to(player* p, int section, int position, int line);

// The MIDI clock master (player/clock_master.cpp); the lock is held.
// Start, or the place's Song Position Pointer and Continue, to the outputs in
// use when the song has `sendsync` (the thread, before its first clock).
void clock_start(player* p);
// Works out, at a start before the time base is set, the place's count for clock_start.
void clock_prepare(player* p);
// After a move while playing: the thread's next tick sends Stop, the new
// Song Position Pointer and Continue before its clock.
void clock_locate(player* p);
// The thread, every tick before its work: what clock_start and clock_locate
// ask for, then one clock to each output in use (renders: the clock alone).
void clock_tick(player* p);
// Stop to the outputs in use once Start or Continue went out; in the queued
// mode, given `at`, on the queue at that time.
void clock_stop(player* p, player::clock::time_point at = {});

// Swaps in the song waiting in `replacement` (player_replace_song) at a
// line boundary (tick 0); the lock is held.
void swap_in_replacement(player* p);
// Takes the song's tempo and ticks per line as the ones played from (at a
// start or a swap), to tell later which were set while playing.
void note_base_tempo(player* p);

// The chase (player/chase.cpp). Works out, by an untimed walk of the song
// from its beginning to the line the player stands at, the state each
// channel would have there, and leaves what goes out in `chase_pending`:
// the values the song set, in the order it last set them. The player's
// recorded channel values and its tracks' channels, instruments and running
// commands become the walk's, so that slides and bare commands go on as
// from the song's beginning. The tempo and ticks per line the song's
// commands set before the place play from there (a tempo the walk did not
// meet: the start tempo, or the song's), and the walk's tick count waits
// for the clock master (`walked_ticks`). Nothing in block mode or with the
// chase off; at the song's start only the tempo and ticks per line go back
// to the song's own. The lock is held.
void chase(player* p);
// The ticks the song plays from its beginning before the line `p` stands
// at, as its course leads (or straight through, where it never arrives
// there), by an untimed walk; -1 when no walk arrives. Song mode; the lock is held.
long long walk_ticks(player* p);
// Sends the values in `chase_pending` and empties it; the lock is held.
// The thread calls it at the start of a tick's work.
void chase_send(player* p);
// What a walk notes of a command: item 0..127 a controller, or one below.
enum : int { CHASE_PROGRAM = 128, CHASE_PITCH_WHEEL = 129, CHASE_CHANNEL_PRESSURE = 130, CHASE_ITEMS = 131 };
void chase_record(player* p, unsigned interface, std::uint8_t channel, int item, std::uint8_t value);
// In a walk (only there), notes that interface `i` channel `ch` got `value` for `item`.
inline void chase_note(player* p, unsigned i, std::uint8_t ch, int item, std::uint8_t value) {
    if (p->chase_log != nullptr) chase_record(p, i, ch, item, value);
}

// How many output interface numbers the player sends to.
unsigned numoutputs(const player* p);
// The interface numbered `i`, or null when there is none.
midi_interface* output(const player* p, unsigned i);
// Interface number `i` as song track `t` reaches it (t -1: no track).
midi_interface* track_output(const player* p, int t, unsigned i);
// True when interface `i` is one the player plays on: connected, or bound to an instrument output.
bool in_use(const player* p, unsigned i);

// Ticks per line as played: a song's 0 (or negative) counts as 1.
int ticks_per_line(const song* s);
// Tempo as played: a song's 0 (or negative) counts as 1 beat per minute.
int tempo(const song* s);
// Tick length in whole microseconds at the song's current tempo.
long tick_length_us(const song* s);
// The queued mode works on a tick this long before it sounds: half a tick,
// at most 25 ms, so that it wakes midway between two deliveries.
constexpr std::chrono::microseconds max_lookahead{25000};
std::chrono::microseconds lookahead(const song* s);
// How long after a line's last tick has sounded the queued mode reports the
// new line: until its wake-up for the next line (one tick less the
// look-ahead), so that one wake-up serves both.
std::chrono::microseconds report_delay(const song* s);
// The queued mode works a line's later ticks in the wake-up of its first as
// long as they are due within this bound (an owner's change then acts from
// the next line, or within this bound on long lines).
constexpr std::chrono::milliseconds max_work_ahead{150};
// The first tick after a start or a continue is due at least this long
// after the thread begins (in the sleeping and real-time clock modes no
// earlier than one tick after the start either), and its line is worked at
// once: the first time a tick's work runs its code and data may still have
// to be paged in, which under emulation took up to 24 ms, more than half a
// tick.
constexpr std::chrono::milliseconds first_tick_lead{50};
// A thread that wakes later than this after a tick time takes up the song at
// the present time instead of playing the missed ticks at once.
constexpr std::chrono::milliseconds stall_bound{100};

// The run-time settings as the thread plays them (player/settings.cpp).
// `tempo` as it plays: scaled by the tempo percent, rounded to whole beats
// per minute, at least 1; the song's tempo in force now (or the start tempo
// in its place) when no tempo is given.
int played_tempo(const player* p, int tempo);
int played_tempo(const player* p);
// Ticks per line as they play now: the ones a jump took up from the song's
// course, else the song's (at least 1).
int ticks_per_line(const player* p);
// Tick length, the queued mode's look-ahead and its report delay at the tempo that plays now.
long tick_length_us(const player* p);
std::chrono::microseconds lookahead(const player* p);
std::chrono::microseconds report_delay(const player* p);
// The key a note of `key` (after the output's transpose) sounds on `channel`
// with the settings' transpose; -1 when it is pushed out of 0..127.
int played_key(const player* p, std::uint8_t channel, int key);
// True when the settings leave track `t` playing (their mutes and solos).
bool settings_audible(const player* p, int t);
struct tick_result;
// What the end of a line means for the played range (settings' end and loops).
enum class range_step { none, again, ended };
// True when the player stands in the settings' last section (or position) to play.
bool in_end_place(const player* p);
// After the line advanced (`was_in_end`: the line played stood in the end
// place; `wrapped`: the song went back to its start): whether a pass through
// the range ended, and then, with loops to go, moves back to the range's
// start with the tempo and ticks per line it had there (`again`, telling a
// changed tempo in `result`), or says playing ends there (`ended`).
range_step range_after_line(player* p, bool was_in_end, bool wrapped, tick_result& result);
// As playing (re)starts where the player stands: puts the start tempo of
// the settings in force and takes the place as the start of the played range.
void settings_start(player* p);

// True when track `t` plays: not muted, and soloed while any track is.
bool audible(const player* p, int t);
// How track `t` takes part in the tick: 1 it plays (audible); 2 the run's
// settings alone silence it, and of its commands those that shape the song
// (tempo, ticks per line, the jumps and the stop) still act, so that a mute
// or a stem keeps the song's timing and form; 0 it is silent.
int track_playing(const player* p, int t);
// Ends note `index` of the track's sounding notes: its note-off goes out
// unless another sounding note of the player holds the same key there.
void end_note(player* p, struct trackstatus& ts, std::size_t index);
// The count of sounding notes that hold the key of note `n` of track `track`
// where it sounds (-1: no track; only a rendering by tracks tells them apart).
std::uint32_t& held_count(player* p, const note_status& n, int track);
// Takes note `n` of track `track`, no longer in the track's list, out of the counts.
void forget_note(player* p, const note_status& n, int track);
// The number of the track whose status `ts` is.
int track_of(const player* p, const struct trackstatus& ts);
// Ends every note the track sounds, in the order they started.
void end_track_notes(player* p, struct trackstatus& ts);
// Tracks of `b` that the player can play: the block's, bounded by the song's track records.
int playable_tracks(const player* p, const block* b);
// The playseq the player's `playseq` names, or null when it names none.
const playseq* current_playseq(const player* p);
// The block being played, after bringing a block number or line that the
// owner's edits left out of range back into the song.
block* current_block(player* p);

// The command set: the command byte of a command cell (value in the value byte).
enum command_number : std::uint8_t {
    COMMAND_NONE = 0,
    COMMAND_PITCH_WHEEL = 1,        // set or slide
    COMMAND_NEXT_POSITION = 2,      // at the line's end: line v of the next position
    COMMAND_POSITION = 3,           // at the line's end: position v of the playseq
    COMMAND_PROGRAM_CHANGE = 7,
    COMMAND_SEND_MESSAGE = 8,       // the song's message v
    COMMAND_HOLD = 9,               // the line's note sounds v ticks
    COMMAND_RETRIGGER = 10,         // the line's note starts every v ticks
    COMMAND_DELAY = 11,             // the line's note starts v ticks late
    COMMAND_VELOCITY = 12,          // with a note its velocity, without one aftertouch or its end
    COMMAND_CHANNEL_PRESSURE = 13,  // set or slide
    COMMAND_TICKS_PER_LINE = 14,    // v 0: noted at the line's end, no effect
    COMMAND_TEMPO = 15,             // v 0: playing stops at the line's end
    COMMAND_CONTROLLER = 128,       // 128 + controller number: set or slide
};

// Line-end commands noted on a line's last tick.
enum : int { LINE_END_NONE = 0 };

// The delay rule: after command `c` with value `v`, when the line's note
// starts, from the `delay` before it (>= 0: on that tick; -v: every v ticks).
int note_delay(std::uint8_t c, std::uint8_t v, int delay);
// Whether a note with this delay starts on `tick`.
bool starts_now(int delay, unsigned tick);

// What the work of one tick reports back to the thread.
struct tick_result {
    bool tempo_changed = false;
    int line_end_command = LINE_END_NONE;  // COMMAND_NEXT_POSITION, _POSITION, _TICKS_PER_LINE or _TEMPO
    int line_end_value = 0;
};

// What the cells of the line being played ask of the ticks after its
// first, worked out once per line (player/line_plan.cpp): which tracks have
// anything to do on those ticks. The thread keeps one for its whole run.
struct line_plan {
    // One track whose cells hold something.
    struct planned_track {
        int track = 0;
        bool note = false;        // the line has a note on the track
        bool later_ticks = false; // a cell may act after the first tick, or the note may start late
        std::uint8_t last_command = 0;  // the line's last command byte that is not 0; 0 when none
        // Acts later only by recording its note's velocity as the aftertouch
        // on every tick (with an instrument that has outputs).
        bool records_only = false;
    };
    bool valid = false;
    int tracks = 0, pages = 0, line = -1;
    const struct block* block = nullptr;
    std::vector<std::uint8_t> cells;  // the line's note and command cells when planned
    std::vector<planned_track> active;  // the tracks whose cells hold anything, in order
    // Of those, the ones that may act after the first tick, and the others
    // whose cells give a command byte (which each tick names again).
    std::vector<planned_track> later, renamed;
    std::vector<std::uint8_t> audible;  // this tick's track_playing values, by track
    // Room the planning reuses from line to line: the line's note row and
    // command rows, and which of its tracks hold anything.
    std::vector<const std::uint8_t*> rows;
    std::vector<std::uint8_t> busy;
    bool records_only_line = true;  // every track that acts later only records (see records_only)

    // Plans the line anew when it is another one or its cells changed since.
    void refresh(const player* p, const struct block* b, int tracks);
    // True when some track may act on a tick of the line after its first.
    bool acts_after_first() const;
};

// The three passes of one tick: note-offs, commands and notes, hold countdown.
void play_tick(player* p, line_plan& plan, tick_result& result);
// A rendering's way past `ticks` later ticks of the line `plan` was made
// for that quiet_ticks found quiet (none may end the line): what their
// play_tick would change, the running commands and the holds counted
// down, changed at once, and the tick and the tick count moved on.
void pass_quiet_ticks(player* p, const line_plan& plan, int ticks);

// One track's values that live for one tick.
struct track_tick {
    std::uint8_t velocity = 127;
    int delay = 0;   // >= 0: start on that tick; -v: every v ticks
    int hold = -1;   // -1: none given on the line
    bool note_present = false;
};

// One (interface, channel) pair of a command cell's output list; `first` is
// false for a later pair on an interface an earlier pair of the list named.
struct output_pair {
    unsigned interface;
    std::uint8_t channel;  // 255: none
    bool first;
};

// Interprets command `c` with value `v` for one output pair.
void interpret_command(player* p, struct trackstatus& ts, track_tick& tt, tick_result& result,
                       std::uint8_t c, std::uint8_t v, const output_pair& pair);

// The thread's own schedule: when the next tick is due, and the scheduling
// mode seen at the previous tick.
struct schedule {
    player::clock::time_point next{};
    int previous = PLAYER_SCHEDULING_SLEEP;
    bool ahead = false;  // this tick's events go on the queue, to sound at `next`
    bool first = true;   // no tick has been waited for yet
    // The sleeping and real-time clock modes' first tick: worked at once,
    // its events held until `next` (write_held_tick).
    bool held = false;
    // The sleeping mode: how many ticks from this one on send nothing
    // (quiet_ticks), which it sleeps past to the next that may.
    int quiet = 0;
    player::clock::time_point woke_for{};  // the tick it last slept past quiet ones to
};

// How many ticks from the next one on can send nothing, so that the
// sleeping mode need not wake for them: the ticks left in the line, up to
// the first on which a note's hold runs out; none when the next tick starts
// a line, while MIDI clock goes out, while a jump's state or a pass's start
// waits, or when some track of the line may act after its first tick. The
// lock is held; `plan` is first brought up to date with the line's cells.
int quiet_ticks(player* p, line_plan& plan);

// Waits, with the player lock held on entry and on return, until the next
// tick is due by the current scheduling mode. False when the thread was told
// to end while it waited for an external sync that never came.
bool wait_for_tick(player* p, schedule& s);
// Sleeps, without the player lock, until the events waiting on the MIDI
// layer's queue have left, so that what is sent directly follows them.
void wait_for_queue(player* p);
// Changes `word` and wakes every thread sleeping on it (sleep_on_word); any thread.
void wake_sleepers(std::atomic<std::uint32_t>& word);
// The player thread, with the lock held on entry and on return: sleeps
// without it until `t`, or until `done` (asked under the lock) holds;
// wake_sleepers on the player's `wake_word` makes it ask again.
void sleep_on_word(player* p, player::clock::time_point t, const std::function<bool()>& done);
// The player thread, with the lock held on entry and on return, after the
// work of a tick that wait_for_tick left `held`: waits without the lock for
// the tick's time as the mode waits (an owner's direct send meanwhile takes
// the held events along), then writes them. False, and nothing written, when
// the thread was told to end meanwhile: the tick has not been heard.
bool write_held_tick(player* p, schedule& s);
// Sleeps, without the player lock (held on entry and on return), until `t`
// or until the thread is told to end (`kill`, with wake_sleepers). What the
// queued mode's ticks held in the output buffer is written first; a time
// that has passed returns at once, without a system call for the wait.
void sleep_unless_ended(player* p, player::clock::time_point t);
// Closes the real-time clock device if one is open.
void rtc_close(player* p);
// Switches the real-time clock device's periodic interrupts off if they run.
void rtc_stop(player* p);

}  // namespace player_detail

}  // namespace ravlo
