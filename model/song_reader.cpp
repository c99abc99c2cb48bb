// Reading a song file into a song: the document's root "song" element, its
// numbered lists (blocks, playing sequences, instruments, messages), the
// section list, the track list and its older form "trackvolumes".
//
// Each numbered entry goes to the slot its "number" names; the list grows to
// hold it and its count becomes that number + 1, so entries are expected in
// ascending order, as the writer writes them. After the walk the song is made
// safe to play: empty block and playseq slots, a missing list or a playing
// sequence without positions get the defaults of a new song, references to
// blocks and playseqs that do not exist are pointed at the first one, and the
// track list is extended to the widest block.
#include <algorithm>
#include <cstdio>
#include <memory>

#include <libxml/parser.h>

#include "model/song_file.h"
#include "model/song_reader_util.h"
#include "util/file_input.h"
#include "util/null_arg.h"

using namespace song_reader;

namespace {

// Stores `record` in the slot its element's "number" names, growing the list
// to it and setting its count to number + 1.
template <typename Record>
void store_numbered(std::vector<std::unique_ptr<Record>>& list, xmlNodePtr element,
                    std::unique_ptr<Record> record, const char* what) {
    std::optional<int> number =
        slot_number(number_attribute(element, "number"), what, song_file_limits::max_list_number);
    if (!number) return;
    list.resize(*number + 1);
    list[*number] = std::move(record);
}

// Reads a list of numbered records with the element reader `parse`.
template <typename Record, typename Parse>
void read_numbered(std::vector<std::unique_ptr<Record>>& list, xmlNodePtr parent, const char* what,
                   Parse parse) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (xmlIsBlankNode(child)) continue;
        std::unique_ptr<Record> record(parse(child));
        if (record) store_numbered(list, child, std::move(record), what);
    }
}

// Calls `read(entry, number)` for each `name` element of a list whose
// attribute `number_name` holds a number in 0..max; other children and
// numbers are reported and skipped.
template <typename Read>
void read_entries(xmlNsPtr ns, xmlNodePtr parent, const char* name, const char* number_name, int max,
                  Read read) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (xmlIsBlankNode(child)) continue;
        if (!expect_element(child, name, ns, name)) continue;
        if (std::optional<int> number = slot_number(number_attribute(child, number_name), name, max))
            read(child, *number);
    }
}

// Reads the section list: each entry is the number of the playseq it plays.
void read_sections(song& s, xmlNsPtr ns, xmlNodePtr parent) {
    read_entries(ns, parent, "section", "number", song_file_limits::max_position_number,
                 [&](xmlNodePtr entry, int number) {
                     s.sections.resize(number + 1, 0);
                     if (auto v = number_content(entry)) s.sections[number] = to_int(*v);
                 });
}

// The track record of slot `number`, growing the list with zero-filled
// records up to it and setting its count to number + 1.
track& track_slot(song& s, int number) {
    while (s.maxtracks() <= number) s.tracks.push_back(std::make_unique<track>());
    s.tracks.resize(number + 1);
    return *s.tracks[number];
}

// Reads the track list: name, volume, mute and solo of each track.
void read_tracks(song& s, xmlNsPtr ns, xmlNodePtr parent) {
    read_entries(ns, parent, "track", "number", song_file_limits::max_tracks - 1,
                 [&](xmlNodePtr entry, int number) {
                     track& t = track_slot(s, number);
                     if (auto v = number_attribute(entry, "volume")) t.volume = volume(*v, "track");
                     if (auto v = number_attribute(entry, "mute")) t.mute = to_int(*v);
                     if (auto v = number_attribute(entry, "solo")) t.solo = to_int(*v);
                     if (node_text name = content(entry)) t.name = name_string(name, "track");
                 });
}

// The older form of the track list: only a volume with the mute flag in bit 7.
void read_trackvolumes(song& s, xmlNsPtr ns, xmlNodePtr parent) {
    read_entries(ns, parent, "trackvolume", "track", song_file_limits::max_tracks - 1,
                 [&](xmlNodePtr entry, int number) {
                     track& t = track_slot(s, number);
                     if (auto v = number_content(entry)) {
                         t.volume = static_cast<int>(*v & 127);
                         t.mute = static_cast<int>((*v >> 7) & 1);
                     }
                 });
}

// Makes a loaded song safe to play, reporting each repair.
void complete(song& s) {
    for (int i = 0; i < s.numblocks(); i++) {
        if (s.blocks[i]) continue;
        std::fprintf(stderr, "XML error: block %d missing, an empty block takes its place\n", i);
        s.blocks[i].reset(block_new(4, 64, 1));
    }
    if (s.blocks.empty()) {
        std::fprintf(stderr, "XML error: song without blocks, an empty block added\n");
        s.blocks.emplace_back(block_new(4, 64, 1));
    }
    for (int i = 0; i < s.numplayseqs(); i++) {
        if (s.playseqs[i]) continue;
        std::fprintf(stderr, "XML error: playseq %d missing, a playseq of block 0 takes its place\n", i);
        s.playseqs[i].reset(playseq_new());
    }
    if (s.playseqs.empty()) {
        std::fprintf(stderr, "XML error: song without playing sequences, a playseq of block 0 added\n");
        s.playseqs.emplace_back(playseq_new());
    }
    if (s.sections.empty()) {
        std::fprintf(stderr, "XML error: song without sections, a section of playseq 0 added\n");
        s.sections.push_back(0);
    }
    for (int& p : s.sections) {
        if (p >= 0 && p < s.numplayseqs()) continue;
        std::fprintf(stderr, "XML error: section plays playseq %d, which does not exist; it plays playseq 0\n", p);
        p = 0;
    }
    for (const auto& p : s.playseqs) {
        if (p->blocknumbers.empty()) {
            std::fprintf(stderr, "XML error: playseq without positions, block 0 added\n");
            p->blocknumbers.push_back(0);
        }
        for (int& b : p->blocknumbers) {
            if (b >= 0 && b < s.numblocks()) continue;
            std::fprintf(stderr, "XML error: position plays block %d, which does not exist; it plays block 0\n", b);
            b = 0;
        }
    }
    int widest = 0;
    for (const auto& b : s.blocks) widest = std::max(widest, b->tracks);
    while (s.maxtracks() < widest) {
        char name[24];
        std::snprintf(name, sizeof name, "Track %d", s.maxtracks() + 1);
        s.tracks.emplace_back(track_new(name));
    }
}

}  // namespace

song* song_load(const char* filename) {
    RAVLO_CHECK_NULL(filename, "filename", nullptr);
    // The name is a path, not a URI: the file is opened here and libxml2
    // gets its descriptor, with the name only for its messages.
    file_input in(filename);
    if (!in.ok()) {
        std::fprintf(stderr, "%s: %s\n", filename, in.error_text().c_str());
        return nullptr;
    }
    xmlDocPtr doc = xmlReadFd(in.fd(), filename, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    song* s = nullptr;
    if (root == nullptr)
        std::fprintf(stderr, "XML error: expected song, got nothing\n");
    else
        s = song_parse(doc, nullptr, root);
    xmlFreeDoc(doc);
    return s;
}

song* song_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "song", ns, "song")) return nullptr;
    auto s = std::make_unique<song>();
    if (node_text name = attribute(cur, "name")) s->name = name_string(name, "song");
    if (auto v = number_attribute(cur, "tempo")) s->tempo = to_int(*v);
    if (auto v = number_attribute(cur, "ticksperline")) s->ticksperline = to_int(*v);
    if (auto v = number_attribute(cur, "mastervolume")) s->mastervolume = volume(*v, "song");
    if (auto v = number_attribute(cur, "sendsync")) s->sendsync = to_int(*v);

    std::size_t grid_budget = song_file_limits::max_grid_bytes;
    int position_budget = song_file_limits::max_positions;
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        if (is_element(child, "blocks", ns)) {
            read_numbered(s->blocks, child, "block",
                          [&](xmlNodePtr n) { return block_parse_within(doc, ns, n, grid_budget); });
        } else if (is_element(child, "sections", ns)) {
            read_sections(*s, ns, child);
        } else if (is_element(child, "playingsequences", ns)) {
            read_numbered(s->playseqs, child, "playseq",
                          [&](xmlNodePtr n) { return playseq_parse_within(doc, ns, n, position_budget); });
        } else if (is_element(child, "instruments", ns)) {
            read_numbered(s->instruments, child, "instrument",
                          [&](xmlNodePtr n) { return instrument_parse(doc, ns, n); });
        } else if (is_element(child, "tracks", ns)) {
            read_tracks(*s, ns, child);
        } else if (is_element(child, "trackvolumes", ns)) {
            read_trackvolumes(*s, ns, child);
        } else if (is_element(child, "messages", ns)) {
            read_numbered(s->messages, child, "message", [&](xmlNodePtr n) { return message_parse(doc, ns, n); });
        }
    }
    complete(*s);
    return s.release();
}
