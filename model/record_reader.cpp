// Element readers for the records inside a song file: a block with its note
// and command cells, a playing sequence with its positions, an instrument
// with its outputs (or in the older single-output form), and a stored
// message with its bytes as hexadecimal digit pairs.
//
// A block is read in steps, its element's attributes and then each child,
// so that a streamed file never needs a whole block's tree. Its dimensions
// are held to the reader's bounds before its grids are allocated, and cells outside the block are skipped, so nothing a file says
// can make the reader write past a grid or allocate without bound; the
// positions of playing sequences are held to a bound of their own.
#include <cstdio>
#include <memory>
#include <string_view>

#include "model/song_file.h"
#include "model/song_reader_util.h"
#include "util/logging.h"

namespace ravlo {

using namespace song_reader;

namespace {

// A block dimension from attribute `name`: `fallback` when absent, nothing
// (after a report) when outside 1..max.
std::optional<int> dimension(xmlNodePtr cur, const char* name, int fallback, int max) {
    std::optional<long long> v = number_attribute(cur, name);
    if (!v) return fallback;
    if (*v < 1 || *v > max) {
        ravlo::log_warning("XML error: block with %s %lld skipped (allowed are 1 to %d)", name, *v,
                           max);
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

// A cell coordinate from attribute `name` (0 when absent), or -1 outside 0..size-1.
int coordinate(xmlNodePtr cur, const char* name, int size) {
    long long v = number_attribute(cur, name).value_or(0);
    return v >= 0 && v < size ? static_cast<int>(v) : -1;
}

// The low 8 bits of a number, 0 when it is absent.
std::uint8_t low8(std::optional<long long> v) { return static_cast<std::uint8_t>(v.value_or(0)); }

// The value of one hexadecimal digit, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool song_reader::block_reader::begin(xmlNsPtr ns, xmlNodePtr cur, std::size_t& grid_budget) {
    ns_ = ns;
    if (!expect_element(cur, "block", ns, "block")) return false;
    std::optional<int> tracks = dimension(cur, "tracks", 4, song_file_limits::max_tracks);
    if (!tracks) return false;
    std::optional<int> length = dimension(cur, "length", 64, song_file_limits::max_lines);
    if (!length) return false;
    std::optional<int> pages = dimension(cur, "commandpages", 1, song_file_limits::max_commandpages);
    if (!pages) return false;
    const std::size_t bytes =
        2 * static_cast<std::size_t>(*tracks) * static_cast<std::size_t>(*length) *
        (1 + static_cast<std::size_t>(*pages));
    if (bytes > grid_budget) {
        ravlo::log_warning(
            "XML error: block of %d tracks, %d lines and %d command pages skipped "
            "(the song's blocks may take %zu MiB in all)",
            *tracks, *length, *pages, song_file_limits::max_grid_bytes >> 20);
        return false;
    }
    grid_budget -= bytes;

    b_.reset(block_new(*tracks, *length, *pages));
    if (node_text name = attribute(cur, "name")) b_->name = name_string(name, "block");
    outside_ = 0;
    return true;
}

void song_reader::block_reader::child(xmlNodePtr child) {
    block* b = b_.get();
    if (is_element(child, "note", ns_)) {
        const int line = coordinate(child, "line", b->length);
        const int track = coordinate(child, "track", b->tracks);
        if (line < 0 || track < 0) {
            outside_++;
            return;
        }
        block_set_note(b, line, track, 0, low8(number_content(child)), low8(number_attribute(child, "instrument")));
    } else if (is_element(child, "command", ns_)) {
        const int line = coordinate(child, "line", b->length);
        const int track = coordinate(child, "track", b->tracks);
        const int page = coordinate(child, "commandpage", b->commandpages);
        if (line < 0 || track < 0 || page < 0) {
            outside_++;
            return;
        }
        block_set_command_full(b, line, track, page, low8(number_content(child)),
                               low8(number_attribute(child, "value")));
    }
}

block* song_reader::block_reader::finish() {
    if (outside_ > 0)
        ravlo::log_warning(
            "XML error: %d notes and commands outside their block (%d tracks, %d lines, %d "
            "command pages) skipped",
            outside_, b_->tracks, b_->length, b_->commandpages);
    return b_.release();
}

block* song_reader::block_parse_within(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur, std::size_t& grid_budget) {
    block_reader reader;
    if (!reader.begin(ns, cur, grid_budget)) return nullptr;
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) reader.child(child);
    return reader.finish();
}

block* block_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur) {
    std::size_t budget = song_file_limits::max_grid_bytes;
    return block_parse_within(doc, ns, cur, budget);
}

playseq* playseq_parse(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "playingsequence", ns, "playseq")) return nullptr;
    auto p = std::make_unique<playseq>();
    if (node_text name = attribute(cur, "name")) p->name = name_string(name, "playseq");
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        if (!is_element(child, "position", ns)) continue;
        std::optional<int> number = slot_number(number_attribute(child, "number").value_or(0), "position",
                                                song_file_limits::max_position_number);
        if (!number) continue;
        p->blocknumbers.resize(*number + 1, 0);
        p->blocknumbers[*number] = to_int(number_content(child).value_or(0));
    }
    return p.release();
}

playseq* song_reader::playseq_parse_within(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur, int& position_budget) {
    std::unique_ptr<playseq> p(playseq_parse(doc, ns, cur));
    if (!p) return nullptr;
    if (p->length() > position_budget) {
        ravlo::log_warning(
            "XML error: playseq of %d positions skipped "
            "(the song's playing sequences may hold %d positions in all)",
            p->length(), song_file_limits::max_positions);
        return nullptr;
    }
    position_budget -= p->length();
    return p.release();
}

instrument* instrument_parse(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "instrument", ns, "instrument")) return nullptr;
    auto i = std::make_unique<instrument>();
    i->name = name_string(attribute(cur, "name"), "instrument");
    // Reads the output settings present on `from` into `o`.
    auto read_settings = [](xmlNodePtr from, instrument_output& o) {
        if (auto v = number_attribute(from, "midichannel")) o.midichannel = static_cast<std::uint8_t>(*v);
        if (auto v = number_attribute(from, "defaultvelocity")) o.defaultvelocity = static_cast<std::uint8_t>(*v);
        if (auto v = number_attribute(from, "transpose"))
            o.transpose = static_cast<std::int8_t>(static_cast<std::uint8_t>(*v));
        if (auto v = number_attribute(from, "hold")) o.hold = static_cast<std::uint8_t>(*v);
    };
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        if (!is_element(child, "output", ns)) continue;
        auto o = std::make_unique<instrument_output>();
        if (node_text name = attribute(child, "midiinterface")) o->midiinterfacename = name_string(name, "interface");
        if (auto v = number_attribute(child, "midipreset")) o->midipreset = static_cast<std::uint16_t>(*v);
        read_settings(child, *o);
        i->outputs.push_back(std::move(o));
    }
    if (!i->outputs.empty()) return i.release();

    // The older form: the name is the element's text and the element itself
    // carries the one output's settings.
    i->name = name_string(content(cur), "instrument");
    auto o = std::make_unique<instrument_output>();
    read_settings(cur, *o);
    i->outputs.push_back(std::move(o));
    return i.release();
}

message* message_parse(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "message", ns, "message")) return nullptr;
    auto m = std::make_unique<message>();
    if (node_text name = attribute(cur, "name")) m->name = name_string(name, "message");
    node_text hex = content(cur);
    if (hex) {
        const std::string_view digits(hex.c_str());
        if (digits.size() / 2 > song_file_limits::max_message_bytes) {
            ravlo::log_warning("XML error: message \"%s\" of %zu bytes skipped (a message may hold %zu bytes)",
                               m->name ? m->name->c_str() : "", digits.size() / 2, song_file_limits::max_message_bytes);
            return nullptr;
        }
        m->data.resize(digits.size() / 2);
        int unreadable = 0;
        for (std::size_t i = 0; i < m->data.size(); i++) {
            const int high = hex_digit(digits[2 * i]);
            const int low = hex_digit(digits[2 * i + 1]);
            if (high < 0) {
                unreadable++;
                m->data[i] = 0;
            } else {
                m->data[i] = static_cast<std::uint8_t>(low < 0 ? high : high * 16 + low);
            }
        }
        if (unreadable > 0)
            ravlo::log_warning("XML error: %d byte%s of message \"%s\" not hexadecimal, read as 0",
                               unreadable, unreadable == 1 ? "" : "s", m->name ? m->name->c_str() : "");
    }
    m->autosend = to_int(number_attribute(cur, "autosend").value_or(0));
    return m.release();
}

}  // namespace ravlo
