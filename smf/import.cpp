// Building a song from a read file (smf_import.h).
//
// Every note, control event, message and tempo change is first put on the
// song's grid of 24 ticks to the quarter note, then laid out line by line.
// Notes go by their file track and channel into groups of song tracks
// (voices) side by side; a note goes to the first voice of its group on
// which it fits exactly: the voice's last note has ended by the new note's
// start, on an earlier line, and can be ended there (by the new note
// itself, a hold of at most 127 ticks, or a command 12 of value 0 on a line
// start before the new note's line); otherwise to a new voice. Control
// events go to the first voice of their group, tempo changes and system
// exclusive messages to the song's first track, each on the line nearest
// its time (these commands act on a line's first tick).
#include "smf/smf_import.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "model/song.h"
#include "model/song_limits.h"
#include "smf/import_detail.h"

namespace ravlo {

using namespace smf_detail;

namespace {

struct cell {
    std::uint8_t note = 0, instrument = 0;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> commands;
};

struct grid_note {
    const source_note* src = nullptr;
    std::uint64_t start = 0, end = 0;
    std::uint8_t instrument = 0;  // the note cell's instrument byte
};

struct voice {
    std::vector<grid_note> notes;
};

struct layout {
    const smf_import_options& o;
    std::uint64_t tpl;
    std::uint64_t end_tick = 0;  // the song's end: lines * tpl
    std::vector<std::map<std::uint64_t, cell>> tracks;

    cell& at(std::size_t track, std::uint64_t line) { return tracks[track][line]; }

    std::uint64_t line_of(std::uint64_t tick) const { return tick / tpl; }
    // The line whose start is nearest `tick`.
    std::uint64_t nearest_line(std::uint64_t tick) const { return (tick + tpl / 2) / tpl; }

    // Whether a note may follow `prev` on one voice, both ending exactly.
    bool fits_after(const grid_note& prev, const grid_note& next) const {
        if (prev.end > next.start || line_of(prev.start) >= line_of(next.start)) return false;
        if (prev.end == next.start) return true;
        if (!o.quantise && prev.end - prev.start <= 127) return true;
        return prev.end % tpl == 0 && line_of(prev.end) < line_of(next.start);
    }

    // Ends `n` on `track`, before `next` (null: the voice's last note).
    void end_note(std::size_t track, const grid_note& n, const grid_note* next) {
        if (next != nullptr && next->start == n.end) return;  // the next note ends it
        if (n.end == end_tick && next == nullptr) return;     // the song's end does
        if (!o.quantise && n.end - n.start <= 127) {
            at(track, line_of(n.start)).commands.push_back({9, static_cast<std::uint8_t>(n.end - n.start)});
            return;
        }
        std::uint64_t line = n.end % tpl == 0 ? n.end / tpl : nearest_line(n.end);
        line = std::max(line, line_of(n.start) + 1);
        if (next != nullptr && line >= line_of(next->start)) return;  // the next note ends it, early
        if (line * tpl >= end_tick) return;
        at(track, line).commands.push_back({12, 0});
    }
};

// The microseconds per quarter note that the rendering's set-tempo gives for `bpm`.
std::uint32_t played_microseconds(int bpm) { return std::min<std::uint32_t>(60000000u / static_cast<unsigned>(bpm), 0xFFFFFFu); }

// The song tempo (1 to 255) for a file's tempo: one that plays it exactly
// when there is one (a quarter note of 16777215 microseconds, the longest a
// file can say, is what a tempo of 3 plays), else the nearest.
int song_tempo(std::uint32_t microseconds) {
    const int nearest = std::clamp(static_cast<int>(60000000.0 / microseconds + 0.5), 1, 255);
    for (int bpm : {nearest, nearest - 1, nearest + 1})
        if (bpm >= 1 && bpm <= 255 && played_microseconds(bpm) == microseconds) return bpm;
    return nearest;
}

}  // namespace

struct song* song_import_smf(const smf_file& file, const smf_import_options& options, smf_audit& audit,
                             std::string& error) {
    namespace limits = song_file_limits;
    if (options.ticks_per_line < 1 || options.ticks_per_line > 255) {
        error = "ticks per line must be 1 to 255";
        return nullptr;
    }
    if (options.block_lines < 1 || options.block_lines > limits::max_lines) {
        error = "block lines must be 1 to " + std::to_string(limits::max_lines);
        return nullptr;
    }
    audit = smf_audit{};
    const source src = read_source(file);
    // A tempo above 255 quarter notes a minute is beyond the song's tempo: then
    // the song's tick is made longer (2, 3, 4... of the grid's ticks), its
    // tempo and ticks per line smaller by as much, so that time stays the same.
    std::uint32_t fastest = UINT32_MAX;
    for (const auto& t : src.tempos) fastest = std::min(fastest, std::max<std::uint32_t>(t.microseconds, 1));
    int scale = 1;
    for (int k : {1, 2, 3, 4, 6, 8, 12, 24}) {
        scale = k;
        if (60000000.0 / (static_cast<double>(fastest) * k) < 255.5) break;
    }
    const int per_quarter = grid_per_quarter / scale;
    const int ticks_per_line = std::max(1, options.ticks_per_line / scale);
    layout lay{options, static_cast<std::uint64_t>(ticks_per_line), 0, {}};
    const std::uint64_t tpl = lay.tpl;
    const auto grid = [&](std::uint64_t t) { return file.to_grid(t, per_quarter); };
    const auto snap = [&](std::uint64_t t) { return options.quantise ? lay.nearest_line(t) * tpl : t; };

    // Programs of each channel over time, for the instrument of each note.
    std::array<std::vector<std::pair<std::uint64_t, int>>, 16> programs;
    for (const auto& c : src.controls)
        if (c.kind == control_kind::program) programs[c.channel].push_back({c.tick, c.value});
    const auto program_at = [&](int channel, std::uint64_t tick) {
        int p = 0;
        for (const auto& [t, v] : programs[static_cast<std::size_t>(channel)]) {
            if (t > tick) break;
            p = v;
        }
        return p;
    };
    std::vector<std::unique_ptr<instrument>> instruments;
    std::map<std::pair<int, int>, std::uint8_t> slot_of;  // (channel, program): instrument byte
    std::array<std::uint8_t, 16> first_of_channel{};
    const auto instrument_byte = [&](int channel, int program) -> std::uint8_t {
        const auto key = std::make_pair(channel, channel == 9 ? 0 : program);
        if (auto it = slot_of.find(key); it != slot_of.end()) return it->second;
        if (instruments.size() >= 255) return first_of_channel[static_cast<std::size_t>(channel)] != 0
                                                  ? first_of_channel[static_cast<std::size_t>(channel)]
                                                  : std::uint8_t{1};
        auto in = std::unique_ptr<instrument>(instrument_new());
        in->name = channel == 9 ? std::string("Drums") : std::string(gm_program_name(program));
        in->outputs.front()->midichannel = static_cast<std::uint8_t>(channel);
        in->outputs.front()->midipreset = static_cast<std::uint16_t>(channel == 9 ? 0 : program);
        instruments.push_back(std::move(in));
        const auto b = static_cast<std::uint8_t>(instruments.size());
        slot_of[key] = b;
        if (first_of_channel[static_cast<std::size_t>(channel)] == 0) first_of_channel[static_cast<std::size_t>(channel)] = b;
        return b;
    };

    // Groups by file track and channel, in that order.
    std::map<std::pair<int, int>, std::vector<voice>> groups;
    std::vector<grid_note> notes;
    for (const auto& n : src.notes) {
        grid_note g{&n, snap(grid(n.start)), snap(grid(n.end)), 0};
        g.end = std::max(g.end, g.start + (options.quantise ? tpl : 1));  // a note lasts a tick (a line) at least
        g.instrument = instrument_byte(n.channel, program_at(n.channel, n.start));
        lay.end_tick = std::max(lay.end_tick, g.end);
        auto& voices = groups[{n.track, n.channel}];
        voice* chosen = nullptr;
        for (auto& v : voices)
            if (lay.fits_after(v.notes.back(), g)) {
                chosen = &v;
                break;
            }
        if (chosen == nullptr) {
            if (voices.size() >= static_cast<std::size_t>(limits::max_tracks)) {
                error = "notes of channel " + std::to_string(n.channel + 1) + " overlap " +
                        std::to_string(voices.size() + 1) + " deep, more than the " +
                        std::to_string(limits::max_tracks) + " tracks a song may have";
                return nullptr;
            }
            chosen = &voices.emplace_back();
        }
        chosen->notes.push_back(g);
    }
    for (const auto& c : src.controls) {
        auto& voices = groups[{c.track, c.channel}];
        if (voices.empty()) voices.emplace_back();
        lay.end_tick = std::max(lay.end_tick, lay.nearest_line(grid(c.tick)) * tpl + 1);
    }
    if (groups.empty()) groups[{0, 0}].emplace_back();
    for (const auto& t : src.tempos) lay.end_tick = std::max(lay.end_tick, lay.nearest_line(grid(t.tick)) * tpl + 1);
    for (const auto& x : src.sysex) lay.end_tick = std::max(lay.end_tick, lay.nearest_line(grid(x.tick)) * tpl + 1);
    lay.end_tick = std::max(lay.end_tick, grid(src.end));
    if (lay.end_tick > smf_limits::max_song_ticks) {
        error = "the song would last " + std::to_string(lay.end_tick) + " ticks, more than " +
                std::to_string(smf_limits::max_song_ticks);
        return nullptr;
    }
    const std::uint64_t lines = std::max<std::uint64_t>(1, (lay.end_tick + tpl - 1) / tpl);
    lay.end_tick = lines * tpl;

    std::size_t track_count = 0;
    std::map<std::pair<int, int>, std::size_t> first_track;
    for (const auto& [key, voices] : groups) {
        first_track[key] = track_count;
        track_count += voices.size();
    }
    if (track_count > static_cast<std::size_t>(limits::max_tracks)) {
        error = "the song would need " + std::to_string(track_count) + " tracks, more than " +
                std::to_string(limits::max_tracks);
        return nullptr;
    }
    const std::uint64_t blocks_needed = (lines + static_cast<std::uint64_t>(options.block_lines) - 1) /
                                        static_cast<std::uint64_t>(options.block_lines);
    if (blocks_needed > static_cast<std::uint64_t>(limits::max_position_number) + 1) {
        error = "the song would need " + std::to_string(blocks_needed) + " positions of " +
                std::to_string(options.block_lines) + " lines, more than " +
                std::to_string(limits::max_position_number + 1) + " (see --block-lines)";
        return nullptr;
    }
    lay.tracks.resize(track_count);

    // Notes and their ends.
    for (const auto& [key, voices] : groups) {
        for (std::size_t v = 0; v < voices.size(); v++) {
            const std::size_t t = first_track[key] + v;
            const auto& ns = voices[v].notes;
            for (std::size_t i = 0; i < ns.size(); i++) {
                const grid_note& n = ns[i];
                cell& c = lay.at(t, lay.line_of(n.start));
                c.note = static_cast<std::uint8_t>(n.src->key + 1);
                c.instrument = n.instrument;
                if (n.start % tpl != 0) c.commands.push_back({11, static_cast<std::uint8_t>(n.start % tpl)});
                if (n.src->velocity != 127) c.commands.push_back({12, n.src->velocity});
            }
            for (std::size_t i = 0; i < ns.size(); i++) lay.end_note(t, ns[i], i + 1 < ns.size() ? &ns[i + 1] : nullptr);
        }
    }
    // Control events on the first voice of their group. A command on a line
    // without a note reaches the channel the track last played on (a song
    // file keeps no instrument without a note), so a group whose controls
    // come before its first note starts with a silent note there: velocity
    // 0, one tick long, which a synthesiser takes as a note-off.
    const auto line_of_tick = [&](std::uint64_t tick) { return std::min(lay.nearest_line(grid(tick)), lines - 1); };
    const auto command_line = [&](std::size_t track, std::uint64_t tick) -> cell& {
        return lay.at(track, line_of_tick(tick));
    };
    std::map<std::pair<int, int>, bool> primed;
    for (const auto& c : src.controls) {
        const auto key = std::make_pair(c.track, c.channel);
        if (primed[key]) continue;
        primed[key] = true;
        const std::size_t t = first_track[key];
        const auto& first_notes = groups[key].front().notes;
        const std::uint64_t line = line_of_tick(c.tick);
        if (!first_notes.empty() && lay.line_of(first_notes.front().start) <= line) continue;
        cell& at = lay.at(t, line);
        at.note = static_cast<std::uint8_t>((first_notes.empty() ? 60 : first_notes.front().src->key) + 1);
        at.instrument = instrument_byte(c.channel, program_at(c.channel, c.tick));
        at.commands.insert(at.commands.begin(), {{12, 0}, {9, 1}});
    }
    for (const auto& c : src.controls) {
        cell& at = command_line(first_track[{c.track, c.channel}], c.tick);
        switch (c.kind) {
            case control_kind::program: at.commands.push_back({7, static_cast<std::uint8_t>(c.value)}); break;
            case control_kind::controller:
                at.commands.push_back({static_cast<std::uint8_t>(128 + c.number), static_cast<std::uint8_t>(c.value)});
                break;
            case control_kind::pitch_wheel:
                at.commands.push_back({1, static_cast<std::uint8_t>(std::min(127, (c.value + 64) >> 7))});
                break;
            case control_kind::pressure: at.commands.push_back({13, static_cast<std::uint8_t>(c.value)}); break;
        }
    }
    // Tempo changes and messages on the first track.
    song_ptr s(song_new());
    s->tempo = 120;
    for (const auto& t : src.tempos) {
        const int bpm = song_tempo(std::max<std::uint32_t>(t.microseconds, 1) * static_cast<std::uint32_t>(scale));
        if (t.tick == 0) s->tempo = bpm;
        else command_line(0, t.tick).commands.push_back({15, static_cast<std::uint8_t>(bpm)});
    }
    std::vector<std::unique_ptr<message>> messages;
    std::map<std::vector<std::uint8_t>, std::uint8_t> message_of;
    std::vector<std::string> unkept_messages;
    for (const auto& x : src.sysex) {
        auto it = message_of.find(x.bytes);
        if (it == message_of.end()) {
            if (messages.size() >= 256 || x.bytes.size() > limits::max_message_bytes) {
                unkept_messages.push_back("system exclusive message at tick " + std::to_string(x.tick) +
                                          " not kept (the song addresses 256 distinct messages of at most " +
                                          std::to_string(limits::max_message_bytes) + " bytes)");
                continue;
            }
            auto m = std::make_unique<message>();
            m->name = "SysEx " + std::to_string(messages.size() + 1);
            m->data = x.bytes;
            it = message_of.emplace(x.bytes, static_cast<std::uint8_t>(messages.size())).first;
            messages.push_back(std::move(m));
        }
        command_line(0, x.tick).commands.push_back({8, it->second});
    }

    // Blocks of the given length, each distinct one stored once.
    const auto block_lines = static_cast<std::uint64_t>(options.block_lines);
    s->blocks.clear();
    s->playseqs.front()->blocknumbers.clear();
    std::unordered_map<std::string, int> stored;
    std::size_t grid_bytes = 0;
    for (std::uint64_t first = 0; first < lines; first += block_lines) {
        const int length = static_cast<int>(std::min(block_lines, lines - first));
        std::size_t pages = 1;
        for (const auto& tr : lay.tracks)
            for (auto it = tr.lower_bound(first); it != tr.end() && it->first < first + static_cast<std::uint64_t>(length); ++it)
                pages = std::max(pages, it->second.commands.size());
        if (pages > static_cast<std::size_t>(limits::max_commandpages)) {
            error = "a line needs " + std::to_string(pages) + " commands on one track, more than " +
                    std::to_string(limits::max_commandpages);
            return nullptr;
        }
        grid_bytes += limits::grid_bytes(static_cast<int>(track_count), length, static_cast<int>(pages));
        if (grid_bytes > limits::max_grid_bytes) {
            error = "the song's blocks would take more than " + std::to_string(limits::max_grid_bytes) + " bytes";
            return nullptr;
        }
        block_ptr b(block_new(static_cast<int>(track_count), length, static_cast<int>(pages)));
        for (std::size_t t = 0; t < track_count; t++) {
            const auto& tr = lay.tracks[t];
            for (auto it = tr.lower_bound(first); it != tr.end() && it->first < first + static_cast<std::uint64_t>(length); ++it) {
                const int line = static_cast<int>(it->first - first);
                std::uint8_t* n = b->note_cell(line, static_cast<int>(t));
                n[0] = it->second.note;
                n[1] = it->second.instrument;
                for (std::size_t p = 0; p < it->second.commands.size(); p++) {
                    std::uint8_t* c = b->command_cell(line, static_cast<int>(t), static_cast<int>(p));
                    c[0] = it->second.commands[p].first;
                    c[1] = it->second.commands[p].second;
                }
            }
        }
        std::string key(reinterpret_cast<const char*>(b->notes.data()), b->notes.size());
        key.append(reinterpret_cast<const char*>(b->commands.data()), b->commands.size());
        key += std::to_string(length) + ":" + std::to_string(pages);
        auto [it, inserted] = stored.emplace(std::move(key), s->numblocks());
        if (inserted) s->blocks.push_back(std::move(b));
        else grid_bytes -= limits::grid_bytes(static_cast<int>(track_count), length, static_cast<int>(pages));
        s->playseqs.front()->blocknumbers.push_back(it->second);
    }

    const std::string& song_name = src.track_names.empty() ? std::string() : src.track_names.front();
    if (!song_name.empty()) s->name = song_name;
    s->ticksperline = ticks_per_line;
    s->instruments = std::move(instruments);
    s->messages = std::move(messages);
    s->tracks.clear();
    for (const auto& [key, voices] : groups) {
        const std::string& named = file.format == 1 && static_cast<std::size_t>(key.first) < src.track_names.size()
                                       ? src.track_names[static_cast<std::size_t>(key.first)]
                                       : std::string();
        const std::string base = !named.empty() ? named : "Channel " + std::to_string(key.second + 1);
        for (std::size_t v = 0; v < voices.size(); v++)
            s->tracks.emplace_back(track_new((v == 0 ? base : base + " " + std::to_string(v + 1)).c_str()));
    }
    if (auto beyond = limits::song_beyond(*s)) {
        error = "the song would lie beyond the song bounds: " + *beyond;
        return nullptr;
    }

    std::array<bool, 16> channels{};
    for (const auto& n : src.notes) channels[n.channel] = true;
    for (const auto& c : src.controls) channels[c.channel] = true;
    audit_song(file, src, *s, per_quarter, audit);
    if (scale > 1) {
        int fast = 0;
        for (const auto& t : src.tempos) fast += 60000000.0 / t.microseconds >= 255.5 ? 1 : 0;
        audit.differences.push_back({"tempos above 255 quarter notes a minute scaled (a tick of 1/" +
                                         std::to_string(per_quarter) + " quarter note, " + std::to_string(ticks_per_line) +
                                         " ticks per line)",
                                     fast, 0, 1, false});
    }
    audit.notes = static_cast<int>(src.notes.size());
    audit.channels = static_cast<int>(std::count(channels.begin(), channels.end(), true));
    audit.tracks = s->maxtracks();
    audit.blocks = s->numblocks();
    for (auto& line : unkept_messages) audit.lines.push_back(std::move(line));
    return s.release();
}

}  // namespace ravlo
