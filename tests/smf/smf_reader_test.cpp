// The reader on good and bad files: every bad file is one error naming the
// byte offset and what is wrong, and nothing is read past the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "smf/smf.h"
#include "smf/smf_writer.h"
#include "tests/smf/smf_files.h"
#include "tests/support/test_files.h"

using namespace smf_test;
using namespace ravlo;

namespace {

bytes track_chunk(const bytes& body) { return chunk("MTrk", body); }

bytes cat(std::vector<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds `data` to a fresh track filter `piece` bytes at a time and checks that
// it keeps exactly `expected` and ends on a whole event.
void expect_filtered_in_pieces(const bytes& data, std::size_t piece, const bytes& expected) {
    smf_track_filter filter;
    bytes got;
    for (std::size_t at = 0; at < data.size(); at += piece)
        ASSERT_TRUE(filter.feed(data.data() + at, std::min(piece, data.size() - at), [&](const std::uint8_t* b, std::size_t n) {
            got.insert(got.end(), b, b + n);
            return true;
        })) << "pieces of " << piece;
    EXPECT_TRUE(filter.whole()) << "pieces of " << piece;
    ASSERT_TRUE(filter.finish([&](const std::uint8_t* b, std::size_t n) {
        got.insert(got.end(), b, b + n);
        return true;
    }));
    EXPECT_EQ(got, expected) << "pieces of " << piece;
}

}  // namespace

TEST(SmfReader, ReadsRunningStatusSysexFormsMetaAndSkipsUnknownChunks) {
    const bytes f = cat({header(1, 2, 96), chunk("XFIH", {1, 2, 3}),
                         track_chunk({0x00, 0xFF, 0x03, 0x02, 'A', 'B', 0x00, 0x90, 60, 100, 0x10, 64, 90,  // running status
                                      0x00, 0xF0, 0x03, 0x43, 0x10, 0xF7, 0x00, 0xF7, 0x01, 0x01,
                                      0x20, 0x80, 60, 0, 0x00, 64, 0, 0x00, 0xFF, 0x2F, 0x00, 0x55}),  // past the end: not read
                         track_chunk({0x81, 0x00, 0xC3, 5, 0x00, 0xFF, 0x2F, 0x00})});
    smf_error error;
    auto file = smf_parse(f, error);
    ASSERT_TRUE(file) << error.what;
    EXPECT_EQ(file->format, 1);
    EXPECT_EQ(file->unknown_chunks, 1);
    ASSERT_EQ(file->tracks.size(), 2u);
    const auto& e = file->tracks[0].events;
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(file->text(e[0]), "AB");
    EXPECT_EQ(e[2].status, 0x90);
    EXPECT_EQ(e[2].data1, 64);
    EXPECT_EQ(e[2].tick, 16u);
    EXPECT_EQ(e[3].status, 0xF0);
    EXPECT_EQ(e[3].length, 3u);
    EXPECT_EQ(e[4].status, 0xF7);
    EXPECT_EQ(e[6].status, 0x80);  // running status after system exclusive
    EXPECT_EQ(file->tracks[0].end_tick, 48u);
    EXPECT_TRUE(file->tracks[0].ended);
    EXPECT_EQ(file->tracks[1].events[0].tick, 128u);
    EXPECT_EQ(file->to_grid(96, 24), 24u);
}

TEST(SmfReader, SmpteDivisionsComeToTheQuarterNoteAtOneHundredAndTwenty) {
    struct row { int frames, per_frame; std::uint64_t ticks, grid; } rows[] = {
        {25, 40, 250, 12},    // a quarter second of 25 x 40 ticks: half a quarter note
        {24, 10, 120, 24},    // half a second
        {30, 4, 60, 24},
        {29, 100, 1499, 24},  // 29.97 frames: 1498.5 ticks to the half second
    };
    for (const auto& r : rows) {
        const int division = ((256 - r.frames) << 8) | r.per_frame;
        smf_error error;
        auto f = smf_parse(file(0, division, {{0x00, 0x90, 60, 1}}), error);
        ASSERT_TRUE(f) << error.what;
        EXPECT_EQ(f->to_grid(r.ticks, 24), r.grid) << r.frames;
    }
}

TEST(SmfReader, BadFilesAreOneErrorWithTheirOffset) {
    const bytes hdr = header(0, 1, 24);
    struct row { const char* name; bytes data; std::size_t offset; const char* what; } rows[] = {
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, 0, "not a Standard MIDI File"},
        {"header cut off", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, 4, "claims 6 bytes"},
        {"short header", chunk("MThd", {0, 0, 0}), 4, "fewer than 6"},
        {"format 2", header(2, 1, 24), 8, "format 2"},
        {"format 7", header(7, 1, 24), 8, "unknown format 7"},
        {"format 0 of two tracks", header(0, 2, 24), 10, "exactly one"},
        {"division 0", header(0, 1, 0), 12, "division of 0"},
        {"bad SMPTE rate", header(0, 1, 0xE928), 12, "SMPTE division of 23"},
        {"no track", hdr, 14, "after 0 of its 1 tracks"},
        {"chunk header cut off", cat({hdr, {'M', 'T', 'r'}}), 14, "inside a chunk header"},
        {"chunk past the end", cat({hdr, {'M', 'T', 'r', 'k', 0, 0, 0, 9, 0}}), 18, "runs past the end of the file"},
        {"gigabytes claimed", cat({hdr, {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0}}), 18, "4294967280 bytes"},
        {"quantity over 4 bytes", cat({hdr, track_chunk({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 1})}), 22,
         "longer than 4 bytes"},
        {"data without status", cat({hdr, track_chunk({0x00, 60, 100})}), 23, "without a status byte"},
        {"status inside a message", cat({hdr, track_chunk({0x00, 0x90, 60, 0x90})}), 25, "where a data byte"},
        {"message cut off", cat({hdr, track_chunk({0x00, 0x90, 60})}), 25, "inside a channel message"},
        {"meta past its track", cat({hdr, track_chunk({0x00, 0xFF, 0x01, 0x7F, 'x'})}), 25, "runs past the end of its track"},
        {"sysex length cut off", cat({hdr, track_chunk({0x00, 0xF0, 0x81})}), 24, "inside a event length"},
        {"delta without event", cat({hdr, track_chunk({0x00})}), 23, "without its event"},
        {"clock byte in a file", cat({hdr, track_chunk({0x00, 0xF8})}), 22, "0xF8 has no place"},
        {"song position in a file", cat({hdr, track_chunk({0x00, 0xF2, 0, 0})}), 22, "0xF2 has no place"},
    };
    for (const auto& r : rows) {
        smf_error error;
        EXPECT_FALSE(smf_parse(r.data, error)) << r.name;
        EXPECT_EQ(error.offset, r.offset) << r.name << ": " << error.what;
        EXPECT_NE(error.what.find(r.what), std::string::npos) << r.name << ": " << error.what;
        EXPECT_EQ(error.what.find('\n'), std::string::npos) << r.name;
    }
}

TEST(SmfReader, ConvertRefusesABadFileInOneLineWithStatusOne) {
    ravlo_test::temp_dir dir;
    const std::string mid = dir.file("any-name.xml");  // recognised by its header, not its name
    const bytes f = cat({header(0, 1, 24), {'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0}});
    ravlo_test::write_file(mid, std::string(f.begin(), f.end()));
    std::string out;
    EXPECT_EQ(run("'" + program("ravlo-convert") + "' '" + mid + "' '" + dir.file("out.xml") + "'", out), 1);
    EXPECT_EQ(out, "ravlo-convert: " + mid + ": byte 18: a chunk of 2147483647 bytes runs past the end of the file (1 bytes left)\n");
}

TEST(SmfReader, TheBoundsRefuseWhatNoRealFileHolds) {
    // A track past 2^32 ticks: seventeen of the largest delta-times.
    bytes track;
    for (int i = 0; i < 17; i++) track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1});
    smf_error error;
    EXPECT_FALSE(smf_parse(file(0, 24, {track}), error));
    EXPECT_NE(error.what.find("past 2^32 ticks"), std::string::npos) << error.what;
    EXPECT_EQ(error.offset, 22u + 16 * 7);

    // One event more than the reader keeps (track data of clock bytes, two bytes each).
    bytes many(2 * (smf_limits::max_events + 1), 0);
    for (std::size_t i = 1; i < many.size(); i += 2) many[i] = 0xF8;
    std::vector<smf_event> events;
    EXPECT_FALSE(smf_read_track_data(many, events, error));
    EXPECT_EQ(error.offset, 2 * smf_limits::max_events);
    EXPECT_NE(error.what.find("more than 8388608 events"), std::string::npos) << error.what;

    // A file larger than the reader takes is refused by its size, before it is read.
    ravlo_test::temp_dir dir;
    const std::string big = dir.file("big.mid");
    const bytes head = file(0, 24, {{0x00, 0x90, 60, 1}});
    ravlo_test::write_file(big, std::string(head.begin(), head.end()));
    std::filesystem::resize_file(big, smf_limits::max_file_bytes + 1);
    std::string line;
    EXPECT_FALSE(smf_load(big.c_str(), line));
    EXPECT_EQ(line, big + ": byte 0: the file is " + std::to_string(smf_limits::max_file_bytes + 1) + " bytes, more than the " +
                        std::to_string(smf_limits::max_file_bytes) + " a MIDI file may take here");
}

TEST(SmfWriter, TheStreamedFilterKeepsWhatTheWholeWriterKeepsWhereverThePiecesEnd) {
    // A rendering with clock bytes and a tempo repeated on every tick of a line.
    const bytes data = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF8, 0x00, 0x90, 60, 100, 0x01, 0xF8,
                        0x01, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x01, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,
                        0x01, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x02, 0xF0, 0x02, 0x43, 0xF7, 0x03, 0x80, 60, 127};
    std::string error;
    const auto whole = smf_write_format0(data, 24, error);
    ASSERT_TRUE(whole) << error;
    const bytes expected(whole->begin() + 22, whole->end() - 4);  // the track's events
    // The tempo once, the note, the change of tempo at tick 3, the message, the note-off: clocks gone.
    EXPECT_EQ(expected, (bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 100, 0x03, 0xFF, 0x51, 0x03,
                               0x09, 0x27, 0xC0, 0x03, 0xF0, 0x02, 0x43, 0xF7, 0x03, 0x80, 60, 127}));
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, data.size()})
        expect_filtered_in_pieces(data, piece, expected);
}

TEST(SmfWriter, SeveralSetTemposAtOneTickBecomeTheFirstsPlaceWithTheLastsValue) {
    // Tick 0: 120 then 150 around a note; ticks 1 and 2: 140 then 150 (two
    // tracks' commands), a clock between; tick 4: 150 and 100 and nothing
    // after them but a clock at the same tick.
    const bytes t120 = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, t140 = {0xFF, 0x51, 0x03, 0x06, 0x8A, 0xCF},
                t150 = {0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80}, t100 = {0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0};
    const auto at = [](std::uint8_t delta, const bytes& e) { return cat({bytes{delta}, e}); };
    const bytes data = cat({at(0, t120), at(0, {0x90, 60, 100}), at(0, t150), at(1, t140), at(0, {0xF8}), at(0, t150),
                            at(1, t140), at(0, t150), at(1, {0x80, 60, 0}), at(1, t150), at(0, t100), at(0, {0xF8})});
    std::string error;
    const auto whole = smf_write_format0(data, 24, error);
    ASSERT_TRUE(whole) << error;
    const bytes expected(whole->begin() + 22, whole->end() - 4);
    EXPECT_EQ(expected, cat({at(0, t150), at(0, {0x90, 60, 100}), at(3, {0x80, 60, 0}), at(1, t100)}));
    for (std::size_t piece = 1; piece <= data.size(); piece++) expect_filtered_in_pieces(data, piece, expected);
}

TEST(SmfWriter, TheStreamedFilterWritesDeltaTimesAsTheWholeWriterDoesInPiecesOfEverySize) {
    // Delta-times of several bytes, one written in more bytes than it needs,
    // a clock between two notes (its ticks go to the next event), a message
    // longer than the filter's first step and a repeated tempo.
    bytes data = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x00, 0x90, 60, 100,
                  0x80, 0x05, 0x90, 62, 100,  // 5 ticks, in two bytes
                  0x83, 0x80, 0x00, 0xF8,     // 3 x 16384 ticks of a clock byte
                  0x02, 0x80, 60, 127, 0x00, 0xC0, 0x05, 0x01, 0xD0, 0x40};
    bytes message = {0x04, 0xF0, 40};
    for (std::uint8_t i = 0; i < 39; i++) message.push_back(i);
    message.push_back(0xF7);
    data.insert(data.end(), message.begin(), message.end());
    const bytes tail = {0x01, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x80, 0x00, 0x80, 62, 127};
    data.insert(data.end(), tail.begin(), tail.end());
    std::string error;
    const auto whole = smf_write_format0(data, 24, error);
    ASSERT_TRUE(whole) << error;
    const bytes expected(whole->begin() + 22, whole->end() - 4);
    // The two-byte 5 is written in one byte; the clock's ticks come on the note-off.
    EXPECT_EQ(bytes(expected.begin() + 12, expected.begin() + 21), (bytes{0x05, 0x90, 62, 100, 0x83, 0x80, 0x02, 0x80, 60}));
    for (std::size_t piece = 1; piece <= data.size(); piece++) expect_filtered_in_pieces(data, piece, expected);
}
