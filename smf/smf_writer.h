// Writing Standard MIDI Files from the engine's renderings.
//
// The player renders into buffer interfaces (<ravlo/midi.h>) as track event
// data: every event after its delta-time, and, with the song's `sendsync`,
// bare timing-clock bytes (F8) between them, as a synthesiser hears them
// live. A file may hold no real-time bytes, so the writer leaves them out;
// and since a tempo command acts on every tick of its line (once for each
// output it acts on, once for each track that has one), the rendering
// repeats set-tempo events tick after tick and within a tick: the file holds
// at most one set-tempo a tick, only where the tempo changes, in the place
// of the tick's first with the value of its last (the one that holds).
// Every other event is kept byte for byte.
//
// Format 0 is one track whose end of track follows its last event. Format 1
// is a conductor track (the song's name, the tempo map and the events of no
// song track: the autosend messages) and one track per song track that
// plays, named after it, every track ending at the song's end.
//
// Any thread may call these; nullopt (with `error`) when a rendering is not
// track event data, which the engine's own never is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/api.h"

RAVLO_API_BEGIN

namespace ravlo {

// The same leaving out, for track event data that arrives in pieces (a
// streamed buffer's): each piece may end anywhere, the events are kept and
// handed on whole, every delta-time made good for the events left out.
class smf_track_filter {
public:
    // Takes `length` more bytes of track event data and hands the kept
    // events on to `sink`; false when the sink refused, or the data is no
    // track event data.
    bool feed(const std::uint8_t* bytes, std::size_t length,
              const std::function<bool(const std::uint8_t*, std::size_t)>& sink);
    // Hands on what the last tick still holds back (its set-tempo and the
    // events after it), at the end of the data; false when the sink refused.
    bool finish(const std::function<bool(const std::uint8_t*, std::size_t)>& sink);
    // True when no event is left half-way.
    bool whole() const { return pending_.empty(); }

private:
    // Takes the whole event of `n` bytes at `event`, `delta` its delta-time:
    // into `kept_`, left out, or held back with the tick's set-tempo.
    void take(const std::uint8_t* event, std::size_t n, std::uint32_t delta);
    // Ends the tick held back: its set-tempo (when it changes the tempo) and
    // the events after it go into `kept_`.
    void release();
    // Appends that event to `kept_` with its delta-time grown by the ticks
    // of the events left out before it.
    void rewrite(const std::uint8_t* event, std::size_t n, std::uint32_t delta);

    std::vector<std::uint8_t> pending_;  // the start of an event not yet whole
    std::vector<std::uint8_t> kept_;     // the events of this piece that are handed on
    std::uint64_t dropped_ticks_ = 0;    // delta-times of the events left out since the last kept one
    long tempo_ = -1;                    // the tempo of the last set-tempo kept
    // From a tick's first set-tempo to the tick's end: its last set-tempo,
    // and the events after the first, each from its status byte on.
    bool holding_ = false;
    long held_tempo_ = -1;
    std::vector<std::uint8_t> held_tempo_event_;
    std::vector<std::vector<std::uint8_t>> held_;
};

// One song track's rendering for a format 1 file.
struct smf_track_rendering {
    std::string name;
    std::vector<std::uint8_t> events;  // track event data as a buffer collected it
};

// A format 0 file of `division` ticks to the quarter note around one rendering.
std::optional<std::vector<std::uint8_t>> smf_write_format0(const std::vector<std::uint8_t>& events, int division,
                                                            std::string& error);

// A format 1 file: the conductor track from `conductor` (events of no
// song track) with the song's name, then each of `tracks` that holds an
// event besides tempo and real-time bytes; every track ends at `end_tick`
// (or at its last event, should that come later).
std::optional<std::vector<std::uint8_t>> smf_write_format1(const std::string& song_name,
                                                            const std::vector<std::uint8_t>& conductor,
                                                            const std::vector<smf_track_rendering>& tracks,
                                                            std::uint64_t end_tick, int division, std::string& error);

}  // namespace ravlo

RAVLO_API_END
