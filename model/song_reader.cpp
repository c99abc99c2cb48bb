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
//
// A file is streamed through libxml2's text reader: the song element's
// attributes and its lists are read as the reader passes them, and each child
// of a list is expanded into a subtree of its own, read by the element
// readers and released as the reader moves on; a block, which may hold tens
// of thousands of cells, is read from its element and then cell by cell.
// Only one record's tree is in memory at a time, whatever the size of the
// file. A tree that is already
// whole (song_parse) is read by the same code, child by child.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "model/song_file.h"
#include "model/song_reader_util.h"
#include "util/file_input.h"
#include "util/logging.h"
#include "util/null_arg.h"

namespace ravlo {

using namespace song_reader;

namespace {

// Stores `record` in the slot its element's "number" names, growing the list
// to it and setting its count to number + 1.
template <typename Record>
void store_numbered(std::vector<std::unique_ptr<Record>>& list, xmlNodePtr element, Record* parsed,
                    const char* what) {
    std::unique_ptr<Record> record(parsed);
    if (!record) return;
    std::optional<int> number =
        slot_number(number_attribute(element, "number"), what, song_file_limits::max_list_number);
    if (!number) return;
    list.resize(*number + 1);
    list[*number] = std::move(record);
}

// The number of a `name` entry of a list, held in its attribute
// `number_name` and within 0..max; other children and numbers are reported
// and give nothing.
std::optional<int> entry_number(xmlNsPtr ns, xmlNodePtr entry, const char* name, const char* number_name,
                                int max) {
    if (!expect_element(entry, name, ns, name)) return std::nullopt;
    return slot_number(number_attribute(entry, number_name), name, max);
}

// The track record of slot `number`, growing the list with zero-filled
// records up to it and setting its count to number + 1.
track& track_slot(song& s, int number) {
    while (s.maxtracks() <= number) s.tracks.push_back(std::make_unique<track>());
    s.tracks.resize(number + 1);
    return *s.tracks[number];
}

// Reads one entry of the section list: the number of the playseq it plays.
void read_section(song& s, xmlNsPtr ns, xmlNodePtr entry) {
    std::optional<int> number = entry_number(ns, entry, "section", "number", song_file_limits::max_position_number);
    if (!number) return;
    s.sections.resize(*number + 1, 0);
    if (auto v = number_content(entry)) s.sections[*number] = to_int(*v);
}

// Reads one entry of the track list: name, volume, mute and solo of a track.
void read_track(song& s, xmlNsPtr ns, xmlNodePtr entry) {
    std::optional<int> number = entry_number(ns, entry, "track", "number", song_file_limits::max_tracks - 1);
    if (!number) return;
    track& t = track_slot(s, *number);
    if (auto v = number_attribute(entry, "volume")) t.volume = volume(*v, "track");
    if (auto v = number_attribute(entry, "mute")) t.mute = to_int(*v);
    if (auto v = number_attribute(entry, "solo")) t.solo = to_int(*v);
    if (node_text name = content(entry)) t.name = name_string(name, "track");
}

// The older form of a track entry: only a volume with the mute flag in bit 7.
void read_trackvolume(song& s, xmlNsPtr ns, xmlNodePtr entry) {
    std::optional<int> number =
        entry_number(ns, entry, "trackvolume", "track", song_file_limits::max_tracks - 1);
    if (!number) return;
    track& t = track_slot(s, *number);
    if (auto v = number_content(entry)) {
        t.volume = static_cast<int>(*v & 127);
        t.mute = static_cast<int>((*v >> 7) & 1);
    }
}

// Makes a loaded song safe to play, reporting each repair.
void complete(song& s) {
    for (int i = 0; i < s.numblocks(); i++) {
        if (s.blocks[i]) continue;
        ravlo::log_warning("XML error: block %d missing, an empty block takes its place", i);
        s.blocks[i].reset(block_new(4, 64, 1));
    }
    if (s.blocks.empty()) {
        ravlo::log_warning("XML error: song without blocks, an empty block added");
        s.blocks.emplace_back(block_new(4, 64, 1));
    }
    for (int i = 0; i < s.numplayseqs(); i++) {
        if (s.playseqs[i]) continue;
        ravlo::log_warning("XML error: playseq %d missing, a playseq of block 0 takes its place", i);
        s.playseqs[i].reset(playseq_new());
    }
    if (s.playseqs.empty()) {
        ravlo::log_warning("XML error: song without playing sequences, a playseq of block 0 added");
        s.playseqs.emplace_back(playseq_new());
    }
    if (s.sections.empty()) {
        ravlo::log_warning("XML error: song without sections, a section of playseq 0 added");
        s.sections.push_back(0);
    }
    for (int& p : s.sections) {
        if (p >= 0 && p < s.numplayseqs()) continue;
        ravlo::log_warning("XML error: section plays playseq %d, which does not exist; it plays playseq 0", p);
        p = 0;
    }
    for (const auto& p : s.playseqs) {
        if (p->blocknumbers.empty()) {
            ravlo::log_warning("XML error: playseq without positions, block 0 added");
            p->blocknumbers.push_back(0);
        }
        for (int& b : p->blocknumbers) {
            if (b >= 0 && b < s.numblocks()) continue;
            ravlo::log_warning("XML error: position plays block %d, which does not exist; it plays block 0", b);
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

// The lists a song element holds.
enum class song_list { none, blocks, sections, playseqs, instruments, tracks, trackvolumes, messages };

// Which list `node` is; none for any other child of the song element.
song_list list_of(xmlNodePtr node, xmlNsPtr ns) {
    static constexpr std::pair<const char*, song_list> lists[] = {
        {"blocks", song_list::blocks},
        {"sections", song_list::sections},
        {"playingsequences", song_list::playseqs},
        {"instruments", song_list::instruments},
        {"tracks", song_list::tracks},
        {"trackvolumes", song_list::trackvolumes},
        {"messages", song_list::messages},
    };
    for (const auto& [name, list] : lists)
        if (is_element(node, name, ns)) return list;
    return song_list::none;
}

// One song being read: the song element's attributes first, then the
// children of its lists one at a time, in document order.
class song_builder {
public:
    song_builder(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr song_element) : doc_(doc), ns_(ns) {
        if (node_text name = attribute(song_element, "name")) s_->name = name_string(name, "song");
        if (auto v = number_attribute(song_element, "tempo")) s_->tempo = to_int(*v);
        if (auto v = number_attribute(song_element, "ticksperline")) s_->ticksperline = to_int(*v);
        if (auto v = number_attribute(song_element, "mastervolume")) s_->mastervolume = volume(*v, "song");
        if (auto v = number_attribute(song_element, "sendsync")) s_->sendsync = to_int(*v);
    }

    // Reads one child of a list element.
    void entry(song_list list, xmlNodePtr child) {
        if (xmlIsBlankNode(child)) return;
        switch (list) {
        case song_list::blocks:
            store_numbered(s_->blocks, child, block_parse_within(doc_, ns_, child, grid_budget_), "block");
            break;
        case song_list::sections: read_section(*s_, ns_, child); break;
        case song_list::playseqs:
            store_numbered(s_->playseqs, child, playseq_parse_within(doc_, ns_, child, position_budget_),
                           "playseq");
            break;
        case song_list::instruments:
            store_numbered(s_->instruments, child, instrument_parse(doc_, ns_, child), "instrument");
            break;
        case song_list::tracks: read_track(*s_, ns_, child); break;
        case song_list::trackvolumes: read_trackvolume(*s_, ns_, child); break;
        case song_list::messages:
            store_numbered(s_->messages, child, message_parse(doc_, ns_, child), "message");
            break;
        case song_list::none: break;
        }
    }

    // A block read in steps, as a stream gives it: its element first, then
    // each child (block_reader::child), then its end.
    bool begin_block(block_reader& reader, xmlNodePtr element) { return reader.begin(ns_, element, grid_budget_); }
    void end_block(block_reader& reader, xmlNodePtr element) {
        store_numbered(s_->blocks, element, reader.finish(), "block");
    }

    // The song, made safe to play.
    song* finish() {
        complete(*s_);
        return s_.release();
    }

private:
    xmlDocPtr doc_;
    xmlNsPtr ns_;
    std::unique_ptr<song> s_ = std::make_unique<song>();
    std::size_t grid_budget_ = song_file_limits::max_grid_bytes;
    int position_budget_ = song_file_limits::max_positions;
};

#if LIBXML_VERSION >= 21200
using xml_complaint = const xmlError*;
#else
using xml_complaint = xmlError*;
#endif

// Hands one of libxml2's reports to the message handler as one line,
// "FILE:LINE: MESSAGE".
void forward_complaint(void*, xml_complaint error) {
    if (error == nullptr) return;
    std::string text = error->message != nullptr ? error->message : "error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const char* file = error->file != nullptr ? error->file : "";
    if (error->level == XML_ERR_WARNING)
        ravlo::log_warning("%s:%d: %s", file, error->line, text.c_str());
    else
        ravlo::log_error("%s:%d: %s", file, error->line, text.c_str());
}

// libxml2's text reader on an open file, released with it. Small texts (the
// numbers of the cells) are kept inside their nodes instead of in
// allocations of their own; nothing changes the nodes. With the default
// message handler libxml2 prints its reports itself; with one the owner
// installed, each report goes to that handler instead.
class text_reader {
public:
    text_reader(int fd, const char* filename)
        : reader_(xmlReaderForFd(fd, filename, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT)) {
        if (reader_ != nullptr && !ravlo::log_handler_is_default())
            xmlTextReaderSetStructuredErrorHandler(reader_, forward_complaint, nullptr);
    }
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;
    ~text_reader() {
        if (reader_ != nullptr) xmlFreeTextReader(reader_);
    }
    xmlTextReaderPtr get() const { return reader_; }

private:
    xmlTextReaderPtr reader_;
};

// Reads the block element at the reader's position one child at a time, so
// that not even one block's tree is ever whole; moves the reader past it.
int read_block(xmlTextReaderPtr reader, song_builder& builder) {
    xmlNodePtr element = xmlTextReaderCurrentNode(reader);
    block_reader block;
    if (!builder.begin_block(block, element)) return xmlTextReaderNext(reader);
    int ret = 1;
    if (!xmlTextReaderIsEmptyElement(reader)) {
        ret = xmlTextReaderRead(reader);
        while (ret == 1 && xmlTextReaderDepth(reader) == 3) {
            xmlNodePtr child = xmlTextReaderExpand(reader);
            if (child == nullptr) return -1;
            block.child(child);
            ret = xmlTextReaderNext(reader);
        }
    }
    if (ret != 1) return ret;
    builder.end_block(block, element);
    return xmlTextReaderRead(reader);
}

// Reads the song element at the reader's position and everything in it,
// record by record; null when the file turns out not to be well-formed.
song* read_song(xmlTextReaderPtr reader) {
    xmlNodePtr root = xmlTextReaderCurrentNode(reader);
    if (!expect_element(root, "song", nullptr, "song", true)) return nullptr;
    // Not xmlTextReaderCurrentDoc, which would leave the document to the caller.
    song_builder builder(root->doc, nullptr, root);
    // Each step moves the reader to the next node at the song's level or
    // below, or past the song's end; 1 while there is one, 0 at the end of
    // the file, -1 after a parse error.
    int ret = xmlTextReaderIsEmptyElement(reader) ? xmlTextReaderNext(reader) : xmlTextReaderRead(reader);
    while (ret == 1 && xmlTextReaderDepth(reader) >= 1) {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader);
        const song_list list = list_of(node, nullptr);
        if (list == song_list::none || xmlTextReaderIsEmptyElement(reader)) {
            ret = xmlTextReaderNext(reader);
            continue;
        }
        ret = xmlTextReaderRead(reader);
        while (ret == 1 && xmlTextReaderDepth(reader) == 2) {
            if (list == song_list::blocks && xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
                ret = read_block(reader, builder);
                continue;
            }
            xmlNodePtr child = xmlTextReaderExpand(reader);
            if (child == nullptr) {
                ret = -1;
                break;
            }
            builder.entry(list, child);
            ret = xmlTextReaderNext(reader);
        }
        // At the list's end tag: on to what follows it.
        if (ret == 1) ret = xmlTextReaderRead(reader);
    }
    // What follows the song must be well-formed too.
    while (ret == 1) ret = xmlTextReaderRead(reader);
    if (ret < 0) return nullptr;
    return builder.finish();
}

}  // namespace

song* song_load(const char* filename) {
    RAVLO_CHECK_NULL(filename, "filename", nullptr);
    // The name is a path, not a URI: the file is opened here and libxml2
    // gets its descriptor, with the name only for its messages.
    file_input in(filename);
    if (!in.ok()) {
        ravlo::log_error("%s: %s", filename, in.error_text().c_str());
        errno = in.error();
        return nullptr;
    }
    text_reader reader(in.fd(), filename);
    if (reader.get() == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // The first element is the root; a document without one is not
    // well-formed, which the reader reports.
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1)
        if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT) {
            song* s = read_song(reader.get());
            if (s == nullptr) errno = EINVAL;
            return s;
        }
    if (ret == 0) ravlo::log_error("XML error: expected song, got nothing");
    errno = EINVAL;
    return nullptr;
}

song* song_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "song", ns, "song", true)) return nullptr;
    song_builder builder(doc, ns, cur);
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        const song_list list = list_of(child, ns);
        if (list == song_list::none) continue;
        for (xmlNodePtr entry = child->children; entry != nullptr; entry = entry->next) builder.entry(list, entry);
    }
    return builder.finish();
}

}  // namespace ravlo
