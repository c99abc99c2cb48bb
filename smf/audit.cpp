// The audit of an import (smf_import.h): the new song rendered, one interface
// per song track so that each track's notes keep their own ends, and
// compared with the file on the song's grid.
//
// Events of one kind (the notes of one channel and key, the events of one
// controller of one channel, the messages, the tempo changes) are paired in
// time order. A pair whose time differs from the file's moved; it moved
// beyond the grid when the rendering's time is not the file's time rounded
// to the grid. An event left without a partner was not kept, or is extra.
#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <tuple>

#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"
#include "smf/import_detail.h"

namespace ravlo {

using namespace smf_detail;

namespace {

struct played_note {
    std::uint64_t start = 0, end = 0;
    std::uint8_t velocity = 0;
};

struct played {
    std::map<int, std::vector<played_note>> notes;  // channel * 128 + key
    std::map<std::tuple<int, int, int>, std::vector<std::pair<std::uint64_t, int>>> controls;  // channel, kind, number
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> sysex;
    std::vector<source_tempo> tempos;
};

std::string fraction(std::uint64_t n, std::uint64_t d) {
    const std::uint64_t g = std::gcd(n, d);
    if (g != 0) n /= g, d /= g;
    return d == 1 ? std::to_string(n) : std::to_string(n) + "/" + std::to_string(d);
}

// Reads the renderings of all tracks into one set of played events.
played read_renderings(const std::vector<std::vector<std::uint8_t>>& renderings) {
    played p;
    std::vector<source_tempo> tempos;
    for (const auto& data : renderings) {
        std::vector<smf_event> events;
        smf_error error;
        smf_read_track_data(data, events, error);  // the engine's own rendering is always whole
        std::map<int, std::vector<std::size_t>> open;
        for (const auto& e : events) {
            if (e.channel_message()) {
                const int c = e.channel();
                const int kind = e.kind();
                if (kind == 0x90 && e.data2 > 0) {
                    auto& list = p.notes[c * 128 + e.data1];
                    open[c * 128 + e.data1].push_back(list.size());
                    list.push_back({e.tick, e.tick, e.data2});
                } else if (kind == 0x80 || kind == 0x90) {
                    auto& q = open[c * 128 + e.data1];
                    if (!q.empty()) {
                        p.notes[c * 128 + e.data1][q.front()].end = e.tick;
                        q.erase(q.begin());
                    }
                } else if (kind == 0xB0) {
                    p.controls[{c, static_cast<int>(control_kind::controller), e.data1}].push_back({e.tick, e.data2});
                } else if (kind == 0xC0) {
                    p.controls[{c, static_cast<int>(control_kind::program), 0}].push_back({e.tick, e.data1});
                } else if (kind == 0xD0) {
                    p.controls[{c, static_cast<int>(control_kind::pressure), 0}].push_back({e.tick, e.data1});
                } else if (kind == 0xE0) {
                    p.controls[{c, static_cast<int>(control_kind::pitch_wheel), 0}].push_back({e.tick, (e.data2 << 7) | e.data1});
                }
            } else if (e.status == 0xF0) {
                std::vector<std::uint8_t> bytes{0xF0};
                bytes.insert(bytes.end(), data.begin() + e.payload, data.begin() + e.payload + e.length);
                p.sysex.push_back({e.tick, std::move(bytes)});
            } else if (e.meta(SMF_META_TEMPO) && e.length == 3) {
                const std::uint8_t* b = data.data() + e.payload;
                tempos.push_back({e.tick, (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2]});
            }
        }
    }
    for (auto& [key, list] : p.notes)
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return std::tie(a.start, a.end) < std::tie(b.start, b.end);
        });
    for (auto& [key, list] : p.controls)
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(p.sysex.begin(), p.sysex.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    for (std::size_t i = 0; i < tempos.size(); i++) {
        if (i + 1 < tempos.size() && tempos[i + 1].tick == tempos[i].tick) continue;
        if (p.tempos.empty() || p.tempos.back().microseconds != tempos[i].microseconds) p.tempos.push_back(tempos[i]);
    }
    return p;
}

// The differences of one kind as they are counted.
class tally {
public:
    tally(smf_audit& audit, const smf_file& file, int per_quarter) : audit_(audit), file_(file), per_quarter_(per_quarter) {
        file.grid_ratio(per_quarter, numerator_, denominator_);
    }

    // A rendered grid tick against a file tick: the move, and whether it is beyond the grid.
    // `expected` is the grid tick the rendering should have (the file tick rounded, by default).
    // True when it moved; `counted` false: the event was counted already (a note's start moved).
    // `what` and `line` give the kind's words and the event's line; they are asked for only
    // when the event moved, as most do not.
    template <typename What, typename Line>
    bool time(What&& what, std::uint64_t rendered, std::uint64_t source, Line&& line,
              std::uint64_t expected = UINT64_MAX, bool counted = true) {
        const std::uint64_t a = rendered * denominator_;
        const std::uint64_t b = source * numerator_;
        if (a == b) return false;
        const auto move = static_cast<std::uint64_t>(a > b ? a - b : b - a);
        const bool beyond = rendered != (expected != UINT64_MAX ? expected : file_.to_grid(source, per_quarter_));
        auto& d = kind(what(), beyond, counted);
        d.move_denominator = static_cast<std::uint64_t>(per_quarter_) * denominator_;
        d.move_numerator = std::max(d.move_numerator, move);
        audit_.lines.push_back(line() + ": moved by " + fraction(move, d.move_denominator) + " quarter note" +
                               (beyond ? "" : " (to the grid)"));
        return true;
    }

    void count(const std::string& what, bool beyond, const std::string& line) {
        kind(what, beyond);
        audit_.lines.push_back(line);
    }

    // `n` events of a kind that have no line of their own (none: nothing counted).
    void count_many(const char* what, bool beyond, int n) {
        if (n > 0) kind(what, beyond).count += n - 1;
    }

private:
    smf_audit::difference& kind(const std::string& what, bool beyond, bool counted = true) {
        auto it = std::find_if(audit_.differences.begin(), audit_.differences.end(),
                               [&](const auto& d) { return d.what == what; });
        if (it == audit_.differences.end()) {
            audit_.differences.push_back({what, 0, 0, 1, false});
            it = audit_.differences.end() - 1;
        }
        if (counted) it->count++;
        it->beyond_grid = it->beyond_grid || beyond;
        return *it;
    }

    smf_audit& audit_;
    const smf_file& file_;
    int per_quarter_;
    std::uint64_t numerator_ = 1, denominator_ = 1;
};

// The words of a kind of difference for one of them: "notes moved" gives
// "note moved", "velocities changed" "velocity changed".
std::string singular(const std::string& what) {
    std::size_t start = 0;
    while (start < what.size()) {
        std::size_t end = what.find(' ', start);
        if (end == std::string::npos) end = what.size();
        if (end - start > 1 && what[end - 1] == 's') {
            if (end - start > 3 && what.compare(end - 3, 3, "ies") == 0) return what.substr(0, end - 3) + "y" + what.substr(end);
            return what.substr(0, end - 1) + what.substr(end);
        }
        start = end + 1;
    }
    return what;
}

}  // namespace

namespace smf_detail {

void audit_song(const smf_file& file, const source& src, song& imported, int per_quarter, smf_audit& audit) {
    // Render; the rendering plays the tempo commands into the song, so keep its values.
    const int tempo = imported.tempo, tpl = imported.ticksperline;
    midi_interface_ptr conductor(midi_interface_new(MIDI_INTERFACE_BUFFER, "conductor"));
    std::vector<midi_interface_ptr> owned;
    std::vector<midi_interface*> tracks;
    for (int t = 0; t < imported.maxtracks(); t++) {
        owned.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, "track"));
        tracks.push_back(owned.back().get());
    }
    player_render_tracks_within(&imported, conductor.get(), tracks, 0);
    imported.tempo = tempo;
    imported.ticksperline = tpl;
    std::vector<std::vector<std::uint8_t>> renderings;
    renderings.push_back(midi_get_buffer(conductor.get()).value_or(std::vector<std::uint8_t>{}));
    for (auto* t : tracks) renderings.push_back(midi_get_buffer(t).value_or(std::vector<std::uint8_t>{}));
    const played p = read_renderings(renderings);
    tally tally(audit, file, per_quarter);
    const auto grid = [&](std::uint64_t t) { return file.to_grid(t, per_quarter); };
    // A rendered quarter note (24 ticks) is this many of the file's.
    const std::uint32_t scale = static_cast<std::uint32_t>(grid_per_quarter / per_quarter);

    // Notes, by channel and key.
    std::map<int, std::vector<const source_note*>> by_key;
    for (const auto& n : src.notes) by_key[n.channel * 128 + n.key].push_back(&n);
    for (auto& [key, list] : by_key) {
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
            return std::tie(a->start, a->end) < std::tie(b->start, b->end);
        });
        static const std::vector<played_note> none;
        const auto it = p.notes.find(key);
        const auto& got = it != p.notes.end() ? it->second : none;
        const std::string name = "channel " + std::to_string(key / 128 + 1) + " key " + std::to_string(key % 128);
        const auto notes_moved = [] { return std::string("notes moved"); };
        for (std::size_t i = 0; i < list.size(); i++) {
            const source_note& n = *list[i];
            const auto where = [&] { return "note " + name + " at tick " + std::to_string(n.start); };
            if (i >= got.size()) {
                tally.count("notes not played", true, where() + ": not played");
                continue;
            }
            const played_note& g = got[i];
            const bool start_moved = tally.time(notes_moved, g.start, n.start, [&] { return where() + " (start)"; });
            // A note shorter than a tick on the grid lasts one tick.
            const std::uint64_t grid_end = std::max(grid(n.end), grid(n.start) + 1);
            tally.time(notes_moved, g.end, n.end, [&] { return where() + " (end)"; }, grid_end, !start_moved);
            if (g.velocity != n.velocity)
                tally.count("velocities changed", true,
                            where() + ": velocity " + std::to_string(g.velocity) + " for " + std::to_string(n.velocity));
        }
        for (std::size_t i = list.size(); i < got.size(); i++)
            tally.count("extra notes", true, "note " + name + " at grid tick " + std::to_string(got[i].start) + ": extra");
    }
    for (const auto& [key, got] : p.notes)
        if (by_key.find(key) == by_key.end())
            for (const auto& g : got)
                tally.count("extra notes", true,
                            "note channel " + std::to_string(key / 128 + 1) + " key " + std::to_string(key % 128) +
                                " at grid tick " + std::to_string(g.start) + ": extra");

    // Program changes, controllers, pitch wheel and channel pressure.
    std::map<std::tuple<int, int, int>, std::vector<const source_control*>> controls;
    for (const auto& c : src.controls) controls[{c.channel, static_cast<int>(c.kind), c.number}].push_back(&c);
    for (const auto& [key, list] : controls) {
        static const std::vector<std::pair<std::uint64_t, int>> none;
        const auto it = p.controls.find(key);
        const auto& got = it != p.controls.end() ? it->second : none;
        const std::string plural = control_plural(list.front()->kind);
        for (std::size_t i = 0; i < list.size(); i++) {
            const source_control& c = *list[i];
            const auto where = [&] {
                return control_name(c) + " on channel " + std::to_string(c.channel + 1) + " at tick " + std::to_string(c.tick);
            };
            if (i >= got.size()) {
                tally.count(plural + " not kept", true, where() + ": not kept");
                continue;
            }
            tally.time([&] { return plural + " moved"; }, got[i].first, c.tick, where);
            if (got[i].second != c.value) {
                const bool rounded = c.kind == control_kind::pitch_wheel;
                tally.count(rounded ? "pitch bends rounded" : plural + " changed", true,
                            where() + ": value " + std::to_string(got[i].second) + " for " + std::to_string(c.value));
            }
        }
        for (std::size_t i = list.size(); i < got.size(); i++)
            tally.count("extra " + plural, true, "extra " + plural + " at grid tick " + std::to_string(got[i].first));
    }

    // System exclusive messages, in time order.
    for (std::size_t i = 0; i < src.sysex.size(); i++) {
        const auto where = [&] { return "system exclusive message at tick " + std::to_string(src.sysex[i].tick); };
        if (i >= p.sysex.size()) {
            tally.count("SysEx messages not kept", true, where() + ": not kept");
            continue;
        }
        tally.time([] { return std::string("SysEx messages moved"); }, p.sysex[i].first, src.sysex[i].tick, where);
        if (p.sysex[i].second != src.sysex[i].bytes) tally.count("SysEx messages changed", true, where() + ": other bytes");
    }
    for (std::size_t i = src.sysex.size(); i < p.sysex.size(); i++)
        tally.count("extra SysEx messages", true, "extra system exclusive message at grid tick " + std::to_string(p.sysex[i].first));

    // The tempo map.
    for (std::size_t i = 0; i < src.tempos.size(); i++) {
        const auto& t = src.tempos[i];
        const auto where = [&] {
            return "tempo of " + std::to_string(t.microseconds) + " microseconds per quarter note at tick " +
                   std::to_string(t.tick);
        };
        if (i >= p.tempos.size()) {
            tally.count("tempo changes not kept", true, where() + ": not kept");
            continue;
        }
        tally.time([] { return std::string("tempo changes moved"); }, p.tempos[i].tick, t.tick, where);
        if (p.tempos[i].microseconds != std::min<std::uint64_t>(std::uint64_t{t.microseconds} * scale, 0xFFFFFF))
            tally.count("tempos rounded", true, where() + ": played as " + std::to_string(p.tempos[i].microseconds));
    }
    for (std::size_t i = src.tempos.size(); i < p.tempos.size(); i++)
        tally.count("extra tempo changes", true, "extra tempo change at grid tick " + std::to_string(p.tempos[i].tick));

    // What a song has no place for.
    tally.count_many("text events not kept", false, src.text_events);
    tally.count_many("other meta events not kept", false, src.other_meta);
    tally.count_many("polyphonic aftertouch events not kept", true, src.poly_aftertouch);
    tally.count_many("SysEx packets not kept", true, src.sysex_packets);
    for (const auto& line : src.not_kept) audit.lines.push_back(line);
}

}  // namespace smf_detail

bool smf_audit::within_grid() const {
    return std::none_of(differences.begin(), differences.end(), [](const auto& d) { return d.beyond_grid; });
}

std::string smf_audit::summary() const {
    std::string s = "imported " + std::to_string(notes) + (notes == 1 ? " note, " : " notes, ") +
                    std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") + std::to_string(tracks) +
                    (tracks == 1 ? " track, " : " tracks, ") + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
    if (differences.empty()) return s + "; exact";
    for (std::size_t i = 0; i < differences.size(); i++) {
        const auto& d = differences[i];
        s += i == 0 ? "; " : ", ";
        s += std::to_string(d.count) + " " + (d.count == 1 ? singular(d.what) : d.what);
        if (d.move_numerator != 0) s += " by up to " + fraction(d.move_numerator, d.move_denominator) + " quarter note";
    }
    return s;
}

}  // namespace ravlo
