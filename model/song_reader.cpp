// Reading a song from a whole tree (song_parse): the document's root "song"
// element, its numbered lists (blocks, playing sequences, instruments,
// messages), the section list, the track list and its older form
// "trackvolumes". song_load streams a file through the same record readers
// without building a tree (model/song_stream.cpp), so both read alike.
//
// Each numbered entry goes to the slot its "number" names; the list grows to
// hold it and its count becomes that number + 1, so entries are expected in
// ascending order, as the writer writes them. After the walk the song is made
// safe to play: empty block and playseq slots, a missing list or a playing
// sequence without positions get the defaults of a new song, references to
// blocks and playseqs that do not exist are pointed at the first one, and the
// track list is extended to the widest block.
#include <cstdio>
#include <memory>
#include <utility>

#include "model/song_file.h"
#include "model/song_reader_util.h"

namespace ravlo {

using namespace song_reader;

namespace {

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

// The content of a tree element as a name: its text, or null without any.
std::optional<std::string> content_string(xmlNodePtr node) {
    if (node_text t = content(node)) return t.str();
    return std::nullopt;
}

// Reads one child of a list element of the tree into the song.
void read_entry(song& s, xmlDocPtr doc, xmlNsPtr ns, song_list list, xmlNodePtr child, std::size_t& grid_budget,
                int& position_budget) {
    if (xmlIsBlankNode(child)) return;
    switch (list) {
    case song_list::blocks:
        if (block* b = block_parse_within(doc, ns, child, grid_budget))
            store_numbered(s.blocks, number_attribute(child, "number"), b, "block");
        break;
    case song_list::sections:
        if (expect_element(child, "section", ns, "section"))
            read_section(s, number_attribute(child, "number"), number_content(child));
        break;
    case song_list::playseqs:
        if (playseq* p = playseq_parse_within(doc, ns, child, position_budget))
            store_numbered(s.playseqs, number_attribute(child, "number"), p, "playseq");
        break;
    case song_list::instruments:
        if (instrument* i = instrument_parse(doc, ns, child))
            store_numbered(s.instruments, number_attribute(child, "number"), i, "instrument");
        break;
    case song_list::tracks:
        if (expect_element(child, "track", ns, "track")) {
            const std::optional<std::string> name = content_string(child);
            read_track(s, number_attribute(child, "number"), number_attribute(child, "volume"),
                       number_attribute(child, "mute"), number_attribute(child, "solo"), name ? &*name : nullptr,
                       name ? name->size() : 0);
        }
        break;
    case song_list::trackvolumes:
        if (expect_element(child, "trackvolume", ns, "trackvolume"))
            read_trackvolume(s, number_attribute(child, "track"), number_content(child));
        break;
    case song_list::messages:
        if (message* m = message_parse(doc, ns, child))
            store_numbered(s.messages, number_attribute(child, "number"), m, "message");
        break;
    case song_list::none: break;
    }
}

}  // namespace

song* song_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "song", ns, "song", true)) return nullptr;
    auto s = std::make_unique<song>();
    if (node_text name = attribute(cur, "name")) s->name = name_string(name, "song");
    if (auto v = number_attribute(cur, "tempo")) s->tempo = to_int(*v);
    if (auto v = number_attribute(cur, "ticksperline")) s->ticksperline = to_int(*v);
    if (auto v = number_attribute(cur, "mastervolume")) s->mastervolume = volume(*v, "song");
    if (auto v = number_attribute(cur, "sendsync")) s->sendsync = to_int(*v);
    std::size_t grid_budget = song_file_limits::max_grid_bytes;
    int position_budget = song_file_limits::max_positions;
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        const song_list list = list_of(child, ns);
        if (list == song_list::none) continue;
        for (xmlNodePtr entry = child->children; entry != nullptr; entry = entry->next)
            read_entry(*s, doc, ns, list, entry, grid_budget, position_budget);
    }
    complete(*s);
    return s.release();
}

}  // namespace ravlo
