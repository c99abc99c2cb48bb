// Constructors, destructors and cell and value setters of the song records.
#include "model/song.h"

#include <cstdio>

#include "util/null_arg.h"

namespace ravlo {

song* song_new() {
    auto* s = new struct song();
    s->name = "Untitled";
    s->tempo = 130;
    s->ticksperline = 6;
    // Section 0 names playseq 0, whose one position plays block 0, so these three lists must be
    // filled together for the numbers to refer to existing records.
    s->sections.push_back(0);
    s->playseqs.emplace_back(playseq_new());
    s->blocks.emplace_back(block_new(4, 64, 1));
    // One track record for each of the block's 4 columns, since the song keeps as many as its
    // widest block has tracks.
    for (int i = 0; i < 4; i++) {
        char name[10];
        std::snprintf(name, sizeof name, "Track %d", i + 1);
        s->tracks.emplace_back(track_new(name));
    }
    s->mastervolume = 127;
    return s;
}

block* block_new(int tracks, int length, int commandpages) {
    auto* b = new struct block();
    b->tracks = tracks;
    b->length = length;
    b->commandpages = commandpages;
    // Widened before multiplying so that the product is not computed in int. Nothing is
    // range-tested here, and a negative dimension would turn into a huge size. A block of 4 by 64
    // has 256 cells, so 512 note bytes.
    const std::size_t cells = static_cast<std::size_t>(tracks) * static_cast<std::size_t>(length);
    b->notes.assign(2 * cells, 0);
    b->commands.assign(2 * cells * static_cast<std::size_t>(commandpages), 0);
    return b;
}

playseq* playseq_new() {
    auto* p = new struct playseq();
    p->blocknumbers.push_back(0);
    return p;
}

instrument* instrument_new() {
    auto* i = new struct instrument();
    i->name = "Unnamed";
    auto output = std::make_unique<instrument_output>();
    output->defaultvelocity = 127;
    i->outputs.push_back(std::move(output));
    return i;
}

track* track_new(const char* name) {
    auto* t = new struct track();
    // A null name leaves the field absent, which differs from an empty text.
    if (name != nullptr) t->name = name;
    t->volume = 127;
    return t;
}

void song_free(song* song) {
    RAVLO_CHECK_NULL(song, "song");
    delete song;
}

// A block still held by a song's list must be released from its unique_ptr first, or it would be
// deleted twice.
void block_free(block* block) {
    RAVLO_CHECK_NULL(block, "block");
    delete block;
}

void playseq_free(playseq* playseq) {
    RAVLO_CHECK_NULL(playseq, "playseq");
    delete playseq;
}

void instrument_free(instrument* instrument) {
    RAVLO_CHECK_NULL(instrument, "instrument");
    delete instrument;
}

void block_set_note(block* block, int line, int track, std::uint8_t octave, std::uint8_t note,
                    std::uint8_t instrument) {
    RAVLO_CHECK_NULL(block, "block");
    std::uint8_t* cell = block->note_cell(line, track);
    // Tested before the octave is added: note 0 in octave 3 would otherwise be stored as 36, which
    // is B-3.
    if (note == 0) {
        cell[0] = 0;
        cell[1] = 0;
    } else {
        cell[0] = static_cast<std::uint8_t>(note + 12 * octave);
        cell[1] = instrument;
    }
}

void block_set_command_full(block* block, int line, int track, int commandpage,
                            std::uint8_t command, std::uint8_t value) {
    RAVLO_CHECK_NULL(block, "block");
    std::uint8_t* cell = block->command_cell(line, track, commandpage);
    cell[0] = command;
    cell[1] = value;
}

// The value is stored as given, zero and negative ones included.
void song_set_tpl(song* song, int value) {
    RAVLO_CHECK_NULL(song, "song");
    song->ticksperline = value;
}

void song_set_tempo(song* song, int value) {
    RAVLO_CHECK_NULL(song, "song");
    song->tempo = value;
}

}  // namespace ravlo
