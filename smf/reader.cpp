// Reading Standard MIDI Files and track event data (smf.h).
//
// One event walk serves both: it reads delta-times (variable-length
// quantities of at most 4 bytes), channel messages with or without running
// status, system exclusive (F0 and F7 forms, a length and the bytes) and
// meta events (FF, a type, a length and the bytes). Running status lasts
// across system exclusive and meta events, as most writers expect; a data
// byte with no status before it is an error. Every length is checked against
// the bytes that are left before anything is read or kept.
#include "smf/smf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/file_input.h"

namespace ravlo {

namespace {

// Turns untrusted bytes into event lists with absolute ticks. Loading a path reads the file into
// memory and hands the bytes to the parser, which checks the header, steps from chunk to chunk and
// starts a fresh walker on each track body; raw track data goes straight to a walker without any
// chunks. Events store byte offsets instead of copies, so they mean something only beside the
// buffer they were read from. A failure fills the error with an offset and a text and ends the
// read at once, and the parser then returns no partial file.
std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// The caller must have checked that `count` bytes are there. `count` is at most 4, since a fifth
// byte would shift the first one out of the 32 bits. The bytes 01 E0 give 1 * 256 + 224 = 480.
std::uint32_t big_endian(const std::uint8_t* p, int count) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; i++) v = (v << 8) | p[i];
    return v;
}

// The event walk over bytes [at, end) of `d`.
class walker {
public:
    // Needs `at` <= `end` <= `d.size()`: the walk compares its position with `end` alone before it
    // indexes. The vector is held by reference, so it must outlive the walker and stay unchanged
    // while it runs.
    walker(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t end, bool track_data)
        : d_(d), at_(at), end_(end), track_data_(track_data) {}

    // Reads events until the end (or an end-of-track event of a chunk).
    bool run(std::vector<smf_event>& events, std::uint64_t& tick, bool& ended, std::size_t& total, smf_error& error) {
        // Room for events of four bytes, as most are: one allocation where
        // growing one event at a time would take a dozen copies.
        events.reserve(events.size() + (end_ - at_) / 4);
        // Local to one run, so running status never carries over from one track to the next. 0 can
        // mark "none yet" because a status byte is at least 0x80.
        std::uint8_t running = 0;
        while (at_ < end_) {
            smf_event e;
            e.offset = static_cast<std::uint32_t>(at_);
            std::uint32_t delta = 0;
            if (!quantity(delta, "delta-time", error)) return false;
            tick += delta;
            // The sum is 64 bits wide and one delta-time adds less than 2^28, so it cannot wrap
            // before this test sees it. The grid conversion relies on this bound.
            if (tick > UINT32_MAX) return fail(error, e.offset, "the track lasts past 2^32 ticks");
            e.tick = tick;
            if (at_ >= end_) return fail(error, at_, "the track ends after a delta-time, without its event");
            const std::uint8_t first = d_[at_];
            // A byte below 0x80 is already the first data byte of a message that leaves its status
            // out. The position stays where it is, so the data loop below reads that byte again as
            // data1.
            if (first < 0x80) {
                if (running == 0) return fail(error, at_, "data byte " + hex(first) + " without a status byte before it");
                e.status = running;
            } else {
                e.status = first;
                at_++;
            }
            if (e.channel_message()) {
                // Only a channel message with its own status byte sets the running status. After
                // 90 3C 40, the bytes 60 3E 40 are a delta-time of 96 and another 0x90 message
                // with data 3E 40.
                if (first >= 0x80) running = e.status;
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
                // channel messages two. A wrong count here would put every later event of the
                // track out of step.
                const int count = e.kind() == 0xC0 || e.kind() == 0xD0 ? 1 : 2;
                for (int i = 0; i < count; i++) {
                    if (at_ >= end_) return fail(error, at_, "the track ends inside a channel message");
                    const std::uint8_t b = d_[at_];
                    // Stops at a status byte inside a message instead of masking it into a data
                    // value. This holds for real-time bytes too, even in track data: they may
                    // stand between events, not within one.
                    if (b >= 0x80) return fail(error, at_, "status byte " + hex(b) + " where a data byte of " + hex(e.status) + " belongs");
                    (i == 0 ? e.data1 : e.data2) = b;
                    at_++;
                }
            } else if (e.status == 0xF0 || e.status == 0xF7 || e.status == 0xFF) {
                // Only a meta event has a type byte before its length; for system exclusive `type`
                // stays 0.
                if (e.status == 0xFF) {
                    if (at_ >= end_) return fail(error, at_, "the track ends inside a meta event");
                    e.type = d_[at_++];
                }
                std::uint32_t length = 0;
                // Kept from before the length is read, so that the error points at the length
                // field and not at the payload behind it.
                const std::size_t length_at = at_;
                if (!quantity(length, "event length", error)) return false;
                // Compared as a remainder, which cannot underflow because the position never
                // passes the end. Adding the length to the position first would need its own
                // overflow check where size_t is 32 bits.
                if (length > end_ - at_)
                    return fail(error, length_at,
                                "an event of " + std::to_string(length) + " bytes runs past the end of its track (" +
                                    std::to_string(end_ - at_) + " bytes left)");
                e.payload = static_cast<std::uint32_t>(at_);
                e.length = length;
                at_ += length;
                // The event itself is not stored, but its delta-time is already in `tick`, so
                // silence before the end of a track still counts towards its length. In track data
                // the event is stored like any other and the walk goes on.
                if (e.meta(SMF_META_END_OF_TRACK) && !track_data_) {
                    ended = true;
                    return true;  // what follows in the chunk is not part of the track
                }
            } else if (track_data_ && e.status >= 0xF8) {
                // A real-time byte (the timing clock) between events of a rendering.
            } else {
                // Reached by F1 to F6 in either mode, and by F8 to FE in a file's track.
                return fail(error, e.offset + 0u, "status byte " + hex(e.status) + " has no place in a MIDI file");
            }
            // The caller owns `total` and passes the same one for every track, so the limit holds
            // for the file as a whole.
            if (++total > smf_limits::max_events)
                return fail(error, e.offset, "more than " + std::to_string(smf_limits::max_events) + " events");
            events.push_back(e);
        }
        // Running out of bytes between two events is a normal end; `ended` keeps the caller's
        // false to show that no end-of-track event was met.
        return true;
    }

private:
    // Each byte gives its low 7 bits, most significant group first, and a clear top bit marks the
    // last one: 81 48 gives 1 * 128 + 72 = 200. Four bytes hold at most 2^28 - 1, so the value
    // cannot overflow. On failure the position is left past the bytes read, which is harmless
    // because the walk ends there.
    bool quantity(std::uint32_t& value, const char* what, smf_error& error) {
        const std::size_t start = at_;
        value = 0;
        for (int i = 0; i < 4; i++) {
            if (at_ >= end_) return fail(error, start, std::string("the track ends inside a ") + what);
            const std::uint8_t b = d_[at_++];
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) return true;
        }
        return fail(error, start, std::string("a ") + what + " longer than 4 bytes");
    }

    // Always returns false, so that a check can set the error and leave in one statement.
    static bool fail(smf_error& error, std::size_t offset, std::string what) {
        error.offset = offset;
        error.what = std::move(what);
        return false;
    }

    const std::vector<std::uint8_t>& d_;
    std::size_t at_;
    std::size_t end_;
    bool track_data_;
};

std::optional<smf_file> refuse(smf_error& error, std::size_t offset, std::string what) {
    error.offset = offset;
    error.what = std::move(what);
    return std::nullopt;
}

}  // namespace

void smf_file::grid_ratio(int per_quarter, std::uint64_t& numerator, std::uint64_t& denominator) const {
    if (!smpte()) {
        numerator = static_cast<std::uint64_t>(per_quarter);
        // The parser refuses a division of 0, but an smf_file can also be filled in by hand; the 1
        // keeps to_grid from dividing by zero. The SMPTE branch guards its ticks per frame the
        // same way.
        denominator = division == 0 ? 1 : division;
        return;
    }
    // Ticks per second are frames per second times ticks per frame; at 120
    // quarter notes a minute a quarter note is half a second.
    const int frames = 256 - (division >> 8);
    const std::uint64_t per_frame = (division & 0xFF) == 0 ? 1 : (division & 0xFF);
    if (frames == 29) {
        // The rate is 30000/1001 frames a second, kept as a whole-number fraction so that no
        // rounding error builds up over a long file.
        numerator = 2ull * static_cast<std::uint64_t>(per_quarter) * 1001;
        denominator = 30000 * per_frame;
    } else {
        // Division 0xE728 is 256 - 231 = 25 frames of 40 ticks, 1000 ticks a second. On a grid of
        // 24 the ratio is 48/1000, so tick 1000 lands on 48: two quarter notes, one second at 120.
        numerator = 2ull * static_cast<std::uint64_t>(per_quarter);
        denominator = static_cast<std::uint64_t>(frames) * per_frame;
    }
}

std::uint64_t smf_file::to_grid(std::uint64_t tick, int per_quarter) const {
    std::uint64_t n = 0, d = 1;
    grid_ratio(per_quarter, n, d);
    // Adding half the denominator rounds to the nearest tick, halves upwards. With division 96 and
    // a grid of 24, tick 10 is 2.5 and gives (240 + 48) / 96 = 3, while tick 9 gives 264 / 96 = 2.
    return (tick * n + d / 2) / d;  // ticks stay below 2^32 (the reader's bound): no overflow
}

std::optional<smf_file> smf_parse(std::vector<std::uint8_t> bytes, smf_error& error) {
    const std::size_t size = bytes.size();
    if (size > smf_limits::max_file_bytes)
        return refuse(error, 0, "the file is " + std::to_string(size) + " bytes, more than the " +
                                    std::to_string(smf_limits::max_file_bytes) + " a MIDI file may take here");
    if (!smf_is_midi_file(bytes.data(), size)) return refuse(error, 0, "not a Standard MIDI File (no MThd header)");
    if (size < 8) return refuse(error, 4, "the file ends inside the header chunk");
    const std::uint32_t header_length = big_endian(&bytes[4], 4);
    if (header_length < 6) return refuse(error, 4, "a header chunk of " + std::to_string(header_length) + " bytes, fewer than 6");
    // The subtraction relies on the size check above. Together with the minimum of 6, this makes
    // the header fields at bytes 8 to 13 readable.
    if (header_length > size - 8)
        return refuse(error, 4, "the header chunk claims " + std::to_string(header_length) + " bytes, the file has " +
                                    std::to_string(size - 8) + " after it");
    smf_file file;
    file.format = static_cast<int>(big_endian(&bytes[8], 2));
    const std::uint32_t claimed_tracks = big_endian(&bytes[10], 2);
    file.division = static_cast<std::uint16_t>(big_endian(&bytes[12], 2));
    if (file.format == 2) return refuse(error, 8, "format 2 (independent sequences) is not supported");
    if (file.format > 2) return refuse(error, 8, "unknown format " + std::to_string(file.format));
    if (file.format == 0 && claimed_tracks != 1)
        return refuse(error, 10, "a format 0 file with " + std::to_string(claimed_tracks) + " tracks (it holds exactly one)");
    if (file.smpte()) {
        const int frames = 256 - (file.division >> 8);
        if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || (file.division & 0xFF) == 0)
            return refuse(error, 12, "an SMPTE division of " + std::to_string(frames) + " frames per second and " +
                                         std::to_string(file.division & 0xFF) + " ticks per frame");
    } else if (file.division == 0) {
        return refuse(error, 12, "a division of 0 ticks per quarter note");
    }

    // Steps by the length the header states, so a header longer than 6 bytes has its extra bytes
    // skipped.
    std::size_t at = 8 + static_cast<std::size_t>(header_length);
    std::size_t total = 0;
    // Counts tracks stored, not chunks seen, so unknown chunks do not use up the claimed number.
    // Whatever follows the last claimed track is not read.
    while (file.tracks.size() < claimed_tracks) {
        if (at >= size)
            return refuse(error, at, "the file ends after " + std::to_string(file.tracks.size()) + " of its " +
                                         std::to_string(claimed_tracks) + " tracks");
        if (size - at < 8) return refuse(error, at, "the file ends inside a chunk header");
        const std::uint32_t length = big_endian(&bytes[at + 4], 4);
        // Cannot underflow, as the check above leaves at least 8 bytes. Passing it keeps `body +
        // length` within the file, which the walker needs.
        if (length > size - at - 8)
            return refuse(error, at + 4, "a chunk of " + std::to_string(length) + " bytes runs past the end of the file (" +
                                             std::to_string(size - at - 8) + " bytes left)");
        const std::size_t body = at + 8;
        if (std::memcmp(&bytes[at], "MTrk", 4) != 0) {
            file.unknown_chunks++;  // an unknown chunk is skipped, as the format asks
            at = body + length;
            continue;
        }
        smf_track track;
        walker w(bytes, body, body + length, false);
        std::uint64_t tick = 0;
        // The walker has already filled in `error`, with an offset counted from the start of the
        // file because it walks the whole buffer.
        if (!w.run(track.events, tick, track.ended, total, error)) return std::nullopt;
        track.end_tick = tick;
        file.tracks.push_back(std::move(track));
        at = body + length;
    }
    // Moved only now, because the walkers and the chunk checks read from `bytes`. The events stay
    // valid, as they hold offsets and not pointers.
    file.bytes = std::move(bytes);
    return file;
}

std::optional<smf_file> smf_load(const char* path, std::string& error_line) {
    file_input in(path);
    if (!in.ok()) {
        error_line = std::string(path) + ": " + in.error_text();
        return std::nullopt;
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory; the parser's
    // own check covers bytes that come from elsewhere.
    if (in.size() > smf_limits::max_file_bytes) {
        error_line = std::string(path) + ": byte 0: the file is " + std::to_string(in.size()) + " bytes, more than the " +
                     std::to_string(smf_limits::max_file_bytes) + " a MIDI file may take here";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.size()));
    std::uint64_t got = 0;
    // A read that comes up short is an error too, so the parser never sees a zero-filled tail as
    // file content.
    if (!in.read_all(bytes.data(), bytes.size(), got) || got != bytes.size()) {
        error_line = std::string(path) + ": cannot read the file";
        return std::nullopt;
    }
    smf_error error;
    auto file = smf_parse(std::move(bytes), error);
    if (!file) error_line = std::string(path) + ": byte " + std::to_string(error.offset) + ": " + error.what;
    return file;
}

bool smf_is_midi_file(const std::uint8_t* bytes, std::size_t size) {
    // The size test comes first, so fewer than 4 bytes are never compared.
    return size >= 4 && std::memcmp(bytes, "MThd", 4) == 0;
}

bool smf_file_is_midi(const char* path) {
    file_input in(path);
    if (!in.ok() || in.size() < 4) return false;
    std::uint8_t head[4];
    std::uint64_t got = 0;
    return in.read_all(head, 4, got) && got == 4 && smf_is_midi_file(head, 4);
}

// New events are appended to what `events` already holds, and those read before an error stay in
// it. Empty input succeeds and adds nothing. The final tick and the count are dropped, and the
// event limit applies to each call by itself.
bool smf_read_track_data(const std::vector<std::uint8_t>& bytes, std::vector<smf_event>& events, smf_error& error) {
    walker w(bytes, 0, bytes.size(), true);
    std::uint64_t tick = 0;
    bool ended = false;
    std::size_t total = 0;
    return w.run(events, tick, ended, total, error);
}

}  // namespace ravlo
