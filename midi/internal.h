// Operations the MIDI layer's own files share but callers do not use.
//
// `midi_write` delivers bytes to an interface as they are (the public output
// operations build their bytes and call it); the buffer and sequencer halves
// of that delivery live in their own files. `midi_read` hands out the
// decoded bytes of arriving events. A remembered list entry is parsed by
// `midi_parse_entry`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "midi/midi.h"

typedef struct snd_seq_event snd_seq_event_t;

namespace ravlo {

// In builds with lock checks, stops the program when `operation`, a
// "caller holds the lock" call, runs without the lock of the player that
// plays through `m` (player/lock.cpp). Nothing when no player plays on it.
void midi_require_lock(const midi* m, const char* operation);

// The interface list of a direction: the outputs for 0, the inputs for any other value.
inline std::vector<std::unique_ptr<midi_interface>>& midi_interface_list(midi* midi, int direction) {
    return direction == MIDI_DIRECTION_OUTPUT ? midi->outputs : midi->inputs;
}
// Calls `fn` for every other client's port of the direction that can be
// connected to, in client and port order (never the system client or our own port).
void midi_for_each_port(midi* midi, int direction,
                        const std::function<void(int client, int port, const char* name)>& fn);
// Writes bytes to an interface: moves its delta-time on, then sends them
// (sequencer), appends them after the delta (buffer) or drops them.
void midi_write(midi_interface* interface, const std::uint8_t* data, std::size_t length);
// Appends the delta-time as a variable-length quantity and then the bytes.
void midi_buffer_append(midi_buffer* buffer, std::uint32_t delta, const std::uint8_t* data,
                        std::size_t length);
// A streamed buffer hands its bytes to its sink once it holds this many.
inline constexpr std::size_t midi_stream_piece = 64 * 1024;
// Appends a message of `length` (1 to 3) bytes `b0` `b1` `b2` after its
// delta-time, as midi_buffer_append does; false, having written nothing,
// when it is not the short case (a delta of one byte, room for four bytes
// already there, no piece due for the sink), which midi_buffer_append then
// takes. Most of a rendering's events are this case.
inline bool midi_buffer_append_short(midi_buffer* buffer, std::uint32_t delta, std::uint8_t b0, std::uint8_t b1,
                                     std::uint8_t b2, std::size_t length) {
    const std::size_t used = buffer->used;
    if (delta >= 0x80 || used + 4 > buffer->allocated) return false;
    if (used + 1 + length >= midi_stream_piece && buffer->sink) return false;
    // All four bytes go in, the room being there; `used` counts those of the event.
    std::uint8_t* at = buffer->data.data() + used;
    at[0] = static_cast<std::uint8_t>(delta);
    at[1] = b0;
    at[2] = b1;
    at[3] = b2;
    buffer->used = used + 1 + length;
    return true;
}
// Encodes `value` (below 2^28) as a variable-length quantity into `out`; its byte count.
int midi_variable_length(std::uint32_t value, std::uint8_t out[4]);
// Sends bytes as direct events from our port to a sequencer interface's address.
void midi_sequencer_send(midi_interface* interface, const std::uint8_t* data, std::size_t length);
// Hands out at most `count` decoded input bytes, taking at most one event; the count handed out.
int midi_read(midi* midi, std::uint8_t* destination, int count);

// A number read as strtol reads it in base 10 (no number reads as 0), kept within int.
int midi_read_number(const char* text);
// The client and port of a remembered list entry "client:port" (a missing
// port is 0). The entry is cut to the 12 characters an entry may have.
struct midi_entry_address {
    int client = 0;
    int port = 0;
};
midi_entry_address midi_parse_entry(std::string_view entry);
// The entry "client:port," for an address.
std::string midi_format_entry(int client, int port);

// Scheduled output (queue.cpp). Puts the event on our queue at the
// schedule's time, remembering a note-off.
void midi_queue_stamp(midi* midi, snd_seq_event_t* event);
// Takes what waits on our queue for the port at `client`:`port` off it, and
// forgets the note-offs scheduled there: the port has gone, and a client that
// takes its address next must not get them.
void midi_queue_forget_destination(midi* midi, int client, int port);
// After a direct note-off while events still wait: outputs a copy on the
// queue after them; true when it did.
bool midi_queue_repeat_off(midi* midi, const snd_seq_event_t* event);
// Flushes output that goes on the queue, waiting a little for room in the
// output pool rather than dropping it; false when it had to drop it.
bool midi_queue_flush(midi* midi);

}  // namespace ravlo
