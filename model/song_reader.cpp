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
#include <libxml/xmlreader.h>

#include "model/song_file.h"
#include "model/song_reader_util.h"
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
    if (*number >= static_cast<int>(list.size())) list.resize(*number + 1);
    list[*number] = std::move(record);
    list.resize(*number + 1);
}

// Reads one child of a list of numbered records with the element reader `parse`.
template <typename Record, typename Parse>
void read_numbered_entry(std::vector<std::unique_ptr<Record>>& list, xmlNodePtr child, const char* what,
                         Parse parse) {
    if (xmlIsBlankNode(child)) return;
    std::unique_ptr<Record> record(parse(child));
    if (record) store_numbered(list, child, std::move(record), what);
}

// Reads a list of numbered records with the element reader `parse`.
template <typename Record, typename Parse>
void read_numbered(std::vector<std::unique_ptr<Record>>& list, xmlNodePtr parent, const char* what,
                   Parse parse) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next)
        read_numbered_entry(list, child, what, parse);
}

// Reads the section list: each entry is the number of the playseq it plays.
void read_sections(song& s, xmlNsPtr ns, xmlNodePtr parent) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (xmlIsBlankNode(child)) continue;
        if (!is_element(child, "section", ns)) {
            report_unexpected(child, "section");
            continue;
        }
        std::optional<int> number = slot_number(number_attribute(child, "number"), "section",
                                                song_file_limits::max_position_number);
        if (!number) continue;
        if (*number >= s.numsections()) s.sections.resize(*number + 1, 0);
        if (auto v = number_content(child)) s.sections[*number] = to_int(*v);
        s.sections.resize(*number + 1);
    }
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
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (xmlIsBlankNode(child)) continue;
        if (!is_element(child, "track", ns)) {
            report_unexpected(child, "track");
            continue;
        }
        std::optional<int> number = slot_number(number_attribute(child, "number"), "track",
                                                song_file_limits::max_tracks - 1);
        if (!number) continue;
        track& t = track_slot(s, *number);
        if (auto v = number_attribute(child, "volume")) t.volume = to_int(*v);
        if (auto v = number_attribute(child, "mute")) t.mute = to_int(*v);
        if (auto v = number_attribute(child, "solo")) t.solo = to_int(*v);
        if (node_text name = content(child)) t.name = name.str();
    }
}

// The older form of the track list: only a volume with the mute flag in bit 7.
void read_trackvolumes(song& s, xmlNsPtr ns, xmlNodePtr parent) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (xmlIsBlankNode(child)) continue;
        if (!is_element(child, "trackvolume", ns)) {
            report_unexpected(child, "trackvolume");
            continue;
        }
        std::optional<int> number = slot_number(number_attribute(child, "track"), "trackvolume",
                                                song_file_limits::max_tracks - 1);
        if (!number) continue;
        track& t = track_slot(s, *number);
        if (auto v = number_content(child)) {
            t.volume = static_cast<int>(*v & 127);
            t.mute = static_cast<int>((*v >> 7) & 1);
        }
    }
}

// Makes a loaded song safe to play, reporting each repair.
void complete(song& s) {
    for (int i = 0; i < s.numblocks(); i++) {
        if (s.blocks[i]) continue;
        report("XML error: block %d missing, an empty block takes its place\n", i);
        s.blocks[i].reset(block_new(4, 64, 1));
    }
    if (s.blocks.empty()) {
        report("XML error: song without blocks, an empty block added\n");
        s.blocks.emplace_back(block_new(4, 64, 1));
    }
    for (int i = 0; i < s.numplayseqs(); i++) {
        if (s.playseqs[i]) continue;
        report("XML error: playseq %d missing, a playseq of block 0 takes its place\n", i);
        s.playseqs[i].reset(playseq_new());
    }
    if (s.playseqs.empty()) {
        report("XML error: song without playing sequences, a playseq of block 0 added\n");
        s.playseqs.emplace_back(playseq_new());
    }
    if (s.sections.empty()) {
        report("XML error: song without sections, a section of playseq 0 added\n");
        s.sections.push_back(0);
    }
    for (int& p : s.sections) {
        if (p >= 0 && p < s.numplayseqs()) continue;
        report("XML error: section plays playseq %d, which does not exist; it plays playseq 0\n", p);
        p = 0;
    }
    for (const auto& p : s.playseqs) {
        if (p->blocknumbers.empty()) {
            report("XML error: playseq without positions, block 0 added\n");
            p->blocknumbers.push_back(0);
        }
        for (int& b : p->blocknumbers) {
            if (b >= 0 && b < s.numblocks()) continue;
            report("XML error: position plays block %d, which does not exist; it plays block 0\n", b);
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

// Builds a song from the elements of a song file, handed over in document
// order: the root, then each child of the root, or (for the block list,
// which holds nearly all of a file) each child of "blocks" one by one.
class song_builder {
public:
    song_builder(xmlDocPtr doc, xmlNsPtr ns) : doc_(doc), ns_(ns) {}

    // Takes the root element; false (after a report) when it is not a song.
    bool start(xmlNodePtr root) {
        if (!is_element(root, "song", ns_)) {
            report_unexpected(root, "song");
            return false;
        }
        song_ = std::make_unique<song>();
        if (node_text name = attribute(root, "name")) song_->name = name.str();
        if (auto v = number_attribute(root, "tempo")) song_->tempo = to_int(*v);
        if (auto v = number_attribute(root, "ticksperline")) song_->ticksperline = to_int(*v);
        if (auto v = number_attribute(root, "mastervolume")) song_->mastervolume = to_int(*v);
        if (auto v = number_attribute(root, "sendsync")) song_->sendsync = to_int(*v);
        return true;
    }

    // True for the block list.
    bool is_blocks(xmlNodePtr child) const { return is_element(child, "blocks", ns_); }

    // Reads one child of "blocks".
    void block_entry(xmlNodePtr child) {
        read_numbered_entry(song_->blocks, child, "block",
                            [&](xmlNodePtr n) { return block_parse_within(doc_, ns_, n, grid_budget_); });
    }

    // Reads one whole child of the root; other elements than the lists are ignored.
    void child(xmlNodePtr child) {
        song& s = *song_;
        if (is_blocks(child)) {
            for (xmlNodePtr entry = child->children; entry != nullptr; entry = entry->next) block_entry(entry);
        } else if (is_element(child, "sections", ns_)) {
            read_sections(s, ns_, child);
        } else if (is_element(child, "playingsequences", ns_)) {
            read_numbered(s.playseqs, child, "playseq", [&](xmlNodePtr n) { return playseq_parse(doc_, ns_, n); });
        } else if (is_element(child, "instruments", ns_)) {
            read_numbered(s.instruments, child, "instrument",
                          [&](xmlNodePtr n) { return instrument_parse(doc_, ns_, n); });
        } else if (is_element(child, "tracks", ns_)) {
            read_tracks(s, ns_, child);
        } else if (is_element(child, "trackvolumes", ns_)) {
            read_trackvolumes(s, ns_, child);
        } else if (is_element(child, "messages", ns_)) {
            read_numbered(s.messages, child, "message", [&](xmlNodePtr n) { return message_parse(doc_, ns_, n); });
        }
    }

    // The song, made safe to play.
    song* finish() {
        complete(*song_);
        return song_.release();
    }

private:
    xmlDocPtr doc_;
    xmlNsPtr ns_;
    std::unique_ptr<song> song_;
    std::size_t grid_budget_ = song_file_limits::max_grid_bytes;
};

struct reader_closer {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

// Reads the children of the root with `reader`, positioned on the root.
// Returns the reader's last result: 1 or 0 when all went well, -1 on a
// parse error.
int read_root_children(xmlTextReaderPtr reader, song_builder& builder) {
    if (xmlTextReaderIsEmptyElement(reader)) return xmlTextReaderRead(reader);
    int more = xmlTextReaderRead(reader);
    while (more == 1 && xmlTextReaderDepth(reader) == 1) {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader);
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {
            more = xmlTextReaderNext(reader);
        } else if (builder.is_blocks(node)) {
            // Block by block, so that the tree never holds more than one.
            if (!xmlTextReaderIsEmptyElement(reader)) {
                more = xmlTextReaderRead(reader);
                while (more == 1 && xmlTextReaderDepth(reader) == 2) {
                    xmlNodePtr entry = xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT
                                           ? xmlTextReaderExpand(reader)
                                           : xmlTextReaderCurrentNode(reader);
                    if (entry == nullptr) return -1;
                    builder.block_entry(entry);
                    more = xmlTextReaderNext(reader);
                }
                if (more != 1) return more;
            }
            more = xmlTextReaderNext(reader);
        } else {
            xmlNodePtr whole = xmlTextReaderExpand(reader);
            if (whole == nullptr) return -1;
            builder.child(whole);
            more = xmlTextReaderNext(reader);
        }
    }
    return more;
}

}  // namespace

song* song_load(const char* filename) {
    RAVLO_CHECK_NULL(filename, "filename", nullptr);
    // The file is read as a stream, one list (or one block) at a time, and
    // the reports are held back until the file has turned out well-formed.
    std::unique_ptr<xmlTextReader, reader_closer> reader(xmlReaderForFile(filename, nullptr, XML_PARSE_NONET));
    if (!reader) {
        // The file cannot be opened: let libxml2 say why, in its own words.
        xmlFreeDoc(xmlReadFile(filename, nullptr, XML_PARSE_NONET));
        return nullptr;
    }
    report_buffer reports;
    int more = xmlTextReaderRead(reader.get());
    while (more == 1 && xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT)
        more = xmlTextReaderRead(reader.get());
    if (more != 1) {
        if (more == 0) {
            report("XML error: expected song, got nothing\n");
            reports.print();
        }
        return nullptr;
    }
    song_builder builder(xmlTextReaderCurrentDoc(reader.get()), nullptr);
    const bool is_song = builder.start(xmlTextReaderCurrentNode(reader.get()));
    more = is_song ? read_root_children(reader.get(), builder) : xmlTextReaderNext(reader.get());
    while (more == 1) more = xmlTextReaderRead(reader.get());
    if (more < 0) return nullptr;
    std::unique_ptr<song, song_deleter> s(is_song ? builder.finish() : nullptr);
    reports.print();
    return s.release();
}

song* song_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur) {
    song_builder builder(doc, ns);
    if (!builder.start(cur)) return nullptr;
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) builder.child(child);
    return builder.finish();
}
