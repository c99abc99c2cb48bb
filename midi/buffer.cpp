// Buffer interfaces: Standard MIDI File track data collected in memory.
//
// Each write appends one track event, its delta-time in ticks as a
// variable-length quantity (7 bits a byte, most significant group first,
// bit 7 set on all bytes but the last) followed by the event's bytes. The
// allocation grows in steps of 4096 bytes, more at once when one event needs
// it. The bytes only ever grow; whoever owns the buffer adds the track
// header and end of track. A streamed buffer instead hands its bytes to its
// owner's sink each time it holds 64 KiB, and starts again from empty in the
// same allocation, so a rendering of any length holds little memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "midi/internal.h"
#include "util/logging.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {
constexpr std::size_t buffer_step = 4096;
constexpr std::size_t stream_piece = midi_stream_piece;

// Gives what the buffer holds to its sink and empties it.
void hand_over(midi_buffer* buffer) {
    if (buffer->used == 0) return;
    if (!buffer->sink_failed && !buffer->sink(buffer->data.data(), buffer->used)) buffer->sink_failed = true;
    buffer->handed_over += buffer->used;
    buffer->used = 0;
}

// The interface's buffer; null, after saying so for `operation`, when it is no buffer.
const midi_buffer* buffer_of(const midi_interface* interface, const char* operation) {
    if (interface->type != MIDI_INTERFACE_BUFFER || !interface->buffer) {
        ravlo::log_error("%s() called but MIDI interface not a buffer", operation);
        return nullptr;
    }
    return interface->buffer.get();
}
}  // namespace

int midi_variable_length(std::uint32_t value, std::uint8_t out[4]) {
    // Collect the groups least significant first, then write them the other way round.
    std::uint8_t groups[5];
    int count = 0;
    groups[count++] = value & 0x7F;
    while ((value >>= 7) != 0 && count < 4) groups[count++] = 0x80 | (value & 0x7F);
    for (int i = 0; i < count; i++) out[i] = groups[count - 1 - i];
    return count;
}

void midi_buffer_append(midi_buffer* buffer, std::uint32_t delta, const std::uint8_t* data,
                        std::size_t length) {
    std::uint8_t quantity[4];
    const int quantity_length = midi_variable_length(delta, quantity);
    const std::size_t needed = buffer->used + quantity_length + length;
    if (needed > buffer->allocated) {
        // One step as a rule; as many as a large event needs.
        std::size_t grown = buffer->allocated + buffer_step;
        if (grown < needed) grown = (needed + buffer_step - 1) / buffer_step * buffer_step;
        buffer->allocated = grown;
        buffer->data.resize(grown);
    }
    std::memcpy(buffer->data.data() + buffer->used, quantity, quantity_length);
    buffer->used += quantity_length;
    if (length > 0) std::memcpy(buffer->data.data() + buffer->used, data, length);
    buffer->used += length;
    if (buffer->sink && buffer->used >= stream_piece) hand_over(buffer);
}

bool midi_buffer_stream(midi_interface* interface,
                        std::function<bool(const std::uint8_t* bytes, std::size_t length)> sink) {
    RAVLO_CHECK_NULL(interface, "midi", false);
    if (buffer_of(interface, __func__) == nullptr) return false;
    interface->buffer->sink = std::move(sink);
    return true;
}

bool midi_buffer_flush(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi", false);
    if (buffer_of(interface, __func__) == nullptr) return false;
    midi_buffer* buffer = interface->buffer.get();
    if (!buffer->sink) return false;
    hand_over(buffer);
    return !buffer->sink_failed;
}

std::optional<std::vector<std::uint8_t>> midi_get_buffer(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi", std::nullopt);
    const midi_buffer* b = buffer_of(interface, __func__);
    if (b == nullptr) return std::nullopt;
    return std::vector<std::uint8_t>(b->data.begin(), b->data.begin() + b->used);
}

unsigned midi_get_buffer_length(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi", 0);
    const midi_buffer* b = buffer_of(interface, __func__);
    return b == nullptr ? 0 : static_cast<unsigned>(b->used);
}

std::optional<std::vector<std::uint8_t>> midi_take_buffer(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi", std::nullopt);
    if (buffer_of(interface, __func__) == nullptr) return std::nullopt;
    midi_buffer& b = *interface->buffer;
    std::vector<std::uint8_t> taken(b.data.begin(), b.data.begin() + static_cast<std::ptrdiff_t>(b.used));
    // The allocation stays for what comes next; `previous_tick` too, so the
    // next event's delta counts from the last one taken.
    b.used = 0;
    return taken;
}

midi* midi_open_buffers(int count) {
    if (count < 0 || count > 65535) {
        ravlo::log_error("midi_open_buffers() called with %d buffers; 0 to 65535 can be numbered", count);
        errno = EINVAL;
        return nullptr;
    }
    auto* m = new struct midi;
    m->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    for (int i = 1; i <= count; i++)
        m->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, ("Buffer " + std::to_string(i)).c_str()));
    return m;
}
}  // namespace ravlo
