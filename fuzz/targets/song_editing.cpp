// Fuzz target: a song built by a random program of editing operations, with
// names of any bytes, saves and loads back equal.
//
// The program starts from song_new and runs operations read from the input:
// block, list and section edits with sizes from small to past the bounds,
// cells, names given any bytes (through block_set_name and by writing the
// fields directly, as a program holding the records may), volumes of any
// value and message bytes. Then:
// - an edit past a bound changes nothing (the block keeps its shape);
// - the song lies within the bounds, so song_save must succeed;
// - what it wrote loads back equal to the song, apart from what the file
//   cannot hold (song_compare.h), every name with what XML 1.0 cannot hold
//   as U+FFFD and the volumes held to 0..127;
// - saving the reloaded song gives the very same bytes.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/block_edit.h"
#include "model/song_edit.h"
#include "model/song_file.h"
#include "model/xml_safe_text.h"
#include "support/byte_reader.h"
#include "support/check.h"
#include "support/memory_file.h"
#include "tests/support/song_compare.h"
#include "targets/targets.h"

using namespace ravlo;

namespace {

namespace lim = song_file_limits;

// Sizes an editor may ask for: ordinary ones, the bounds and just past them.
const int line_counts[] = {0, 1, 2, 16, 63, 64, 65, 300, lim::max_lines, lim::max_lines + 1, INT_MAX, -1};
const int track_counts[] = {0, 1, 2, 4, 5, 31, 64, lim::max_tracks, lim::max_tracks + 1, INT_MAX, -1};
const int page_counts[] = {0, 1, 2, 3, 8, lim::max_commandpages, lim::max_commandpages + 1, INT_MAX};
// Instrument numbers: up to a few hundred, and past the list bound (the list
// right at its bound, 4096 records to save, load and compare, would slow
// every run that asks for it; the bound tests cover it).
const int list_numbers[] = {0, 1, 2, 5, 60, 255, lim::max_list_number + 1, INT_MAX, -1};

// Grids of a song above this are legal, but too slow to fill, save, load and
// compare on every run.
constexpr std::size_t largest_fuzzed_grids = std::size_t{256} << 10;

// Bytes of the grids of all blocks of the song.
std::size_t song_grids(const song& s) {
    std::size_t bytes = 0;
    for (const auto& b : s.blocks) bytes += lim::grid_bytes(b->tracks, b->length, b->commandpages);
    return bytes;
}

// Names past the bound are tried once per run: measuring a megabyte name is
// slow enough to dominate a run that tries it often.
bool long_name_tried = false;

// The name one byte past the bound, built once for the whole process.
const std::string& long_name() {
    static const std::string name(lim::max_name_bytes + 1, 'n');
    return name;
}

template <std::size_t N>
int pick(ravlo_fuzz::byte_reader& in, const int (&values)[N]) {
    return values[in.u8() % N];
}

// A name of up to 63 bytes, any bytes at all.
std::string any_name(ravlo_fuzz::byte_reader& in) {
    std::size_t length = in.u8() % 64;
    const uint8_t* bytes = in.bytes(length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// A position in a list of `count` entries, sometimes just outside it.
int position(ravlo_fuzz::byte_reader& in, int count) { return static_cast<int>(in.u8() % (count + 2)) - 1; }

// The block an operation works on.
block& some_block(ravlo_fuzz::byte_reader& in, song& s) { return *s.blocks[in.u8() % s.blocks.size()]; }

// Changes one dimension of a block through its editing operation; a size
// past the bounds must leave the block as it was and say it refused.
void resize(const song& s, block& b, int tracks, int lines, int pages, bool (*edit)(block*, int), int value) {
    const bool fits = lim::block_fits(tracks, lines, pages);
    if (fits && song_grids(s) - lim::grid_bytes(b.tracks, b.length, b.commandpages) +
                        lim::grid_bytes(tracks, lines, pages) >
                    largest_fuzzed_grids)
        return;
    const int old_tracks = b.tracks, old_lines = b.length, old_pages = b.commandpages;
    const bool done = edit(&b, value);
    ravlo_fuzz::check(done == fits, done ? "an edit past the bounds said it was done" : "a fitting edit was refused");
    if (!fits)
        ravlo_fuzz::check(b.tracks == old_tracks && b.length == old_lines && b.commandpages == old_pages,
                          "an edit past the bounds changed the block");
}

// Runs one editing operation read from the input.
void edit(ravlo_fuzz::byte_reader& in, song& s) {
    switch (in.u8() % 20) {
        case 0: {
            block& b = some_block(in, s);
            const int lines = pick(in, line_counts);
            resize(s, b, b.tracks, lines, b.commandpages, block_set_length, lines);
            break;
        }
        case 1: {
            block& b = some_block(in, s);
            const int tracks = pick(in, track_counts);
            resize(s, b, tracks, b.length, b.commandpages, block_set_tracks, tracks);
            song_check_maxtracks(&s);
            break;
        }
        case 2: {
            block& b = some_block(in, s);
            const int pages = pick(in, page_counts);
            resize(s, b, b.tracks, b.length, pages, block_set_commandpages, pages);
            break;
        }
        case 3: block_set_name(&some_block(in, s), any_name(in).c_str()); break;
        case 4: some_block(in, s).name = any_name(in); break;
        case 5: s.name = any_name(in); break;
        case 6: {
            if (s.tracks.empty()) break;
            s.tracks[in.u8() % s.tracks.size()]->name = any_name(in);
            break;
        }
        case 7: {
            if (s.tracks.empty()) break;
            track& t = *s.tracks[in.u8() % s.tracks.size()];
            t.volume = static_cast<int>(in.u32());
            t.mute = in.u8() & 1;
            t.solo = in.u8() & 1;
            break;
        }
        case 8: s.mastervolume = static_cast<int>(in.u32()); break;
        case 9: {
            const int number = pick(in, list_numbers);
            const auto before = s.instruments.size();
            song_check_instrument(&s, number, 0);
            if (number > lim::max_list_number || number < 0)
                ravlo_fuzz::check(s.instruments.size() == before, "an instrument past the bound was made");
            break;
        }
        case 10: {
            if (s.instruments.empty() || !s.instruments.back()) break;
            instrument& i = *s.instruments.back();
            i.name = any_name(in);
            if (!i.outputs.empty()) i.outputs[in.u8() % i.outputs.size()]->midiinterfacename = any_name(in);
            break;
        }
        case 11: {
            const int template_block = position(in, s.numblocks());
            // The new block is shaped like one of the song's: at most the largest.
            std::size_t largest = 0;
            for (const auto& b : s.blocks) largest = std::max(largest, lim::grid_bytes(b->tracks, b->length, b->commandpages));
            if (song_grids(s) + largest > largest_fuzzed_grids) break;
            song_insert_block(&s, position(in, s.numblocks()), template_block);
            song_check_maxtracks(&s);
            break;
        }
        case 12: song_delete_block(&s, position(in, s.numblocks())); break;
        case 13:
            if (in.u8() & 1)
                song_insert_playseq(&s, position(in, s.numplayseqs()));
            else
                song_delete_playseq(&s, position(in, s.numplayseqs()));
            break;
        case 14: {
            const uint8_t what = in.u8() % 3;
            if (what == 0) song_insert_section(&s, position(in, s.numsections()));
            if (what == 1) song_delete_section(&s, position(in, s.numsections()));
            // The caller passes a position in the list; an unknown playseq is ignored.
            if (what == 2) song_set_section(&s, in.u8() % s.numsections(), position(in, s.numplayseqs()));
            break;
        }
        case 15: {
            playseq& p = *s.playseqs[in.u8() % s.playseqs.size()];
            const uint8_t what = in.u8() % 4;
            if (what == 0) playseq_insert(&p, position(in, p.length()));
            if (what == 1) playseq_delete(&p, position(in, p.length()));
            // The caller passes a block of the song.
            if (what == 2) playseq_set(&p, position(in, p.length()), in.u8() % s.numblocks());
            if (what == 3) p.name = any_name(in);
            break;
        }
        case 16: {
            const uint8_t what = in.u8() % 3;
            if (what == 0) song_insert_message(&s, position(in, s.nummessages()));
            if (what == 1) song_delete_message(&s, position(in, s.nummessages()));
            if (what == 2 && !s.messages.empty() && s.messages.back()) {
                message& m = *s.messages.back();
                m.name = any_name(in);
                std::size_t length = in.u8();
                const uint8_t* bytes = in.bytes(length);
                message_set_length(&m, static_cast<std::uint32_t>(length));
                std::copy(bytes, bytes + length, m.data.begin());
                m.autosend = in.u8() & 1;
            }
            break;
        }
        case 17: {
            block& b = some_block(in, s);
            const int line = in.u16() % b.length, track = in.u8() % b.tracks;
            block_set_note(&b, line, track, in.u8() % 10, in.u8() % 13, in.u8());
            break;
        }
        case 18: {
            block& b = some_block(in, s);
            const int line = in.u16() % b.length, track = in.u8() % b.tracks, page = in.u8() % b.commandpages;
            block_set_command_full(&b, line, track, page, in.u8(), in.u8());
            break;
        }
        case 19: {
            // A name past the bound: refused, the old name kept.
            block& b = some_block(in, s);
            if (long_name_tried) break;
            long_name_tried = true;
            const text before = b.name;
            block_set_name(&b, long_name().c_str());
            ravlo_fuzz::check(b.name == before, "a name past the bound was set");
            break;
        }
    }
}

// The song as its file holds it: every name as XML 1.0 can hold it and the
// volumes in their range.
void as_the_file_holds_it(song& s) {
    const auto safe = [](text& name) {
        if (name && !xml_text_is_safe(*name)) name = xml_safe_text(*name);
    };
    safe(s.name);
    s.mastervolume = lim::clamp_volume(s.mastervolume);
    for (auto& b : s.blocks) safe(b->name);
    for (auto& p : s.playseqs) safe(p->name);
    for (auto& t : s.tracks) {
        safe(t->name);
        t->volume = lim::clamp_volume(t->volume);
    }
    for (auto& i : s.instruments) {
        if (!i) continue;
        safe(i->name);
        for (auto& o : i->outputs) safe(o->midiinterfacename);
    }
    for (auto& m : s.messages)
        if (m) safe(m->name);
}

}  // namespace

int fuzz_song_editing(const uint8_t* data, size_t size) {
    ravlo_fuzz::byte_reader in(data, size);
    long_name_tried = false;
    song_ptr s(song_new());
    for (int step = 0; step < 400 && !in.empty(); step++) edit(in, *s);
    song_check_maxtracks(s.get());

    static ravlo_fuzz::memory_file saved;
    ravlo_fuzz::check(song_save(s.get(), saved.path()), "an edited song within the bounds was not saved");
    const std::string first = saved.content();

    song_ptr reloaded(song_load(saved.path()));
    ravlo_fuzz::check(reloaded != nullptr, "a saved song does not load again");
    as_the_file_holds_it(*s);
    const std::string difference = ravlo_test::song_difference(*s, *reloaded, ravlo_test::song_match::reloaded);
    ravlo_fuzz::check(difference.empty(), "saved song read back differently: " + difference);

    song_save(reloaded.get(), saved.path());
    ravlo_fuzz::check(saved.content() == first, "saving the reloaded song gives other bytes");
    return 0;
}
