// Element readers for the records inside a song file: a block with its note
// and command cells, a playing sequence with its positions, an instrument
// with its outputs (or in the older single-output form), and a stored
// message with its bytes as hexadecimal digit pairs.
//
// Each record is read in steps, its attributes first and then its children
// one at a time, by a reader that both the stream reader (song_load) and
// the element readers on a whole tree use. A block's dimensions are held to
// the bounds before its grids are allocated, and cells outside the block
// are skipped, so nothing a file says can make the reader write past a grid
// or allocate without bound; the positions of playing sequences, the
// outputs of an instrument and the bytes of a message have bounds of their
// own.
#include <cstdio>
#include <memory>
#include <string_view>

#include "model/song_file.h"
#include "model/song_reader_util.h"
#include "util/logging.h"

namespace ravlo {

using namespace song_reader;

namespace {

// A block dimension: `fallback` when absent, nothing (after a report) when
// outside 1..max.
std::optional<int> dimension(std::optional<long long> v, const char* name, int fallback, int max) {
    if (!v) return fallback;
    if (*v < 1 || *v > max) {
        ravlo::log_warning("XML error: block with %s %lld skipped (allowed are 1 to %d)", name, *v,
                     max);
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

// A cell coordinate (0 when absent), or -1 outside 0..size-1.
int coordinate(std::optional<long long> v, int size) {
    const long long c = v.value_or(0);
    return c >= 0 && c < size ? static_cast<int>(c) : -1;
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

// The text of an attribute of a tree element, held while it is read.
struct attribute_string {
    std::optional<std::string> value;
    attribute_string() = default;
    attribute_string(xmlNodePtr node, const char* name) {
        if (node_text t = attribute(node, name)) value = t.str();
    }
    const std::string* get() const { return value ? &*value : nullptr; }
};

// The output settings present on tree element `from`.
output_values output_attributes(xmlNodePtr from, const attribute_string& interface) {
    output_values v;
    v.midiinterface = interface.get();
    v.midipreset = number_attribute(from, "midipreset");
    v.midichannel = number_attribute(from, "midichannel");
    v.defaultvelocity = number_attribute(from, "defaultvelocity");
    v.transpose = number_attribute(from, "transpose");
    v.hold = number_attribute(from, "hold");
    return v;
}

// Reads the settings present in `v` into `o`; the preset only when asked.
void read_settings(const output_values& v, instrument_output& o, bool preset) {
    if (preset && v.midipreset) o.midipreset = static_cast<std::uint16_t>(*v.midipreset);
    if (v.midichannel) o.midichannel = static_cast<std::uint8_t>(*v.midichannel);
    if (v.defaultvelocity) o.defaultvelocity = static_cast<std::uint8_t>(*v.defaultvelocity);
    if (v.transpose) o.transpose = static_cast<std::int8_t>(static_cast<std::uint8_t>(*v.transpose));
    if (v.hold) o.hold = static_cast<std::uint8_t>(*v.hold);
}

// The name of a message for its reports.
const char* message_name(const message& m) { return m.name ? m.name->c_str() : ""; }

}  // namespace

bool song_reader::block_reader::begin(std::optional<long long> tracks_value, std::optional<long long> length_value,
                                      std::optional<long long> pages_value, const std::string* name,
                                      std::size_t& grid_budget) {
    std::optional<int> tracks = dimension(tracks_value, "tracks", 4, song_file_limits::max_tracks);
    if (!tracks) return false;
    std::optional<int> length = dimension(length_value, "length", 64, song_file_limits::max_lines);
    if (!length) return false;
    std::optional<int> pages = dimension(pages_value, "commandpages", 1, song_file_limits::max_commandpages);
    if (!pages) return false;
    const std::size_t bytes = song_file_limits::grid_bytes(*tracks, *length, *pages);
    if (bytes > grid_budget) {
        ravlo::log_warning("XML error: block of %d tracks, %d lines and %d command pages skipped "
                     "(the song's blocks may take %zu MiB in all)",
                     *tracks, *length, *pages, song_file_limits::max_grid_bytes >> 20);
        return false;
    }
    grid_budget -= bytes;

    b_.reset(block_new(*tracks, *length, *pages));
    if (name) b_->name = name_string(*name, name->size(), "block");
    outside_ = 0;
    return true;
}

void song_reader::block_reader::note(std::optional<long long> line_value, std::optional<long long> track_value,
                                     std::optional<long long> instrument, std::optional<long long> content) {
    block* b = b_.get();
    const int line = coordinate(line_value, b->length);
    const int track = coordinate(track_value, b->tracks);
    if (line < 0 || track < 0) {
        outside_++;
        return;
    }
    block_set_note(b, line, track, 0, low8(content), low8(instrument));
}

void song_reader::block_reader::command(std::optional<long long> line_value, std::optional<long long> track_value,
                                        std::optional<long long> page_value, std::optional<long long> value,
                                        std::optional<long long> content) {
    block* b = b_.get();
    const int line = coordinate(line_value, b->length);
    const int track = coordinate(track_value, b->tracks);
    const int page = coordinate(page_value, b->commandpages);
    if (line < 0 || track < 0 || page < 0) {
        outside_++;
        return;
    }
    block_set_command_full(b, line, track, page, low8(content), low8(value));
}

block* song_reader::block_reader::finish() {
    if (outside_ > 0)
        ravlo::log_warning("XML error: %d notes and commands outside their block (%d tracks, %d lines, %d "
                     "command pages) skipped",
                     outside_, b_->tracks, b_->length, b_->commandpages);
    return b_.release();
}

void song_reader::playseq_reader::begin(const std::string* name) {
    p_ = std::make_unique<playseq>();
    if (name) p_->name = name_string(*name, name->size(), "playseq");
}

void song_reader::playseq_reader::position(std::optional<long long> number, std::optional<long long> content) {
    std::optional<int> slot = slot_number(number.value_or(0), "position", song_file_limits::max_position_number);
    if (!slot) return;
    p_->blocknumbers.resize(*slot + 1, 0);
    p_->blocknumbers[*slot] = to_int(content.value_or(0));
}

playseq* song_reader::playseq_reader::finish() { return p_.release(); }

playseq* song_reader::playseq_reader::finish(int& position_budget) {
    if (p_->length() > position_budget) {
        ravlo::log_warning("XML error: playseq of %d positions skipped "
                     "(the song's playing sequences may hold %d positions in all)",
                     p_->length(), song_file_limits::max_positions);
        p_.reset();
        return nullptr;
    }
    position_budget -= p_->length();
    return p_.release();
}

void song_reader::instrument_reader::begin(const std::string* name) {
    i_ = std::make_unique<instrument>();
    i_->name = name ? name_string(*name, name->size(), "instrument") : std::string();
    skipped_ = 0;
}

void song_reader::instrument_reader::output(const output_values& values) {
    if (i_->numoutputs() >= song_file_limits::max_outputs) {
        skipped_++;
        return;
    }
    auto o = std::make_unique<instrument_output>();
    if (values.midiinterface) o->midiinterfacename = name_string(*values.midiinterface, values.midiinterface->size(), "interface");
    read_settings(values, *o, true);
    i_->outputs.push_back(std::move(o));
}

instrument* song_reader::instrument_reader::finish(const std::string* content, std::size_t content_bytes,
                                                   const output_values& own) {
    if (skipped_ > 0)
        ravlo::log_warning("XML error: instrument \"%s\": %lld outputs past the first %d skipped",
                     i_->name->c_str(), skipped_, song_file_limits::max_outputs);
    if (!i_->outputs.empty()) return i_.release();

    // The older form: the name is the element's text and the element itself
    // carries the one output's settings.
    i_->name = content ? name_string(*content, content_bytes, "instrument") : std::string();
    auto o = std::make_unique<instrument_output>();
    read_settings(own, *o, false);
    i_->outputs.push_back(std::move(o));
    return i_.release();
}

void song_reader::message_reader::begin(const std::string* name) {
    m_ = std::make_unique<message>();
    if (name) m_->name = name_string(*name, name->size(), "message");
    content_ = false;
    characters_ = 0;
    high_ = -2;
    unreadable_ = 0;
}

void song_reader::message_reader::content(const char* digits, std::size_t size) {
    content_ = true;
    for (std::size_t i = 0; i < size; i++) {
        characters_++;
        if (characters_ / 2 > song_file_limits::max_message_bytes) {
            // Too long to keep: only its length counts from here on.
            characters_ += size - i - 1;
            m_->data = {};
            return;
        }
        if (high_ == -2) {
            high_ = hex_digit(digits[i]);
            continue;
        }
        const int low = hex_digit(digits[i]);
        if (high_ < 0) {
            unreadable_++;
            m_->data.push_back(0);
        } else {
            m_->data.push_back(static_cast<std::uint8_t>(low < 0 ? high_ : high_ * 16 + low));
        }
        high_ = -2;
    }
}

message* song_reader::message_reader::finish(std::optional<long long> autosend) {
    if (content_) {
        if (characters_ / 2 > song_file_limits::max_message_bytes) {
            ravlo::log_warning("XML error: message \"%s\" of %zu bytes skipped (a message may hold %zu bytes)",
                         message_name(*m_), characters_ / 2, song_file_limits::max_message_bytes);
            return nullptr;
        }
        if (unreadable_ > 0)
            ravlo::log_warning("XML error: %d byte%s of message \"%s\" not hexadecimal, read as 0", unreadable_,
                         unreadable_ == 1 ? "" : "s", message_name(*m_));
    }
    m_->autosend = to_int(autosend.value_or(0));
    return m_.release();
}

// The element readers on a whole tree: each walks its element's attributes
// and children into the reader of its record.

block* song_reader::block_parse_within(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur, std::size_t& grid_budget) {
    if (!expect_element(cur, "block", ns, "block")) return nullptr;
    block_reader reader;
    const attribute_string name(cur, "name");
    if (!reader.begin(number_attribute(cur, "tracks"), number_attribute(cur, "length"),
                      number_attribute(cur, "commandpages"), name.get(), grid_budget))
        return nullptr;
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        if (is_element(child, "note", ns))
            reader.note(number_attribute(child, "line"), number_attribute(child, "track"),
                        number_attribute(child, "instrument"), number_content(child));
        else if (is_element(child, "command", ns))
            reader.command(number_attribute(child, "line"), number_attribute(child, "track"),
                           number_attribute(child, "commandpage"), number_attribute(child, "value"),
                           number_content(child));
    }
    return reader.finish();
}

block* block_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur) {
    std::size_t budget = song_file_limits::max_grid_bytes;
    return block_parse_within(doc, ns, cur, budget);
}

// Reads the positions of a playing sequence element into `reader`.
static bool read_playseq(xmlNsPtr ns, xmlNodePtr cur, playseq_reader& reader) {
    if (!expect_element(cur, "playingsequence", ns, "playseq")) return false;
    const attribute_string name(cur, "name");
    reader.begin(name.get());
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next)
        if (is_element(child, "position", ns)) reader.position(number_attribute(child, "number"), number_content(child));
    return true;
}

playseq* playseq_parse(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur) {
    playseq_reader reader;
    return read_playseq(ns, cur, reader) ? reader.finish() : nullptr;
}

playseq* song_reader::playseq_parse_within(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur, int& position_budget) {
    playseq_reader reader;
    return read_playseq(ns, cur, reader) ? reader.finish(position_budget) : nullptr;
}

instrument* instrument_parse(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "instrument", ns, "instrument")) return nullptr;
    instrument_reader reader;
    const attribute_string name(cur, "name");
    reader.begin(name.get());
    for (xmlNodePtr child = cur->children; child != nullptr; child = child->next) {
        if (!is_element(child, "output", ns)) continue;
        const attribute_string interface(child, "midiinterface");
        reader.output(output_attributes(child, interface));
    }
    const attribute_string none;
    std::optional<std::string> text;
    if (!reader.has_outputs())
        if (node_text t = content(cur)) text = t.str();
    return reader.finish(text ? &*text : nullptr, text ? text->size() : 0, output_attributes(cur, none));
}

message* message_parse(xmlDocPtr, xmlNsPtr ns, xmlNodePtr cur) {
    if (!expect_element(cur, "message", ns, "message")) return nullptr;
    message_reader reader;
    const attribute_string name(cur, "name");
    reader.begin(name.get());
    if (node_text hex = content(cur)) {
        const std::string_view digits(hex.c_str());
        reader.content(digits.data(), digits.size());
    }
    return reader.finish(number_attribute(cur, "autosend"));
}

}  // namespace ravlo
