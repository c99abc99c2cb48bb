// Checking a whole song against the bounds before it is saved.
#include "model/song_limits.h"

#include <string>

#include "model/refusal.h"
#include "model/song.h"
#include "model/xml_safe_text.h"
#include "util/logging.h"

namespace ravlo {

namespace song_file_limits {

namespace {

// "LIST has COUNT entries, more than MAX" when a list is too long.
std::optional<std::string> too_many(const char* list, std::size_t count, std::size_t max) {
    // A count equal to `max` passes. Lists whose entries are numbered from 0 are therefore checked
    // against their highest number plus 1.
    if (count <= max) return std::nullopt;
    return std::string(list) + " has " + std::to_string(count) + " entries, more than " + std::to_string(max);
}

// "WHAT has a name of N bytes, more than MAX" when a name is too long; `what`
// gives the record's label, made only then (a song has thousands of names).
template <typename Label>
std::optional<std::string> long_name(Label&& what, const text& name) {
    // A null name counts as 0 bytes and so passes.
    const std::size_t bytes = name ? name_bytes(*name) : 0;
    if (bytes <= max_name_bytes) return std::nullopt;
    return std::string(what()) + " has a name of " + std::to_string(bytes) + " bytes, more than " +
           std::to_string(max_name_bytes);
}

// A label of "WHAT N", made when called.
auto numbered(const char* what, std::size_t n) {
    // The pointer is captured, not the text behind it, so `what` must outlive the label. The
    // callers here pass string literals.
    return [what, n] { return std::string(what) + " " + std::to_string(n); };
}

}  // namespace

// The result is meant for comparison with max_name_bytes, not as an exact size: a name of up to a
// third of the bound returns its plain length, even if it would grow when made fit for XML.
std::size_t name_bytes(std::string_view name) {
    // Each byte becomes at most three; only a longer name needs counting.
    return name.size() <= max_name_bytes / 3 ? name.size() : xml_safe_size(name);
}

// song_insert_block at its list bound, for example, yields "song_insert_block(): one more entry
// refused, the block list holds at most ...". The texts are passed as arguments, so a percent sign
// in them is not read as a format.
void report_refused(const char* operation, const std::string& what, const std::string& why) {
    ravlo::log_error("%s(): %s refused, %s", operation, what.c_str(), why.c_str());
}

// Returns a description of the first bound exceeded and logs nothing itself. List lengths come
// first, so the loops below walk lists already known to be within their bounds. Empty slots are
// skipped.
std::optional<std::string> song_beyond(const song& s) {
    const auto lists = {
        too_many("the block list", s.blocks.size(), max_list_number + 1),
        too_many("the playing sequence list", s.playseqs.size(), max_list_number + 1),
        too_many("the instrument list", s.instruments.size(), max_list_number + 1),
        too_many("the message list", s.messages.size(), max_list_number + 1),
        too_many("the section list", s.sections.size(), max_position_number + 1),
        too_many("the track list", s.tracks.size(), max_tracks),
    };
    // All six lists have been measured by now; the order above decides which one is named when
    // several are too long.
    for (const auto& beyond : lists)
        if (beyond) return beyond;
    if (auto n = long_name([] { return "the song"; }, s.name)) return n;

    std::size_t grids = 0;
    for (std::size_t i = 0; i < s.blocks.size(); i++) {
        const block* b = s.blocks[i].get();
        if (b == nullptr) continue;
        const auto what = numbered("block", i);
        // The three upper bounds and the lower bound of 1 are all tested before grid_bytes is
        // called, so the sum is built from dimensions within range.
        if (b->tracks > max_tracks) return what() + " has " + std::to_string(b->tracks) + " tracks, more than " + std::to_string(max_tracks);
        if (b->length > max_lines) return what() + " has " + std::to_string(b->length) + " lines, more than " + std::to_string(max_lines);
        if (b->commandpages > max_commandpages)
            return what() + " has " + std::to_string(b->commandpages) + " command pages, more than " +
                   std::to_string(max_commandpages);
        // Catches negative dimensions as well as zero, with one message for all three.
        if (b->tracks < 1 || b->length < 1 || b->commandpages < 1)
            return what() + " has no tracks, lines or command pages";
        grids += grid_bytes(b->tracks, b->length, b->commandpages);
        if (auto n = long_name(what, b->name)) return n;
    }
    // Blocks that each pass may still be too much together. song_insert_block adds up the same
    // grid_bytes before it lets a block in.
    if (grids > max_grid_bytes)
        return "the blocks take " + std::to_string(grids) + " bytes of grids, more than " +
               std::to_string(max_grid_bytes);

    std::size_t positions = 0;
    for (std::size_t i = 0; i < s.playseqs.size(); i++) {
        const playseq* p = s.playseqs[i].get();
        if (p == nullptr) continue;
        const auto what = numbered("playing sequence", i);
        // The bound for one sequence; the sum over all sequences is checked after the loop.
        if (p->blocknumbers.size() > max_position_number + 1)
            return too_many(what().c_str(), p->blocknumbers.size(), max_position_number + 1);
        positions += p->blocknumbers.size();
        if (auto n = long_name(what, p->name)) return n;
    }
    // The cast makes the comparison unsigned on both sides. A total equal to the bound passes.
    if (positions > static_cast<std::size_t>(max_positions))
        return "the playing sequences hold " + std::to_string(positions) + " positions, more than " +
               std::to_string(max_positions);

    for (std::size_t i = 0; i < s.instruments.size(); i++) {
        const instrument* in = s.instruments[i].get();
        if (in == nullptr) continue;
        const auto what = numbered("instrument", i);
        if (auto n = long_name(what, in->name)) return n;
        // The count is checked before the outputs are walked, so an overlong list is refused
        // without looking at its names.
        if (in->outputs.size() > max_outputs) return too_many(what().c_str(), in->outputs.size(), max_outputs);
        for (std::size_t o = 0; o < in->outputs.size(); o++) {
            // Captures by reference, which works because long_name calls the label at once, within
            // this pass of the loop. It gives, for example, "instrument 2 output 0's interface".
            const auto output = [&] { return what() + " output " + std::to_string(o) + "'s interface"; };
            if (auto n = long_name(output, in->outputs[o]->midiinterfacename)) return n;
        }
    }
    // Only names are left to check for tracks, as their count was covered with the other lists.
    for (std::size_t i = 0; i < s.tracks.size(); i++)
        if (s.tracks[i])
            if (auto n = long_name(numbered("track", i), s.tracks[i]->name)) return n;
    for (std::size_t i = 0; i < s.messages.size(); i++) {
        const message* m = s.messages[i].get();
        if (m == nullptr) continue;
        const auto what = numbered("message", i);
        // The size of the stored data in bytes, not of any written form of it.
        if (m->data.size() > max_message_bytes)
            return what() + " has " + std::to_string(m->data.size()) + " bytes, more than " +
                   std::to_string(max_message_bytes);
        if (auto n = long_name(what, m->name)) return n;
    }
    // No value means that the song is within all the bounds checked above.
    return std::nullopt;
}

}  // namespace song_file_limits

}  // namespace ravlo
