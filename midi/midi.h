// The MIDI layer: one sequencer client, the registry of MIDI interfaces,
// MIDI output and MIDI input.
//
// The program opens one ALSA sequencer client "Ravlo" with one duplex port
// "Ravlo" (`midi_open`). Every other client's port that can be written to is
// an output interface, every one that can be read from an input interface;
// both lists are rebuilt from scratch by `midi_interfaces_refresh`. The index
// of an interface in `outputs` is its interface number: entry 0 is always the
// placeholder "No output", to which output is dropped, so a name that does
// not resolve gives 0. An interface is named by its address "client:port".
//
// Four remembered connection lists ("20:0,128:0," and so on) say which
// connections are wanted; every connection attempt lists its entry as
// subscribed or unavailable, so the lists survive a refresh.
//
// A buffer interface collects what is written to it as Standard MIDI File
// track events (delta-time, then the event's bytes) instead of sending it.
//
// Locking. No operation of this layer takes a lock. Every call below says
// who may call it:
//   "caller holds the lock"  while a player plays through this handle, only
//                            with that player's lock held (player_lock, or
//                            from the player thread and its editor hooks),
//                            so that the thread never sends while the lists
//                            change or two threads send at once; with no
//                            player playing, any one thread at a time;
//   "any thread, no lock"    any thread; the call touches nothing that the
//                            player thread uses, or only reads what is set
//                            once.
// Reading input ("one input thread") is the work of one thread at a time,
// which may be another than the player's: input has its own buffers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/song.h"
#include "util/api.h"
#include "util/editor_hooks.h"
#include "util/handle.h"

// The sequencer library's handles, declared (in the global namespace) as the
// library declares them.
typedef struct _snd_seq snd_seq_t;
typedef struct snd_midi_event snd_midi_event_t;

RAVLO_API_BEGIN
namespace ravlo {

// Interface types.
constexpr int MIDI_INTERFACE_NONE = 0;       // the "No output" placeholder: writes are dropped
constexpr int MIDI_INTERFACE_SEQUENCER = 1;  // a port of another sequencer client
constexpr int MIDI_INTERFACE_BUFFER = 2;     // a byte buffer of Standard MIDI File track events

// Directions for the list operations: 0 the outputs, any other value the inputs.
constexpr int MIDI_DIRECTION_OUTPUT = 0;
constexpr int MIDI_DIRECTION_INPUT = 1;

// The sequencer address of an interface and whether our connection to it is made.
struct midi_address {
    int client = 0;
    int port = 0;
    int subscribed = 0;
};

// The collected bytes of a buffer interface. `data` holds `allocated` bytes,
// of which the first `used` are written; it grows in steps of 4096 bytes.
struct midi_buffer {
    std::vector<std::uint8_t> data;
    std::size_t used = 0;
    std::size_t allocated = 0;
    // A streamed buffer (midi_buffer_stream) hands its bytes to `sink` in
    // pieces as they are written, and holds only what it has not handed over.
    std::function<bool(const std::uint8_t* bytes, std::size_t length)> sink;
    std::uint64_t handed_over = 0;  // bytes given to the sink so far
    bool sink_failed = false;       // the sink refused a piece; later ones are dropped
};

struct midi;

// A note-off put on the queue ahead of its time, remembered so that a
// cancel that removes it can send it at once instead (midi_queue_cancel).
struct midi_scheduled_off {
    int client = 0;
    int port = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::chrono::steady_clock::time_point time{};
};

// The sequencer queue that times output scheduled ahead (midi_queue_open).
// Times are points on the steady clock; `zero` is where the queue's own
// real time was 0.
struct midi_schedule {
    int queue = -1;  // our queue, -1 until midi_queue_open made one
    std::chrono::steady_clock::time_point zero{};
    bool ahead = false;                         // sequencer output goes on the queue at `at`
    bool gather = false;                        // direct output waits for midi_send_gathered
    std::chrono::steady_clock::time_point at{};
    std::chrono::steady_clock::time_point horizon{};  // the latest time anything was scheduled for
    std::vector<midi_scheduled_off> offs;       // note-offs scheduled lately
};

// One MIDI endpoint: the placeholder, a sequencer port or a buffer.
struct midi_interface {
    struct midi* midi = nullptr;  // the owning handle; set for sequencer interfaces only
    text name;                    // the port's name, "No output", or the buffer's given name
    int type = MIDI_INTERFACE_NONE;
    std::uint32_t tick = 0;           // current time in ticks (midi_set_tick)
    std::uint32_t previous_tick = 0;  // tick of the previous write
    std::unique_ptr<midi_address> address;  // sequencer interfaces
    std::unique_ptr<midi_buffer> buffer;    // buffer interfaces
};

class player_mutex;  // the player's lock (player.h)

// The MIDI layer handle.
struct midi {
    struct editor* editor = nullptr;  // handed to the input hooks, never looked into
    snd_seq_t* seq = nullptr;
    int client = 0;   // our client number
    int port = -1;    // our port number; negative while there is none
    snd_midi_event_t* encoder = nullptr;  // MIDI bytes to sequencer events (output)
    snd_midi_event_t* decoder = nullptr;  // sequencer events to MIDI bytes (input)
    std::vector<std::unique_ptr<midi_interface>> outputs;  // index = interface number
    std::vector<std::unique_ptr<midi_interface>> inputs;
    text subscribed_out;   // remembered connections that are made, "c:p," entries
    text subscribed_in;
    text unavailable_out;  // remembered connections whose attempt failed
    text unavailable_in;
    std::vector<std::uint8_t> decoded;  // bytes of the last input event (empty: none)
    int decoded_length = 0;
    int decoded_position = 0;  // bytes of `decoded` already handed out
    int ports_changed = 0;     // set when the system announces a port change
    midi_schedule schedule;    // output timed by the sequencer's queue
    // The lock of the player whose thread plays through the handle, null
    // while none does; the builds with lock checks (player.h) stop a
    // "caller holds the lock" call made without it.
    std::atomic<const player_mutex*> player_lock{nullptr};

    unsigned numoutputs() const { return static_cast<unsigned>(outputs.size()); }
    unsigned numinputs() const { return static_cast<unsigned>(inputs.size()); }
};

// ---- Client and interfaces ----

// Opens the client and its port, takes over the four remembered lists and
// builds the interface lists; null, with an error message (<ravlo/log.h>) and
// errno set from ALSA's error, when the client, its port or the event
// encoder cannot be created. Any thread, no lock.
midi* midi_open(editor* editor, text in, text out, text unavailable_in, text unavailable_out);
// A handle without sequencer for playing into memory: output 0 the "No
// output" placeholder, outputs 1 to `count` buffer interfaces named
// "Buffer 1" and so on, no inputs. Input and port calls on it do nothing.
// Null (an error message, errno EINVAL) when `count` is outside 0 to 65535. Close it with
// midi_close. Any thread, no lock.
midi* midi_open_buffers(int count);
// Drops the connections, closes the client and releases the handle. Any
// thread, no lock, once no player plays on the handle (close those first).
void midi_close(midi* midi);
// Owning handle of an open MIDI layer: closes it (<ravlo/handle.h>).
using midi_ptr = std::unique_ptr<midi, release_with<midi_close>>;
// Rebuilds both interface lists and makes the remembered connections again
// (interface numbers change: rebind the outputs, song_bind_outputs). Caller
// holds the lock.
void midi_interfaces_refresh(midi* midi);
// Appends every other client's port of the direction to that direction's
// list. Caller holds the lock.
void midi_interfaces_get(midi* midi, int direction);
// A new interface of the given type; `name` (may be null) is copied. Any thread, no lock.
midi_interface* midi_interface_new(int type, const char* name);
// Releases an interface and all it owns. Any thread, no lock, once nothing sends to it.
void midi_interface_free(midi_interface* interface);
// Owning handle of an interface, the element type of the interface lists (<ravlo/handle.h>).
using midi_interface_ptr = std::unique_ptr<midi_interface>;
// The interface of the direction at the address, connected or not; null
// when none. Caller holds the lock.
midi_interface* midi_interface_get_by_client_and_port(midi* midi, int client, int port,
                                                      int direction);
// The number of the connected interface named "client:port", 0 when none.
// Caller holds the lock.
int midi_interface_get_by_name(midi* midi, const char* name, int direction);
// The name "client:port" of interface `number`; null for the placeholder, a
// buffer or a number outside the list. Caller holds the lock.
text midi_interface_name_get_by_number(midi* midi, int number, int direction);
// Connects our port with the address; 1 when made. Lists the entry as
// subscribed or unavailable either way. Caller holds the lock.
int midi_subscribe(midi* midi, int client, int port, int direction);
// Drops a made connection; 1 when dropped, 0 (and nothing changed)
// otherwise. Caller holds the lock.
int midi_unsubscribe(midi* midi, int client, int port, int direction);
// Tries every remembered connection again, rebuilding the four lists.
// Caller holds the lock.
void midi_subscribe_all(midi* midi);
// Drops every made connection and releases both interface lists. Caller holds the lock.
void midi_unsubscribe_all(midi* midi);
// A copy of a buffer interface's bytes; nullopt (with a message) for any
// other interface. Caller holds the lock.
std::optional<std::vector<std::uint8_t>> midi_get_buffer(midi_interface* interface);
// The number of bytes in a buffer interface; 0 (with a message) for any
// other interface. Caller holds the lock.
unsigned midi_get_buffer_length(midi_interface* interface);
// Takes a buffer interface's bytes and empties it; nullopt (with a message)
// for any other interface. The next event's delta-time still counts from
// the last event taken, so the pieces taken one after another join into one
// track. Caller holds the lock.
std::optional<std::vector<std::uint8_t>> midi_take_buffer(midi_interface* interface);

// ---- Binding a song's instrument outputs to the output interfaces ----
// Each takes a song and changes only its instrument outputs' interface
// numbers; empty instrument slots are skipped. Caller holds the lock (the
// lock of the player that plays the song).

// Sets every output's interface number to the one its interface name
// ("client:port") resolves to among the connected output interfaces, 0
// ("No output") when it names none: what start-up does once the
// connections are made. The number of outputs that found an interface.
int song_bind_outputs(song* song, midi* midi);
// The same for the outputs on interface 0 that have a name, leaving every
// other output's number as it is (after a port appeared); the number of
// outputs it bound.
int song_bind_unbound_outputs(song* song, midi* midi);
// Moves every output on interface `from` to interface `to` (a port that
// came back under another number, or the outputs that play nowhere given to
// one port with `from` 0). The number of outputs moved; 0, nothing moved,
// when a number is outside 0 to 65535.
int song_move_outputs(song* song, int from, int to);

// Streams a buffer interface: from now on, whenever it holds 64 KiB or more,
// its bytes go to `sink` and the buffer keeps none of them, so a rendering of
// any length holds little memory. midi_get_buffer and midi_get_buffer_length
// then give only what has not been handed over yet. False (with a message)
// for an interface that is no buffer. The thread that writes to the
// interface calls it; caller holds the lock while a player writes to it.
bool midi_buffer_stream(midi_interface* interface,
                        std::function<bool(const std::uint8_t* bytes, std::size_t length)> sink);
// Hands what a streamed buffer still holds to its sink. False when the sink
// refused this or any earlier piece (or the interface is no streamed buffer).
// Caller holds the lock, as for midi_buffer_stream.
bool midi_buffer_flush(midi_interface* interface);

// ---- Ports that come and go while the program runs ----
// `midi_interfaces_update` brings both lists up to date with the sequencer
// without renumbering: a port that has gone keeps its entry and number, as
// a "gone" entry of type MIDI_INTERFACE_NONE (its address and name kept,
// writes dropped), and its connection moves from the subscribed list to the
// unavailable one; a port that appears takes the gone entry of its address
// back, or a new entry at the end of the list. Then every unavailable
// connection is tried again. So interface numbers that instrument outputs
// hold stay valid, and the outputs of a port that returns play there again.
// The owner calls it when `ports_changed` is set, with the player locked.

// What an update did to a connection that was wanted.
struct midi_port_change {
    int direction = MIDI_DIRECTION_OUTPUT;
    int client = 0;
    int port = 0;
    std::string name;      // the port's name as the sequencer gave it
    bool connected = false;  // true: made now; false: its port has gone
};
// Brings the interface lists up to date with the sequencer's ports, keeping
// every interface number; the connections made and lost, in list order.
// Caller holds the lock.
std::vector<midi_port_change> midi_interfaces_update(midi* midi);
// True when `interface` is the entry of a port that has gone. Caller holds the lock.
bool midi_interface_gone(const midi_interface* interface);
// Takes every event waiting at our port: transport events go to the sync
// hooks (when the editor follows sync), port announcements set
// `ports_changed`, and the bytes of every other event are dropped, pending
// ones included. For an owner that records nothing; the number of events
// taken. One input thread; the sync hooks it calls may take the player's
// transport calls.
int midi_input_poll(midi* midi);
// The descriptor to poll for input waiting at our port; -1 when there is
// none. Any thread, no lock.
int midi_input_descriptor(midi* midi);

// Appends `entry` to a remembered list; a null list counts as empty. Any thread, no lock.
text string_append(text list, std::string_view entry);
// Removes every whole-entry occurrence of `entry` ("c:p,") from a list. Any thread, no lock.
text string_remove(text list, std::string_view entry);

// ---- Output ----
// Note and value bytes are masked to 7 bits; the channel keeps its low 4
// bits, so a channel above 15 cannot turn one kind of message into another.
// Every output call: caller holds the lock.

// Sets the interface's current tick; nothing is written.
void midi_set_tick(midi_interface* interface, int tick);
void midi_note_off(midi_interface* interface, std::uint8_t channel, std::uint8_t note,
                   std::uint8_t velocity);
void midi_note_on(midi_interface* interface, std::uint8_t channel, std::uint8_t note,
                  std::uint8_t velocity);
void midi_aftertouch(midi_interface* interface, std::uint8_t channel, std::uint8_t note,
                     std::uint8_t pressure);
void midi_controller(midi_interface* interface, std::uint8_t channel, std::uint8_t controller,
                     std::uint8_t value);
void midi_program_change(midi_interface* interface, std::uint8_t channel, std::uint8_t program);
void midi_channel_pressure(midi_interface* interface, std::uint8_t channel,
                           std::uint8_t pressure);
// Bits 7..13 of `value` go in the first data byte, bits 0..6 in the second:
// 64 is the centre of the wheel.
void midi_pitch_wheel(midi_interface* interface, std::uint8_t channel, std::uint16_t value);
// A timing clock (0xF8).
void midi_clock(midi_interface* interface);
// The transport messages of a clock master: Start (0xFA), Continue (0xFB),
// Stop (0xFC), and the Song Position Pointer (0xF2) of `beats` MIDI beats
// (6 clocks each) from the song's beginning, 14 bits sent least significant
// first (a value past 16383 says 16383). Caller holds the lock, as for every
// output call; a port that has gone drops them as it drops notes.
void midi_start(midi_interface* interface);
void midi_continue(midi_interface* interface);
void midi_stop(midi_interface* interface);
void midi_song_position(midi_interface* interface, int beats);
// Raw bytes as they are; a buffer stores system exclusive in file form.
void midi_write_raw(midi_interface* interface, const std::uint8_t* data, std::size_t length);
// A set-tempo meta event in beats per minute; buffers only.
void midi_tempo(midi_interface* interface, unsigned int tempo);

// ---- Scheduled output (the player thread's; caller holds the lock, but
// midi_queue_waiting) ----
// By default every event leaves at once. Between midi_queue_schedule_at and
// midi_queue_direct, what is sent to sequencer interfaces goes on our own
// queue instead, to be delivered by the kernel at the given time. A note-off
// sent directly while events are still waiting on the queue is repeated
// after them, so a note-on waiting there never outlasts it.

// Opens (once) and starts our queue; false when there is no sequencer or no queue.
bool midi_queue_open(midi* midi);
// Schedules what is sent from now on at `time` (past times leave at once).
void midi_queue_schedule_at(midi* midi, std::chrono::steady_clock::time_point time);
// Sends what was scheduled since midi_queue_schedule_at (in one write), and
// from now on directly again.
void midi_queue_direct(midi* midi);
// From now on directly again, but what was scheduled stays in the output
// buffer, to leave with the next write: midi_queue_direct's, or that of an
// event sent directly. So the ticks worked in one wake-up leave together.
void midi_queue_hold(midi* midi);
// What is sent directly from now on waits in the output buffer, in order,
// until midi_send_gathered writes it all at once: a tick's events in one
// write, as the thread sends them within microseconds of each other anyway.
void midi_gather(midi* midi);
// Writes what was gathered since midi_gather (nothing to write: no system
// call), and sends each event at once again.
void midi_send_gathered(midi* midi);
// Sends each event at once again, but what was gathered stays in the output
// buffer, to leave with the next write: midi_send_gathered's, or that of an
// event sent directly meanwhile (which it goes ahead of, in order). So a
// tick worked ahead of its time is written at that time.
void midi_hold_gathered(midi* midi);
// Drops what was gathered and held and has not been written, unsent.
void midi_drop_held(midi* midi);
// Removes our events still waiting on the queue and sends the note-offs
// among them at once, so no note that has begun is left sounding.
void midi_queue_cancel(midi* midi);
// The latest time an event waits for on the queue; the past when none waits.
std::chrono::steady_clock::time_point midi_queue_horizon(const midi* midi);
// True while events of ours still wait on the queue. It reads only what
// midi_queue_open set, so the player thread may ask without its lock once
// the queue exists.
bool midi_queue_waiting(const midi* midi);

// ---- Input (one input thread) ----

// One complete channel message (note off/on, key pressure, controller, pitch
// bend) as status and two data bytes; nullopt when none has begun to arrive.
std::optional<std::array<std::uint8_t, 3>> midi_read_raw(midi* midi);
// Stores arriving bytes into `message` from offset `start`. With autostop 1
// it stops after 0xF7 and enlarges the message as needed; otherwise it
// fills the message up to its length. The count stored by this call,
// negated when the message is complete.
int midi_read_system_exclusive(midi* midi, message* message, unsigned start, int autostop);

}  // namespace ravlo
RAVLO_API_END
