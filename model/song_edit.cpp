// Song structure editing. Every list change here is followed by renumbering
// the references into that list, so that a playseq entry keeps naming the
// same block and a section entry the same playing sequence.
#include "model/song_edit.h"

#include <algorithm>
#include <string>

#include "model/refusal.h"
#include "model/song_limits.h"
#include "util/null_arg.h"

namespace ravlo {

namespace lim = song_file_limits;

namespace {

// True when a list of `count` entries may take one more of at most `max`;
// otherwise reports that `operation` refused it, `holds` saying what holds
// at most `max`.
bool may_grow(const char* operation, std::size_t count, std::size_t max, const char* holds) {
    if (count < max) return true;
    lim::report_refused(operation, "one more entry", std::string(holds) + " " + std::to_string(max));
    return false;
}

// Bytes of the grids of all blocks of a song.
std::size_t song_grid_bytes(const song& s) {
    std::size_t bytes = 0;
    for (const auto& b : s.blocks)
        if (b) bytes += lim::grid_bytes(b->tracks, b->length, b->commandpages);
    return bytes;
}

// Positions of all playing sequences of a song.
std::size_t song_positions(const song& s) {
    std::size_t positions = 0;
    for (const auto& p : s.playseqs)
        if (p) positions += p->blocknumbers.size();
    return positions;
}

// An insert position clamped into 0..count (count appends).
int clamp_insert(int position, int count) { return std::clamp(position, 0, count); }

// A delete position clamped into 0..count-1; count must be at least 1.
int clamp_delete(int position, int count) { return std::clamp(position, 0, count - 1); }

// Inserts an entry into a number list at the clamped position, repeating
// the entry now there, or the last entry when appending (0 for an empty list).
void insert_repeated(std::vector<int>& list, int position) {
    position = clamp_insert(position, static_cast<int>(list.size()));
    int value = 0;
    if (!list.empty()) value = position < static_cast<int>(list.size()) ? list[position] : list.back();
    list.insert(list.begin() + position, value);
}

// Shifts every reference at or above `position` one up, after an insertion.
void renumber_after_insert(std::vector<int>& refs, int position) {
    for (int& e : refs)
        if (e >= position) e++;
}

// Shifts every reference at or above `position` one down, after a deletion;
// references to the deleted element fall to the one before it (or stay 0).
void renumber_after_delete(std::vector<int>& refs, int position) {
    for (int& e : refs)
        if (e >= position && e > 0) e--;
}

}  // namespace

bool song_insert_block(song* song, int position, int template_block) {
    RAVLO_CHECK_NULL(song, "song", false);
    const int count = song->numblocks();
    if (!may_grow(__func__, song->blocks.size(), lim::max_list_number + 1, "the block list holds at most"))
        return false;
    position = clamp_insert(position, count);
    // The template is numbered as in the list already grown at the position:
    // numbers above the position name the block one below them. A number
    // outside the song falls to the nearest block.
    int source = template_block > position ? template_block - 1 : template_block;
    source = std::clamp(source, 0, count - 1);
    // A song always has a block; should it have none, the new one is shaped
    // like a new song's.
    const block* shape = count == 0 ? nullptr : song->blocks[source].get();
    const int tracks = shape ? shape->tracks : 4, lines = shape ? shape->length : 64;
    const int pages = shape ? shape->commandpages : 1;
    const std::size_t grids = song_grid_bytes(*song) + lim::grid_bytes(tracks, lines, pages);
    if (grids > lim::max_grid_bytes) {
        lim::report_refused(__func__, "a block of " + std::to_string(lim::grid_bytes(tracks, lines, pages)) + " bytes",
                            "the song's blocks would take " + std::to_string(grids) + " bytes, more than " +
                                std::to_string(lim::max_grid_bytes));
        return false;
    }
    block* made = block_new(tracks, lines, pages);
    song->blocks.emplace(song->blocks.begin() + position, made);
    for (auto& p : song->playseqs) renumber_after_insert(p->blocknumbers, position);
    return true;
}

bool song_delete_block(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    const int count = song->numblocks();
    if (count <= 1) return false;
    position = clamp_delete(position, count);
    song->blocks.erase(song->blocks.begin() + position);
    for (auto& p : song->playseqs) renumber_after_delete(p->blocknumbers, position);
    return true;
}

bool song_insert_playseq(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (!may_grow(__func__, song->playseqs.size(), lim::max_list_number + 1, "the playing sequence list holds at most"))
        return false;
    if (!may_grow(__func__, song_positions(*song), lim::max_positions, "the song's playing sequences hold at most"))
        return false;
    position = clamp_insert(position, song->numplayseqs());
    song->playseqs.emplace(song->playseqs.begin() + position, playseq_new());
    renumber_after_insert(song->sections, position);
    return true;
}

bool song_delete_playseq(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    const int count = song->numplayseqs();
    if (count <= 1) return false;
    position = clamp_delete(position, count);
    song->playseqs.erase(song->playseqs.begin() + position);
    renumber_after_delete(song->sections, position);
    return true;
}

bool song_insert_section(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (!may_grow(__func__, song->sections.size(), lim::max_position_number + 1, "the section list holds at most"))
        return false;
    insert_repeated(song->sections, position);
    return true;
}

bool song_delete_section(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    const int count = song->numsections();
    if (count <= 1) return false;
    song->sections.erase(song->sections.begin() + clamp_delete(position, count));
    return true;
}

bool song_insert_message(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (!may_grow(__func__, song->messages.size(), lim::max_list_number + 1, "the message list holds at most"))
        return false;
    position = clamp_insert(position, song->nummessages());
    song->messages.emplace(song->messages.begin() + position, std::make_unique<message>());
    return true;
}

bool song_delete_message(song* song, int position) {
    RAVLO_CHECK_NULL(song, "song", false);
    const int count = song->nummessages();
    if (count == 0) return false;
    song->messages.erase(song->messages.begin() + clamp_delete(position, count));
    return true;
}

bool song_set_section(song* song, int position, int playseq_number) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (playseq_number < 0 || playseq_number >= song->numplayseqs()) return false;
    // A position outside the list would write past it: ignore it too.
    if (position < 0 || position >= song->numsections()) return false;
    song->sections[position] = playseq_number;
    return true;
}

int song_check_maxtracks(song* song) {
    RAVLO_CHECK_NULL(song, "song", 0);
    int widest = 0;
    for (const auto& b : song->blocks) widest = std::max(widest, b->tracks);
    const int old = song->maxtracks();
    if (widest == old) return 0;
    if (widest > old) {
        for (int i = old; i < widest; i++) {
            // Nine characters at most, as in a new song: "Track 1000" is cut to "Track 100".
            std::string name = "Track " + std::to_string(i + 1);
            if (name.size() > 9) name.resize(9);
            song->tracks.emplace_back(track_new(name.c_str()));
        }
    } else {
        song->tracks.resize(static_cast<std::size_t>(widest));
    }
    return 1;
}

bool song_check_instrument(song* song, int number, std::uint16_t midiinterface) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (number < 0) return false;  // no slot has a negative number
    if (number > lim::max_list_number) {
        lim::report_refused(__func__, "instrument " + std::to_string(number),
                            "the instrument list holds at most " + std::to_string(lim::max_list_number + 1));
        return false;
    }
    // A new instrument whose first output goes to the given interface.
    auto fresh = [midiinterface] {
        std::unique_ptr<instrument> i(instrument_new());
        i->outputs[0]->midiinterface = midiinterface;
        return i;
    };
    if (number < song->numinstruments()) {
        if (!song->instruments[number]) song->instruments[number] = fresh();
        return true;
    }
    while (song->numinstruments() <= number) song->instruments.push_back(fresh());
    return true;
}

bool playseq_insert(playseq* playseq, int position) {
    RAVLO_CHECK_NULL(playseq, "playseq", false);
    if (!may_grow(__func__, playseq->blocknumbers.size(), lim::max_position_number + 1, "a playing sequence holds at most"))
        return false;
    insert_repeated(playseq->blocknumbers, position);
    return true;
}

bool playseq_delete(playseq* playseq, int position) {
    RAVLO_CHECK_NULL(playseq, "playseq", false);
    const int count = playseq->length();
    if (count <= 1) return false;
    // Positions from the last one on, and negative ones, remove the last entry.
    if (position < 0 || position >= count - 1) position = count - 1;
    playseq->blocknumbers.erase(playseq->blocknumbers.begin() + position);
    return true;
}

bool playseq_set(playseq* playseq, int position, int block_number) {
    RAVLO_CHECK_NULL(playseq, "playseq", false);
    // A position outside the sequence would write past it: ignore it.
    if (position < 0 || position >= playseq->length()) return false;
    playseq->blocknumbers[position] = block_number;
    return true;
}

}  // namespace ravlo
