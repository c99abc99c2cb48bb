// A program with records of its own named like the engine's: a playlist of
// `song`s, each with its `track`s, in the global namespace. It includes every
// installed header, so it compiles only while the engine keeps its names in
// namespace ravlo, and it is built as C++17, the level the headers state.
//
// It then fills an editor hook table the C++17 way; runs the cell examples
// that the headers give, on a block of 8 tracks by 64 lines, and checks each
// result byte; saves the block in a song and loads it back; and fills its
// own records from a loaded song.
//
//   own_names SONG SCRATCH_FILE
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <ravlo/ravlo.h>

struct track {
    std::string title;
    bool audible = true;
};

struct song {
    std::string title;
    std::vector<track> tracks;
};

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        failures++;
    }
}

// The two bytes of a cell as one number, first byte high: {41, 1} is 0x2901.
int bytes(const std::uint8_t* cell) { return cell[0] << 8 | cell[1]; }

// The examples of <ravlo/song.h> and <ravlo/block_edit.h>.
void cell_examples(ravlo::block* b) {
    ravlo::block_set_note(b, 16, 2, 3, 5, 1);
    expect(bytes(b->note_cell(16, 2)) == 0x2901, "octave 3, note 5 (E) stores note 41 with instrument 1");
    ravlo::block_set_note(b, 16, 2, 0, 0, 0);
    expect(bytes(b->note_cell(16, 2)) == 0, "note 0 empties the cell");
    ravlo::block_set_note(b, 17, 2, 2, 0, 5);
    expect(bytes(b->note_cell(17, 2)) == 0, "note 0 clears the instrument byte whatever the octave");
    ravlo::block_set_note(b, 18, 2, 0, 1, 2);
    expect(bytes(b->note_cell(18, 2)) == 0x0102, "octave 0, C is note byte 1");
    ravlo::block_set_note(b, 18, 2, 0, 0, 0);

    ravlo::block_set_command_full(b, 0, 1, 0, 0x0C, 0x40);
    expect(bytes(b->command_cell(0, 1, 0)) == 0x0C40, "command 0C value 40 at line 0, track 1, page 0");
    expect(bytes(b->command_cell(1, 0, 0)) == 0, "the command went to (line 0, track 1), not (line 1, track 0)");

    ravlo::block_set_note(b, 10, 2, 4, 1, 1);
    ravlo::block_set_instrument(b, 10, 2, 4);
    expect(bytes(b->note_cell(10, 2)) == (49 << 8 | 4), "instrument 4 at line 10, track 2, its note kept");
    expect(ravlo::block_get_instrument(b, 2, 10) == 0, "nothing at line 2, track 10");
    ravlo::block_set_command(b, 10, 2, 0, 3, 0xF);
    expect(bytes(b->command_cell(10, 2, 0)) == 0x000F, "digit position 3 is the value's low digit");

    ravlo::block_ptr part(ravlo::block_copy(b, 0, 8, 3, 15));
    expect(part && part->tracks == 4 && part->length == 8, "the copy of tracks 0..3 by lines 8..15 is 4 by 8");
    expect(part && ravlo::block_get_instrument(part.get(), 2, 2) == 4, "line 10, track 2 is the copy's line 2, track 2");
    ravlo::block_paste(b, part.get(), 4, 32);
    expect(ravlo::block_get_instrument(b, 34, 6) == 4, "pasted at track 4, line 32: the cell lands at line 34, track 6");
    ravlo::block_clear(b, 0, 8, 3, 15);
    expect(ravlo::block_get_instrument(b, 10, 2) == 0 && bytes(b->command_cell(10, 2, 0)) == 0,
           "clearing tracks 0..3 of lines 8..15 empties line 10, track 2");
    expect(ravlo::block_get_instrument(b, 34, 6) == 4, "the pasted cell outside the cleared area stays");
}

// The examples of <ravlo/transform.h>: notes of cell byte 2 (slot 1) and of
// cell byte 1 (slot 0) side by side.
void transform_examples(ravlo::block* b) {
    ravlo::block_set_note(b, 40, 0, 4, 1, 2);  // C of octave 4: note byte 49
    ravlo::block_set_note(b, 40, 1, 4, 1, 1);
    ravlo::block_transpose(b, 1, 12, 0, 0, 3, 63);
    expect(b->note_cell(40, 0)[0] == 61, "transposing slot 1 moves the notes of cell byte 2");
    expect(b->note_cell(40, 1)[0] == 49, "transposing slot 1 leaves the notes of cell byte 1");
    ravlo::block_changeinstrument(b, 2, 5, 0, 0, 0, 3, 63);
    expect(bytes(b->note_cell(40, 0)) == (61 << 8 | 5), "cell byte 2 becomes 5");
    expect(bytes(b->note_cell(40, 1)) == (49 << 8 | 1), "cell byte 1 stays");
}

// An owner's record and hook table as <ravlo/editor_hooks.h> shows them,
// the table filled member by member, as C++17 has no designated initialisers.
struct my_editor : ravlo::editor {
    int line = -1;
};

void hook_example() {
    ravlo::editor_hooks hooks;
    hooks.report_line = [](ravlo::editor* e, int line) { static_cast<my_editor*>(e)->line = line; };
    my_editor ed;
    ed.hooks = &hooks;
    ravlo::editor_report_line(&ed, 5);
    expect(ed.line == 5, "the owner's report_line hook got the line");
    ravlo::editor_report_time(&ed, 3);  // a hook left empty does nothing
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SONG SCRATCH_FILE\n", argv[0]);
        return 2;
    }

    hook_example();

    ravlo::song_ptr edited(ravlo::song_new());
    ravlo::block_ptr grid(ravlo::block_new(8, 64, 2));
    cell_examples(grid.get());
    transform_examples(grid.get());
    edited->blocks[0] = std::move(grid);
    ravlo::song_check_maxtracks(edited.get());
    ravlo::song_check_instrument(edited.get(), 5 - 1, 0);
    expect(edited->numinstruments() == 5 && edited->instruments[4], "instrument byte 5 is slot 4");

    expect(ravlo::song_save(edited.get(), argv[2]), "the edited song saves");
    ravlo::song_ptr reloaded(ravlo::song_load(argv[2]));
    expect(reloaded && reloaded->numblocks() == 1 && reloaded->blocks[0]->notes == edited->blocks[0]->notes &&
               reloaded->blocks[0]->commands == edited->blocks[0]->commands,
           "the edited block loads back cell for cell");

    // The program's own records, filled from the engine's.
    ravlo::song_ptr loaded(ravlo::song_load(argv[1]));
    expect(loaded != nullptr, "the song loads");
    if (loaded) {
        song mine{loaded->name.value_or(""), {}};
        for (const auto& t : loaded->tracks) mine.tracks.push_back(track{t->name.value_or(""), t->mute == 0});
        expect(static_cast<int>(mine.tracks.size()) == loaded->maxtracks(), "one own track per engine track");
        std::printf("%s: %zu tracks\n", mine.title.c_str(), mine.tracks.size());
        for (const track& t : mine.tracks) std::printf("  %s%s\n", t.title.c_str(), t.audible ? "" : " (muted)");
    }

    if (failures) return 1;
    std::printf("own names: all checks passed\n");
    return 0;
}
