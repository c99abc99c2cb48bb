// The bound on a fuzzed rendering (render_bound.h).
#include "support/render_bound.h"

#include <algorithm>
#include <vector>

namespace ravlo_fuzz {

namespace {

constexpr int command_position = 3;       // jump to position v at the line's end
constexpr int command_ticksperline = 14;  // ticks per line become v

// The command cells of a block, page by page, as (command, value) pairs.
template <typename F>
void each_command(const block& b, F f) {
    for (std::size_t i = 0; i + 1 < b.commands.size(); i += 2) f(b.commands[i], b.commands[i + 1]);
}

}  // namespace

bool render_is_bounded(const song& s, std::uint64_t limit) {
    // What the commands can do: any cell with command 0 and a value repeats
    // its track's last command, so it may be any command that occurs.
    bool has_jump = false, has_tpl = false, has_running = false;
    int widest = 1, longest = 1;
    for (const auto& b : s.blocks) {
        if (!b) continue;
        widest = std::max(widest, b->tracks * std::max(1, b->commandpages + 1));
        longest = std::max(longest, b->length);
        each_command(*b, [&](int command, int value) {
            has_jump |= command == command_position;
            has_tpl |= command == command_ticksperline;
            has_running |= command == 0 && value != 0;
        });
    }
    // The largest ticks per line the song can reach (a song without a
    // usable value of its own is taken at the largest a command can set).
    const bool tpl_may_change = has_tpl || has_running;
    const std::uint64_t ticks = static_cast<std::uint64_t>(
        std::max(s.ticksperline, tpl_may_change || s.ticksperline <= 0 ? 255 : 1));
    // Every command acts once per output of the line's instrument.
    int outputs = 1;
    for (const auto& in : s.instruments) {
        if (in) outputs = std::max(outputs, in->numoutputs());
    }
    const std::uint64_t per_tick =
        static_cast<std::uint64_t>(widest) * static_cast<std::uint64_t>(outputs) +
        static_cast<std::uint64_t>(s.maxtracks());

    auto valid_block = [&](int n) { return n >= 0 && n < s.numblocks() && s.blocks[n]; };
    auto valid_playseq = [&](int n) { return n >= 0 && n < s.numplayseqs() && s.playseqs[n]; };

    // A position jump must lead forward (or out of the playing sequence) from
    // every position where its block is played.
    if (has_jump) {
        for (int ps = 0; ps < s.numplayseqs(); ps++) {
            if (!s.playseqs[ps]) return false;
            const playseq& q = *s.playseqs[ps];
            for (int pos = 0; pos < q.length(); pos++) {
                const int bn = q.blocknumbers[pos];
                if (!valid_block(bn)) return false;
                bool backward = false;
                each_command(*s.blocks[bn], [&](int command, int value) {
                    const bool may_jump = command == command_position || (command == 0 && value != 0);
                    if (may_jump && value <= pos && value < q.length()) backward = true;
                });
                if (backward) return false;
            }
        }
        for (int section : s.sections) {
            if (!valid_playseq(section)) return false;
        }
    }

    // The work of one pass through the section list.
    std::uint64_t longest_playseq = 1;
    for (const auto& q : s.playseqs) {
        if (!q) continue;
        std::uint64_t lines = 0;
        for (int bn : q->blocknumbers) lines += valid_block(bn) ? std::max(1, s.blocks[bn]->length) : longest;
        longest_playseq = std::max(longest_playseq, std::max<std::uint64_t>(lines, 1));
    }
    std::uint64_t work = 0;
    for (int i = 0; i < std::max(1, s.numsections()); i++) {
        std::uint64_t lines = longest_playseq;
        if (i < s.numsections() && valid_playseq(s.sections[i])) {
            lines = 0;
            for (int bn : s.playseqs[s.sections[i]]->blocknumbers)
                lines += valid_block(bn) ? std::max(1, s.blocks[bn]->length) : longest;
            lines = std::max<std::uint64_t>(lines, 1);
        }
        work += lines * ticks * per_tick;
        if (work > limit) return false;
    }
    return true;
}

bool renders_clean_events(const song& s) {
    for (const auto& m : s.messages) {
        if (m && !m->data.empty() && m->data[0] != 0xF0) return false;
    }
    for (const auto& in : s.instruments) {
        if (!in) continue;
        for (const auto& out : in->outputs) {
            if (out->midichannel > 15) return false;
        }
    }
    return true;
}

}  // namespace ravlo_fuzz
