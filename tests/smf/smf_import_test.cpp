// Imports audited against their files, exports read back by the engine and
// by independent readers, and round trips through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "model/song.h"
#include "model/song_file.h"
#include "midi/midi.h"
#include "player/player.h"
#include "smf/smf_import.h"
#include "smf/smf_writer.h"
#include "smf/smf.h"
#include "tests/smf/smf_files.h"
#include "tests/support/test_files.h"

using namespace smf_test;
using namespace ravlo;

namespace {

// The audit of importing the file at `path`.
smf_audit import_file(const std::string& path, const smf_import_options& options = {}) {
    // A file that does not load, or a song that does not import, is recorded as a failure here,
    // and the caller still gets an audit to go on with. The song itself is dropped on return; only
    // the audit outlives it.
    std::string error;
    auto file = smf_load(path.c_str(), error);
    EXPECT_TRUE(file) << error;
    smf_audit audit;
    if (!file) return audit;
    song_ptr s(song_import_smf(*file, options, audit, error));
    EXPECT_TRUE(s) << error;
    return audit;
}

std::string save(const ravlo_test::temp_dir& dir, const std::string& name, const bytes& b) {
    ravlo_test::write_file(dir.file(name), std::string(b.begin(), b.end()));
    return dir.file(name);
}

// Fixtures written byte by byte: each imports exact.
struct fixture {
    const char* name;
    // A division with bit 15 set is an SMPTE one. Its high byte is the frame rate as a negative
    // number and its low byte the ticks per frame: 0xE728 is 25 frames of 40 ticks, 1000 ticks a
    // second.
    int format, division;
    // Track bodies without an end of track, since file() appends it.
    std::vector<bytes> tracks;
    bool exact = true;  // false: a note shorter than a tick, which lasts one
};

// The delta-times put the edges where they matter. In the short-note fixture, key 62 lasts 5 of
// 480 ticks, while a song tick of 1/24 quarter note is 20. Its other note ends 0x81 0x95 0x7B =
// 19195 ticks later, at 19200, which is 40 quarter notes. In the tempo fixture 0x83 0x00 is 384
// ticks, four quarter notes of 96, so the changes fall at 0, 384 and 768. The SMPTE note lasts 500
// ticks, half a second.
std::vector<fixture> own_fixtures() {
    return {
        {"format 0, running status, chord", 0, 24,
         {{0x00, 0x90, 60, 100, 0x00, 64, 90, 0x00, 67, 80, 0x18, 60, 0, 0x00, 64, 0, 0x00, 67, 0}}},
        {"overlapping notes of one key", 0, 24,
         {{0x00, 0x90, 60, 100, 0x06, 0x90, 60, 70, 0x06, 0x80, 60, 0, 0x30, 0x80, 60, 0}}},
        {"a note shorter than a tick and one over several blocks", 0, 480,
         {{0x00, 0x90, 50, 64, 0x00, 0x90, 62, 100, 0x05, 0x80, 62, 0, 0x81, 0x95, 0x7B, 0x80, 50, 0}}, false},
        {"several tempo changes, time signature change", 1, 96,
         {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0x83, 0x00, 0xFF, 0x51, 0x03,
           0x09, 0x27, 0xC0, 0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8, 0x83, 0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80},
          {0x00, 0x90, 60, 100, 0x8C, 0x00, 0x80, 60, 0}}},
        {"drums, pitch bends, controllers, program, pressure, SysEx", 1, 24,
         {{0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
          {0x00, 0xC0, 5, 0x00, 0xB0, 7, 100, 0x00, 0xE0, 0x00, 0x50, 0x00, 0x90, 60, 100, 0x06, 0xE0, 0x00, 0x40,
           0x00, 0xD0, 33, 0x06, 0x80, 60, 0, 0x00, 0xF0, 0x03, 0x43, 0x10, 0xF7},
          {0x00, 0x99, 36, 120, 0x02, 0x89, 36, 0, 0x04, 0x99, 38, 110, 0x02, 0x89, 38, 0}}},
        {"SMPTE division", 0, 0xE728,
         {{0x00, 0x90, 60, 100, 0x83, 0x74 /* 500 */, 0x80, 60, 0}}},
    };
}

// Every event of a file as a synthesiser hears it, as (tick, bytes), in a
// fixed order within each tick: note-offs (a note-on of velocity 0 is one)
// of keys that sound, without their velocity, and every other event but
// track names and ends.
std::vector<std::pair<std::uint64_t, bytes>> heard_events(const std::string& path) {
    std::string error;
    auto f = smf_load(path.c_str(), error);
    EXPECT_TRUE(f) << error;
    std::vector<std::pair<std::uint64_t, bytes>> out;
    if (!f) return out;
    for (const auto& t : f->tracks) {
        // Counted afresh for each track, so a note-off only ends a note of its own track. Keys are
        // below 128, so every channel and key pair gets its own number.
        std::map<int, int> sounding;  // channel * 128 + key: notes holding it
        for (const auto& e : t.events) {
            if (e.meta(SMF_META_TRACK_NAME)) continue;
            bytes b{e.status, e.type, e.data1, e.data2};
            if (e.kind() == 0x80 || (e.kind() == 0x90 && e.data2 == 0)) {
                // A note-off with no note held is dropped, because it changes nothing that is
                // heard. The count, rather than a flag, keeps both note-offs of two overlapping
                // notes of one key.
                int& n = sounding[e.channel() * 128 + e.data1];
                if (n == 0) continue;
                n--;
                // Both spellings of a note-off become the same bytes, so files that differ only in
                // that spelling or in release velocity compare equal.
                b = {static_cast<std::uint8_t>(0x80 | e.channel()), 0, e.data1, 0};
            } else if (e.kind() == 0x90) {
                sounding[e.channel() * 128 + e.data1]++;
            }
            // The payload of meta events and system exclusive messages is part of the comparison,
            // so a changed tempo or message shows up as a difference.
            b.insert(b.end(), f->data(e), f->data(e) + e.length);
            out.push_back({e.tick, b});
        }
    }
    // Sorts by tick and then by bytes, which removes the order of tracks and of events within a
    // tick. It must come after the loop above, since the counting of held notes relies on file
    // order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each fixture is first shown to be valid to other readers, so a failed import cannot be blamed on
// the fixture.
TEST(SmfImport, OwnFixturesImportExact) {
    ravlo_test::temp_dir dir;
    int i = 0;
    for (const auto& f : own_fixtures()) {
        const std::string path = save(dir, "f" + std::to_string(i++) + ".mid", file(f.format, f.division, f.tracks));
        // The fixtures are valid files for other readers too.
        EXPECT_EQ(independent_readers_fault(path, (f.division & 0x8000) != 0), "") << f.name;
        const smf_audit a = import_file(path);
        EXPECT_TRUE(a.within_grid()) << f.name << ": " << a.summary();
        // Checked in both directions: a fixture with exact set to false must not claim to be
        // exact, though it must still be within the grid.
        EXPECT_EQ(a.summary().find("; exact") != std::string::npos, f.exact) << f.name << ": " << a.summary();
        EXPECT_GT(a.notes, 0) << f.name;
    }
}

TEST(SmfImport, OverlapsGoToFurtherTracksAndRepeatedBlocksAreStoredOnce) {
    // Two overlapping notes of one key: two tracks; four identical bars of
    // 16 lines each (one note a bar): blocks of 16 lines, one stored.
    bytes t;
    // A bar is 96 ticks at 24 to the quarter note: the note lasts 0x18 = 24, and an empty text
    // event follows 0x48 = 72 later. The text event carries the time on to the next bar line, so
    // the next note can start with a delta-time of 0.
    for (int bar = 0; bar < 4; bar++) t.insert(t.end(), {0x00, 0x90, 60, 100, 0x18, 0x80, 60, 0, 0x48, 0xFF, 0x01, 0x00});
    // This starts at tick 384, the fifth bar. Key 72 is struck at 384 and again at 390, and
    // released at 396 and 402, so both notes sound from 390 to 396.
    t.insert(t.end(), {0x00, 0x90, 72, 100, 0x06, 0x90, 72, 90, 0x06, 0x80, 72, 0, 0x06, 0x80, 72, 0});
    std::string error;
    smf_error e;
    auto f = smf_parse(file(0, 24, {t}), e);
    ASSERT_TRUE(f) << e.what;
    smf_import_options o;
    o.block_lines = 16;
    smf_audit a;
    song_ptr s(song_import_smf(*f, o, a, error));
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->maxtracks(), 2);
    // Five places in the playing order, but only two stored blocks: the repeated bar and the bar
    // with the overlap.
    EXPECT_EQ(s->playseqs[0]->length(), 5);
    EXPECT_EQ(s->numblocks(), 2);
    // A text event that is not kept takes away the word "exact" but does not count as leaving the
    // grid.
    EXPECT_TRUE(a.within_grid()) << a.summary();
    EXPECT_NE(a.summary().find("4 text events not kept"), std::string::npos) << a.summary();
    EXPECT_EQ(a.summary().find("; exact"), std::string::npos);
}

// The note starts at tick 2 of 24 to the quarter note. Moving it to a line two ticks away is 2/24
// = 1/12 quarter note, the figure both the summary and the report must give.
TEST(SmfImport, QuantiseMovesToLinesAndSaysSo) {
    ravlo_test::temp_dir dir;
    const std::string path = save(dir, "q.mid", file(0, 24, {{0x02, 0x90, 60, 100, 0x03, 0x80, 60, 0}}));
    smf_import_options o;
    o.quantise = true;
    const smf_audit a = import_file(path, o);
    EXPECT_FALSE(a.within_grid());
    EXPECT_NE(a.summary().find("1 note moved by up to 1/12 quarter note"), std::string::npos) << a.summary();
    std::string out;
    // With --strict a moved note makes the program end with status 1 and write no song. The report
    // is written all the same, so the user can see why.
    EXPECT_EQ(run("'" + program("ravlo-convert") + "' --quantise --strict --report '" + dir.file("r.txt") + "' '" + path +
                      "' '" + dir.file("q.xml") + "'",
                  out),
              1)
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("q.xml")));
    EXPECT_NE(ravlo_test::read_file(dir.file("r.txt")).find("note channel 1 key 60 at tick 2 (start): moved by 1/12"),
              std::string::npos);
}

// Files made by programs that share no code with this project, so a misreading common to its own
// reader and writer would show here.
TEST(SmfImport, IndependentWritersFilesImportExact) {
    ravlo_test::temp_dir dir;
    const std::string script = std::string(RAVLO_SOURCE_DIR) + "/tests/smf/write_fixtures.py";
    std::string out;
    // ASSERT rather than EXPECT: without the written files the imports below would only fail again
    // with less telling messages.
    ASSERT_EQ(run("/usr/bin/python3 '" + script + "' '" + dir.path() + "'", out), 0) << out;
    ravlo_test::write_file(dir.file("tune.abc"),
                           "X:1\nT:Tune\nM:3/4\nL:1/8\nQ:1/4=100\nK:G\nGAB c2d|[GBd]4 z2|M:2/4\nd2 B2|G4|]\n");
    ASSERT_EQ(run("abc2midi '" + dir.file("tune.abc") + "' -o '" + dir.file("abc.mid") + "'", out), 0) << out;
    for (const char* name : {"mido0.mid", "mido1.mid", "mido480.mid", "abc.mid"}) {
        const smf_audit a = import_file(dir.file(name));
        EXPECT_TRUE(a.within_grid()) << name << ": " << a.summary();
        // mido's files lie on the grid; abc2midi's notes fall a little off it.
        const bool mido = std::string(name).rfind("mido", 0) == 0;
        // The prefix decides which answer is right: mido's files must be exact, and the one from
        // abc2midi must be within the grid without claiming to be exact.
        EXPECT_EQ(a.summary().find("; exact") != std::string::npos, mido) << name << ": " << a.summary();
        EXPECT_GT(a.notes, 0) << name;
    }
}

// The path for each song and format is render, convert to a song, render again. The two MIDI files
// are then compared event by event, so a loss in the export or in the import makes them differ.
TEST(SmfExport, EverySongRendersToValidFilesThatImportToTheSameEvents) {
    ravlo_test::temp_dir dir;
    std::vector<std::string> songs = {std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml"};
    // The order of a directory listing is not fixed, so the number in the file names may belong to
    // another song on another machine. The failure messages therefore name the song.
    for (const auto& e : std::filesystem::directory_iterator(std::string(RAVLO_FIXTURES) + "/songs"))
        if (e.path().extension() == ".xml") songs.push_back(e.path());
    int n = 0;
    for (const auto& song : songs) {
        for (const char* format : {"0", "1"}) {
            // Song number and format are both in the names, so no rendering overwrites another in
            // the shared directory.
            const std::string mid = dir.file("s" + std::to_string(n) + "-" + format + ".mid");
            const std::string xml = dir.file("s" + std::to_string(n) + "-" + format + ".xml");
            const std::string again = dir.file("s" + std::to_string(n) + "-" + format + "-again.mid");
            std::string out;
            if (run("'" + program("ravlo-render") + "' --max-ticks 200000 --smf-format " + format + " '" + song + "' '" + mid + "'",
                    out) != 0)
                continue;  // a song that never ends, or does not load: not for this test
            EXPECT_EQ(independent_readers_fault(mid), "") << song << " format " << format;
            std::string error;
            // Loads the rendering with the project's own reader, apart from the converter, so a
            // refusal is reported with the reader's own error.
            auto f = smf_load(mid.c_str(), error);
            ASSERT_TRUE(f) << error;
            // The reader refuses real-time bytes in a file: a song with sendsync reads too.
            // A line of one tick holds the controller slides of a rendering exactly.
            ASSERT_EQ(run("'" + program("ravlo-convert") + "' --strict --ticks-per-line 1 '" + mid + "' '" + xml + "'", out), 0)
                << song << out;
            EXPECT_NE(out.find("; exact"), std::string::npos) << song << ": " << out;
            ASSERT_EQ(run("'" + program("ravlo-render") + "' --smf-format " + format + " '" + xml + "' '" + again + "'", out), 0)
                << out;
            // Compares what is heard instead of raw bytes, because the import may put notes on
            // other tracks and so change the order of events within a tick.
            EXPECT_EQ(heard_events(again), heard_events(mid)) << song << " format " << format;
            EXPECT_EQ(independent_readers_fault(again), "") << song << " format " << format << " again";
        }
        n++;
    }
    // Needs at least one song besides the example, so a fixtures directory without songs does not
    // pass unnoticed.
    EXPECT_GT(n, 1);
}

// Holds three rules of a format 1 export: tempos stand only in the first track and never repeat
// the value before them, all tracks end at the same tick, and the second track opens with its
// name.
TEST(SmfExport, TempoOnlyWhereItChangesAndTracksByName) {
    ravlo_test::temp_dir dir;
    const std::string mid = dir.file("ex.mid");
    std::string out;
    ASSERT_EQ(run("'" + program("ravlo-render") + "' --smf-format 1 '" + std::string(RAVLO_SOURCE_DIR) +
                      "/examples/example-song.xml' '" + mid + "'",
                  out),
              0)
        << out;
    std::string error;
    auto f = smf_load(mid.c_str(), error);
    ASSERT_TRUE(f) << error;
    ASSERT_GE(f->tracks.size(), 2u);
    // No tempo here is 0, so the first one always differs from this start value.
    std::uint32_t previous = 0;
    int tempos = 0;
    for (const auto& t : f->tracks)
        for (const auto& e : t.events)
            if (e.meta(SMF_META_TEMPO)) {
                const std::uint8_t* p = f->data(e);
                // A tempo is three bytes, highest first, in microseconds per quarter note: 07 A1
                // 20 is 500000, or 120 quarter notes a minute.
                const std::uint32_t us = (std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2];
                EXPECT_NE(us, previous);
                previous = us;
                tempos++;
                // Compares addresses, which works because the loop takes the tracks by reference;
                // a copy would never match.
                EXPECT_EQ(&t, &f->tracks.front());
            }
    EXPECT_GE(tempos, 1);
    const std::uint64_t end = f->tracks.front().end_tick;
    for (const auto& t : f->tracks) EXPECT_EQ(t.end_tick, end);
    EXPECT_TRUE(f->tracks[1].events.front().meta(SMF_META_TRACK_NAME));
}

// The song is built in memory, played into one buffer per track, written as format 1, parsed and
// imported again. The notes must come back on the same lines and tracks.
TEST(SmfExport, AFormatOneExportImportsToTheSameNotesOnTheSameTracks) {
    // Three named tracks, two of them on one channel, into one file track each.
    song_ptr s(song_new());
    // The blocks of the new song are replaced by a single one of 3 tracks and 16 lines, so block 0
    // is all there is to play.
    s->blocks.clear();
    s->blocks.emplace_back(block_new(3, 16, 1));
    for (int i = 0; i < 2; i++) {
        s->instruments.emplace_back(instrument_new());
        s->instruments.back()->outputs.front()->midichannel = static_cast<std::uint8_t>(i);
    }
    const char* names[] = {"Lead", "Bass", "Pad"};
    for (int t = 0; t < 3; t++) *s->tracks[static_cast<std::size_t>(t)]->name = names[t];
    s->tracks.pop_back();
    struct cell { int line, track, note, instrument; } cells[] = {
        {0, 0, 61, 1}, {4, 0, 63, 1}, {8, 0, 65, 1}, {2, 1, 37, 2}, {6, 1, 39, 2}, {1, 2, 61, 1}, {9, 2, 68, 1}};
    for (const auto& c : cells)
        block_set_note(s->blocks[0].get(), c.line, c.track, 0, static_cast<std::uint8_t>(c.note),
                       static_cast<std::uint8_t>(c.instrument));

    midi_interface_ptr conductor(midi_interface_new(MIDI_INTERFACE_BUFFER, "conductor"));
    // The vector owns the interfaces while the one after it holds plain pointers for the player,
    // so it must live until the buffers have been read.
    std::vector<midi_interface_ptr> owned;
    std::vector<midi_interface*> tracks;
    std::vector<smf_track_rendering> renderings;
    for (int t = 0; t < 3; t++) {
        owned.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, "track"));
        tracks.push_back(owned.back().get());
    }
    ASSERT_TRUE(player_render_tracks_within(s.get(), conductor.get(), tracks, 0));
    // Pairs names and buffers by index, so the interfaces must be in the order of the song's
    // tracks.
    for (int t = 0; t < 3; t++) renderings.push_back({names[t], *midi_get_buffer(tracks[static_cast<std::size_t>(t)])});
    std::string error;
    // From here on the name bytes means this result and hides the type of that name. The
    // conductor's tick is passed as the length and 24 as the division.
    auto bytes = smf_write_format1("Song", *midi_get_buffer(conductor.get()), renderings, conductor->tick, 24, error);
    ASSERT_TRUE(bytes) << error;
    smf_error e;
    auto f = smf_parse(*bytes, e);
    ASSERT_TRUE(f) << e.what;
    // The conductor track and the three named ones.
    EXPECT_EQ(f->tracks.size(), 4u);

    smf_audit audit;
    song_ptr back(song_import_smf(*f, {}, audit, error));
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(audit.differences.empty()) << audit.summary();
    ASSERT_EQ(back->maxtracks(), 3);
    EXPECT_EQ(back->name, "Song");
    for (int t = 0; t < 3; t++) EXPECT_EQ(back->tracks[static_cast<std::size_t>(t)]->name, names[t]);
    // Lines of 6 ticks: the 16 lines of the song at 6 ticks per line.
    const block& b = *back->blocks[0];
    int found = 0;
    for (int line = 0; line < b.length; line++)
        for (int t = 0; t < b.tracks; t++) {
            const std::uint8_t* n = b.note_cell(line, t);
            if (n[0] == 0) continue;
            found++;
            // The line, track and key must match, while the instrument number is left out.
            // Together with the count of seven below this proves the sets equal: each note found
            // matches a cell, no two are in the same place, and none is missing.
            const bool expected = std::any_of(std::begin(cells), std::end(cells), [&](const cell& c) {
                return c.line == line && c.track == t && c.note == n[0];
            });
            EXPECT_TRUE(expected) << "note " << int(n[0]) << " on line " << line << " of track " << t;
        }
    EXPECT_EQ(found, 7);
}

// The summaries follow from the bytes. Tempo 03 0D 40 is 200000 microseconds, 300 a minute, so it
// is halved to 150 with a tick twice as long. 07 6B 50 is 486224, about 123.4 a minute. Bend 01 40
// is 0x2001, whose low seven bits are not zero. The controller at tick 3 is in the middle of a
// 6-tick line, 3/24 = 1/8 away from either edge. The long note ends at 0x81 0x48 = 200, which is
// 33 lines and 2 ticks, so it moves by 2/24 = 1/12.
TEST(SmfImport, WhatCannotBeKeptExactlyIsReported) {
    struct row {
        const char* name;
        bytes track;
        // The controller row comes twice with the same bytes and only this value changed, which
        // shows that the loss comes from the line grid and not from the event.
        int ticks_per_line;
        const char* summary;  // the end of the summary line
        bool within_grid;
    } rows[] = {
        {"a tempo above 255: the tick is made longer", {0x00, 0xFF, 0x51, 0x03, 0x03, 0x0D, 0x40, 0x00, 0x90, 60, 100, 0x0C, 0x80, 60, 0}, 6,
         "; 1 tempo above 255 quarter notes a minute scaled (a tick of 1/12 quarter note, 3 ticks per line)", true},
        {"a tempo between two song tempos", {0x00, 0xFF, 0x51, 0x03, 0x07, 0x6B, 0x50, 0x00, 0x90, 60, 100, 0x18, 0x80, 60, 0}, 6,
         "; 1 tempo rounded", false},
        {"a pitch bend finer than 7 bits", {0x00, 0xE0, 0x01, 0x40, 0x00, 0x90, 60, 100, 0x18, 0x80, 60, 0}, 6,
         "; 1 pitch bend rounded", false},
        {"a controller inside a line", {0x00, 0x90, 60, 100, 0x03, 0xB0, 7, 90, 0x15, 0x80, 60, 0}, 6,
         "; 1 controller event moved by up to 1/8 quarter note", false},
        {"the same with lines of one tick", {0x00, 0x90, 60, 100, 0x03, 0xB0, 7, 90, 0x15, 0x80, 60, 0}, 1, "; exact", true},
        {"a long note ending inside a line", {0x00, 0x90, 60, 100, 0x81, 0x48, 0x80, 60, 0}, 6,
         "; 1 note moved by up to 1/12 quarter note", false},
        {"polyphonic aftertouch", {0x00, 0x90, 60, 100, 0x00, 0xA0, 60, 50, 0x18, 0x80, 60, 0}, 6,
         "; 1 polyphonic aftertouch event not kept", false},
        {"an F7 escape", {0x00, 0xF7, 0x02, 0xF8, 0xFA, 0x00, 0x90, 60, 100, 0x18, 0x80, 60, 0}, 6, "; 1 SysEx packet not kept",
         false},
        {"a system exclusive message in two packets", {0x00, 0xF0, 0x02, 0x43, 0x10, 0x06, 0xF7, 0x02, 0x4C, 0xF7, 0x00, 0x90, 60, 1, 0x18, 0x80, 60, 0}, 6,
         "; exact", true},  // joined at the time of its first packet
        {"a note without its note-off, note-offs without their notes", {0x00, 0x80, 50, 0, 0x00, 0x90, 60, 100, 0x18, 0x80, 70, 0}, 6,
         "; exact", true},
    };
    for (const auto& r : rows) {
        smf_error e;
        // With a division of 24 one file tick is one song tick, so the delta-times in the rows can
        // be read directly as song ticks.
        auto f = smf_parse(file(0, 24, {r.track}), e);
        ASSERT_TRUE(f) << r.name << ": " << e.what;
        smf_import_options o;
        o.ticks_per_line = r.ticks_per_line;
        smf_audit a;
        std::string error;
        song_ptr s(song_import_smf(*f, o, a, error));
        ASSERT_TRUE(s) << r.name << ": " << error;
        const std::string summary = a.summary();
        const std::string end = r.summary;
        // Only the end is compared, so the counts at the front of the summary need not be repeated
        // in each row. The size check comes first because the subtraction would wrap round for a
        // summary shorter than the expected end.
        EXPECT_TRUE(summary.size() >= end.size() && summary.compare(summary.size() - end.size(), end.size(), end) == 0)
            << r.name << ": " << summary;
        EXPECT_EQ(a.within_grid(), r.within_grid) << r.name << ": " << summary;
    }
}

TEST(SmfImport, NotesThatOverlapDeeperThanASongHasTracksAreRefusedAtOnce) {
    // 100000 notes struck together and never ended: the import says why it
    // cannot, without first trying a track for each.
    bytes track;
    // The keys go round all 128, so each is struck about 781 times at tick 0, far deeper than the
    // tracks can hold.
    for (int i = 0; i < 100000; i++) track.insert(track.end(), {0x00, 0x90, static_cast<std::uint8_t>(i % 128), 100});
    smf_error e;
    auto f = smf_parse(file(0, 24, {track}), e);
    ASSERT_TRUE(f) << e.what;
    smf_audit a;
    std::string error;
    // The song_ptr takes ownership, so a song returned against expectation is still freed.
    EXPECT_FALSE(song_ptr(song_import_smf(*f, {}, a, error)));
    // The message says 257, the first depth that does not fit, and not the full depth of the file.
    EXPECT_EQ(error, "notes of channel 1 overlap 257 deep, more than the 256 tracks a song may have");
}

TEST(SmfImport, ASongLongerThanTheImportBoundIsRefusedInOneLine) {
    // Division 1: a note a million quarter notes in, one tick long (it has no note-off).
    smf_error e;
    // 0xBD 0x84 0x40 is 61 * 16384 + 4 * 128 + 64 = 1000000 quarter notes at division 1. At 24
    // song ticks each that is 24000000, and the note's one tick makes 24000001.
    auto f = smf_parse(file(0, 1, {{0xBD, 0x84, 0x40, 0x90, 60, 100}}), e);
    ASSERT_TRUE(f) << e.what;
    smf_audit a;
    std::string error;
    EXPECT_FALSE(song_ptr(song_import_smf(*f, {}, a, error)));
    // The bound is 2^24 ticks and concerns playing time, so a file of a few bytes can go over it.
    EXPECT_EQ(error, "the song would last 24000001 ticks, more than 16777216");
}
