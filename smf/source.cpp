// Notes, controls, messages and tempo of a read file (source.h).
//
// A note-on (velocity above 0) opens a note of its track, channel and key;
// the next note-off of that key (or note-on with velocity 0) closes the
// note of that key opened first, so overlapping notes of one key keep their
// own lengths. A note still open at the end of its track ends there. A
// system exclusive message split into packets (F0 without its closing F7,
// then F7 packets) is joined into one at the time of its first packet; an
// F7 packet that continues nothing is an escape of raw bytes, which a song
// has no place for.
#include "smf/source.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>

namespace ravlo::smf_detail {

std::string control_name(const source_control& c) {
    switch (c.kind) {
        case control_kind::program: return "program change";
        case control_kind::controller: return "controller " + std::to_string(c.number);
        case control_kind::pitch_wheel: return "pitch bend";
        case control_kind::pressure: return "channel pressure";
    }
    return "";
}

const char* control_plural(control_kind k) {
    switch (k) {
        case control_kind::program: return "program changes";
        case control_kind::controller: return "controller events";
        case control_kind::pitch_wheel: return "pitch bends";
        case control_kind::pressure: return "channel pressure events";
    }
    return "";
}

source read_source(const smf_file& file) {
    source s;
    std::vector<source_tempo> tempos;
    for (std::size_t t = 0; t < file.tracks.size(); t++) {
        const smf_track& track = file.tracks[t];
        const int ti = static_cast<int>(t);
        s.track_names.emplace_back();
        std::map<int, std::deque<std::size_t>> open;  // channel * 128 + key: notes open, first first
        std::size_t pending = SIZE_MAX;               // a message waiting for its further packets
        for (const smf_event& e : track.events) {
            if (e.channel_message()) {
                const std::uint8_t c = e.channel();
                const std::uint8_t kind = e.kind();
                if (kind == 0x90 && e.data2 > 0) {
                    open[c * 128 + e.data1].push_back(s.notes.size());
                    s.notes.push_back({ti, c, e.data1, e.data2, e.tick, e.tick});
                } else if (kind == 0x80 || kind == 0x90) {
                    auto& q = open[c * 128 + e.data1];
                    if (!q.empty()) {  // a note-off of a key that does not sound ends nothing
                        s.notes[q.front()].end = e.tick;
                        q.pop_front();
                    }
                } else if (kind == 0xA0) {
                    s.poly_aftertouch++;
                    s.not_kept.push_back("polyphonic aftertouch at tick " + std::to_string(e.tick) + " of track " +
                                         std::to_string(t + 1) + " not kept");
                } else if (kind == 0xB0) {
                    s.controls.push_back({ti, c, control_kind::controller, e.data1, e.data2, e.tick});
                } else if (kind == 0xC0) {
                    s.controls.push_back({ti, c, control_kind::program, 0, e.data1, e.tick});
                } else if (kind == 0xD0) {
                    s.controls.push_back({ti, c, control_kind::pressure, 0, e.data1, e.tick});
                } else {
                    s.controls.push_back({ti, c, control_kind::pitch_wheel, 0, (e.data2 << 7) | e.data1, e.tick});
                }
                continue;
            }
            const std::uint8_t* p = file.data(e);
            if (e.status == 0xF0) {
                s.sysex.push_back({ti, e.tick, {0xF0}});
                s.sysex.back().bytes.insert(s.sysex.back().bytes.end(), p, p + e.length);
                pending = e.length > 0 && p[e.length - 1] == 0xF7 ? SIZE_MAX : s.sysex.size() - 1;
            } else if (e.status == 0xF7) {
                if (pending != SIZE_MAX) {
                    auto& bytes = s.sysex[pending].bytes;
                    bytes.insert(bytes.end(), p, p + e.length);
                    if (e.length > 0 && p[e.length - 1] == 0xF7) pending = SIZE_MAX;
                } else {
                    s.sysex_packets++;
                    s.not_kept.push_back("raw bytes (an F7 escape) at tick " + std::to_string(e.tick) + " of track " +
                                         std::to_string(t + 1) + " not kept");
                }
            } else if (e.status == 0xFF) {
                if (e.type == SMF_META_TEMPO && e.length == 3) {
                    tempos.push_back({e.tick, (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]});
                } else if (e.type == SMF_META_TRACK_NAME) {
                    if (s.track_names[t].empty()) s.track_names[t] = file.text(e);
                } else if (e.type == SMF_META_TIME_SIGNATURE) {
                    s.time_signatures++;
                    if (e.length >= 2)
                        s.not_kept.push_back("time signature " + std::to_string(p[0]) + "/" +
                                             std::to_string(1u << std::min<unsigned>(p[1], 31)) + " at tick " +
                                             std::to_string(e.tick) + " not kept (lines and blocks carry the meter)");
                } else if (e.type == SMF_META_KEY_SIGNATURE) {
                    s.key_signatures++;
                    s.not_kept.push_back("key signature at tick " + std::to_string(e.tick) + " not kept");
                } else if (e.type >= 0x01 && e.type <= 0x0F) {
                    s.text_events++;
                    s.not_kept.push_back("text event \"" + file.text(e) + "\" at tick " + std::to_string(e.tick) +
                                         " of track " + std::to_string(t + 1) + " not kept");
                } else {
                    s.other_meta++;
                    s.not_kept.push_back("meta event " + std::to_string(e.type) + " at tick " + std::to_string(e.tick) +
                                         " of track " + std::to_string(t + 1) + " not kept");
                }
            }
        }
        for (auto& [key, q] : open)
            for (std::size_t i : q) s.notes[i].end = track.end_tick;
        s.end = std::max(s.end, track.end_tick);
    }
    std::stable_sort(s.notes.begin(), s.notes.end(),
                     [](const source_note& a, const source_note& b) { return a.start < b.start; });
    std::stable_sort(s.controls.begin(), s.controls.end(),
                     [](const source_control& a, const source_control& b) { return a.tick < b.tick; });
    std::stable_sort(s.sysex.begin(), s.sysex.end(),
                     [](const source_sysex& a, const source_sysex& b) { return a.tick < b.tick; });
    // The tempo map: 120 quarter notes a minute until the file says otherwise;
    // an SMPTE file keeps its time whatever set-tempo events it holds.
    std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    s.tempos.push_back({0, 500000});
    if (!file.smpte()) {
        for (const auto& t : tempos) {
            if (t.tick == s.tempos.back().tick) s.tempos.back() = t;
            else if (t.microseconds != s.tempos.back().microseconds) s.tempos.push_back(t);
        }
        // A change back to the tempo before it, at the same tick, is no change.
        for (std::size_t i = 1; i < s.tempos.size();)
            if (s.tempos[i].microseconds == s.tempos[i - 1].microseconds) s.tempos.erase(s.tempos.begin() + static_cast<long>(i));
            else i++;
    }
    for (const auto& n : s.notes) s.end = std::max(s.end, n.end);
    return s;
}

}  // namespace ravlo::smf_detail
