// The plan of a line: which tracks have work on the ticks after its first.
//
// Most of a line's cells act on its first tick alone: a note without delay
// starts there, a set of a controller, a program change or a stored message
// goes out there. On the later ticks only a few cells do anything: slides,
// a delayed or retriggered note, tempo and ticks-per-line commands, velocity
// on a line with a note, and the line-end commands. The plan, made once per
// line from its cells, lists the tracks that hold anything and marks those
// that may act after the first tick, so that the later ticks visit those
// alone instead of reading every track's every command page again.
//
// A cell that holds a value without a command takes the track's last
// command, which may be the one from before the line or any command the
// line's own cells give: such a cell counts as acting later when any of
// those would. The plan keeps a copy of the cells it was made from, and is
// made again whenever they differ (an edit of the line while it plays;
// a rendering has the song to itself and compares nothing).
//
// A note's velocity command records the velocity as its channel's
// aftertouch on every tick. In a rendering, on a line where nothing else
// acts later or gives an aftertouch, those records only repeat what the
// first tick wrote, in the same order: the later ticks pass them by.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"

namespace ravlo::player_detail {

namespace {

// Whether command `c` with value `v` may do anything after the line's first tick.
bool acts_later(std::uint8_t c, std::uint8_t v, bool note) {
    switch (c) {
    case COMMAND_PITCH_WHEEL:
    case COMMAND_CHANNEL_PRESSURE:
        return v >= 128;  // a slide; a set acts on the first tick alone
    case COMMAND_VELOCITY:
        return note || v >= 128;  // with a note it records the aftertouch on every tick
    case COMMAND_NEXT_POSITION:
    case COMMAND_POSITION:
    case COMMAND_TICKS_PER_LINE:
    case COMMAND_TEMPO:
        return true;  // every tick, or the line's last
    case COMMAND_RETRIGGER:
    case COMMAND_DELAY:
        return note;  // the note starts on a later tick
    default:
        return c >= COMMAND_CONTROLLER && v >= 128;
    }
}

// The rows of the line's cells for the first `tracks` tracks, one after another.
template <typename Row>
void for_each_row(const block* b, int line, int tracks, Row&& row) {
    const std::size_t bytes = 2 * static_cast<std::size_t>(tracks);
    row(b->note_cell(line, 0), bytes);
    for (int page = 0; page < b->commandpages; page++) row(b->command_cell(line, 0, page), bytes);
}

}  // namespace

void line_plan::refresh(const player* p, const struct block* b, int playable) {
    const bool same_line = valid && p->tick != 0 && block == b && line == p->line && tracks == playable &&
                           pages == b->commandpages;
    // A rendering (or a chase's walk) has the song to itself: no edit can
    // change the line between its ticks.
    if (same_line && (playable <= 0 || p->render_target != nullptr)) return;
    if (same_line) {
        std::size_t at = 0;
        bool same = true;
        for_each_row(b, p->line, playable, [&](const std::uint8_t* row, std::size_t bytes) {
            same = same && std::memcmp(cells.data() + at, row, bytes) == 0;
            at += bytes;
        });
        if (same) return;
    }
    valid = true;
    block = b;
    line = p->line;
    tracks = playable;
    pages = b->commandpages;
    cells.clear();
    active.clear();
    later.clear();
    renamed.clear();
    if (playable <= 0) return;
    // Playing live, an owner may mute or solo a track between the line's
    // ticks, which would change who records last: there every track records.
    records_only_line = p->render_target != nullptr;
    rows.clear();
    for_each_row(b, p->line, playable, [&](const std::uint8_t* row, std::size_t) { rows.push_back(row); });
    const std::size_t bytes = 2 * static_cast<std::size_t>(playable);
    if (p->render_target == nullptr)
        for (const std::uint8_t* row : rows) cells.insert(cells.end(), row, row + bytes);
    // The tracks whose cells hold anything, passing over sixteen empty
    // cells at a time, then four: most cells of most lines are empty.
    busy.assign(static_cast<std::size_t>(playable), 0);
    // Marks the tracks of the cells of `row` from byte `from` to `to` that hold anything.
    const auto mark_busy = [this](const std::uint8_t* row, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 2)
            if (row[at] != 0 || row[at + 1] != 0) busy[at / 2] = 1;
    };
    for (const std::uint8_t* row : rows) {
        std::size_t at = 0;
        for (; at + 32 <= bytes; at += 32) {
            std::uint64_t words[4];
            std::memcpy(words, row + at, 32);
            if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
            for (std::size_t w = 0; w < 4; w++)
                if (words[w] != 0) mark_busy(row, at + 8 * w, at + 8 * w + 8);
        }
        for (; at + 8 <= bytes; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + at, 8);
            if (word != 0) mark_busy(row, at, at + 8);
        }
        mark_busy(row, at, bytes);
    }
    const std::uint8_t* const* pages_of = rows.data() + 1;
    const auto plan_track = [&](int t) {
        const std::size_t at = 2 * static_cast<std::size_t>(t);
        planned_track a;
        a.track = t;
        a.note = rows[0][at] != 0;
        for (int page = 0; page < pages; page++) {
            const std::uint8_t c = pages_of[page][at];
            if (c != 0) a.last_command = c;
        }
        const std::uint8_t before = p->trackstatus[static_cast<std::size_t>(t)].command;
        for (int page = 0; page < pages && !a.later_ticks; page++) {
            const std::uint8_t* cell = pages_of[page] + at;
            if (cell[0] == 0 && cell[1] == 0) continue;
            if (cell[0] != 0) {
                a.later_ticks = acts_later(cell[0], cell[1], a.note);
                continue;
            }
            // A bare value: the command from before the line, or any the line gives.
            a.later_ticks = acts_later(before, cell[1], a.note);
            for (int other = 0; other < pages && !a.later_ticks; other++) {
                const std::uint8_t c = pages_of[other][at];
                if (c != 0) a.later_ticks = acts_later(c, cell[1], a.note);
            }
        }
        // Whether the track acts later only by recording its velocity as
        // the aftertouch again (a note's velocity command does on every tick).
        if (a.later_ticks && a.note) {
            bool other = false;
            const auto other_later = [&](std::uint8_t c, std::uint8_t v) {
                other = other || (c != COMMAND_VELOCITY && acts_later(c, v, true));
            };
            for (int page = 0; page < pages; page++) {
                const std::uint8_t* cell = pages_of[page] + at;
                if (cell[0] == 0 && cell[1] == 0) continue;
                if (cell[0] != 0) {
                    other_later(cell[0], cell[1]);
                    continue;
                }
                other_later(before, cell[1]);
                for (int o = 0; o < pages; o++)
                    if (pages_of[o][at] != 0) other_later(pages_of[o][at], cell[1]);
            }
            const std::uint8_t k = rows[0][at + 1];
            const instrument* in = k != 0 && k - 1u < p->song->instruments.size() ? p->song->instruments[k - 1u].get() : nullptr;
            // Bare, the note's pairs on the first tick are the channels from
            // before it, on the later ones those it set: not the same.
            a.records_only = !other && in != nullptr && !in->outputs.empty();
        }
        if (a.later_ticks && !a.records_only) records_only_line = false;
        // A track without a note that may give a velocity (aftertouch, or the
        // end of its notes) sets or slides what the records write.
        if (!a.note)
            for (int page = 0; page < pages; page++) {
                const std::uint8_t* cell = pages_of[page] + at;
                if ((cell[0] == 0 && cell[1] != 0) || cell[0] == COMMAND_VELOCITY) records_only_line = false;
            }
        active.push_back(a);
    };
    // In track order, passing over eight idle tracks at a time.
    const std::size_t n = busy.size();
    for (std::size_t t0 = 0; t0 < n; t0 += 8) {
        const std::size_t end = std::min(t0 + 8, n);
        if (end - t0 == 8) {
            std::uint64_t word;
            std::memcpy(&word, busy.data() + t0, 8);
            if (word == 0) continue;
        }
        for (std::size_t t = t0; t < end; t++)
            if (busy[t] != 0) plan_track(static_cast<int>(t));
    }
    // When nothing else on the line acts after its first tick or touches
    // the aftertouch, the records of the later ticks write each channel the
    // same values in the same order as the first tick did: they change
    // nothing, and those tracks only name their last command again.
    for (const planned_track& a : active) {
        if (a.later_ticks && !(a.records_only && records_only_line)) later.push_back(a);
        else if (a.last_command != 0) renamed.push_back(a);
    }
}

bool line_plan::acts_after_first() const { return !later.empty(); }

}  // namespace ravlo::player_detail
