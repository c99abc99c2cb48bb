// What the song file readers share: the record readers that both the stream
// reader (song_load) and the tree reader (song_parse) read each record
// through, so that both report alike; finding elements and attributes in a
// parsed tree without copying their text; reading numbers the way song
// files write them; and the reports they print.
//
// Numbers are decimal: leading white space and a sign are accepted, reading
// stops at the first character that is not a digit, and text without digits
// reads as 0. Values too large for any field saturate instead of wrapping;
// each field then keeps what it can hold (the low 8 bits of a note, say).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "model/song.h"
#include "model/song_limits.h"

namespace ravlo {

namespace song_reader {

// True when `node` is an element named `name` in namespace `ns` (null: none).
bool is_element(xmlNodePtr node, const char* name, xmlNsPtr ns);

// The text of an attribute or of an element's content, borrowed from the
// tree when it is a single text node and owned otherwise.
class node_text {
public:
    node_text() = default;
    // Text that stays in the tree.
    static node_text borrow(const xmlChar* text) {
        node_text t;
        t.text_ = text;
        return t;
    }
    // Text allocated by libxml2, released with this value.
    static node_text own(xmlChar* text) {
        node_text t;
        t.text_ = text;
        t.owned_ = text;
        return t;
    }
    node_text(node_text&& other) noexcept : text_(other.text_), owned_(other.owned_) {
        other.text_ = nullptr;
        other.owned_ = nullptr;
    }
    node_text(const node_text&) = delete;
    node_text& operator=(const node_text&) = delete;
    node_text& operator=(node_text&&) = delete;
    ~node_text() { xmlFree(owned_); }

    explicit operator bool() const { return text_ != nullptr; }
    const char* c_str() const { return reinterpret_cast<const char*>(text_); }
    std::string str() const { return text_ ? std::string(c_str()) : std::string(); }

private:
    const xmlChar* text_ = nullptr;
    xmlChar* owned_ = nullptr;
};

// The value of attribute `name` of `node`; empty (false) when absent.
node_text attribute(xmlNodePtr node, const char* name);
// The element's content: the text of its first child when that is text.
// Comments are passed over: the first child is the first that is not one.
node_text content(xmlNodePtr node);

// A name read from the file, cut (at a character boundary) to the name bound
// of model/song_limits.h with a report naming `what` had the name.
std::string name_string(const node_text& name, const char* what);
// A volume read from the file, held to 0..127 with a report naming `what`
// when it lay outside.
int volume(long long value, const char* what);

// Reads a decimal number from the start of `text` (0 without digits).
long long parse_number(const char* text);
// The number in attribute `name`, or nothing when the attribute is absent.
std::optional<long long> number_attribute(xmlNodePtr node, const char* name);
// The number in the element's content, or nothing when it has none.
std::optional<long long> number_content(xmlNodePtr node);

// A number narrowed to an int field, saturating at the field's bounds.
int to_int(long long value);

// True when `node` is an element named `name` in namespace `ns`; otherwise
// reports that it is not the `expected` one, unless it is a comment: a
// warning for a record that the reader skips, an error (`fatal`) for a
// root that is no song.
bool expect_element(xmlNodePtr node, const char* name, xmlNsPtr ns, const char* expected, bool fatal = false);
// Checks an entry's slot number: absent or outside 0..max is reported as
// skipped and gives nothing.
std::optional<int> slot_number(std::optional<long long> number, const char* what, int max);

// Reading one block in steps: its attributes, then each note and command
// cell, then the block. The tree reader and the stream reader both use it,
// so both report alike.
class block_reader {
public:
    // Creates the block from its attributes (absent ones take their
    // defaults); false (after a report) when it is refused, its grids are
    // not taken from `grid_budget` then. `name` is null when absent.
    bool begin(std::optional<long long> tracks, std::optional<long long> length,
               std::optional<long long> commandpages, const std::string* name, std::size_t& grid_budget);
    // Sets the cell of one "note" element, or counts it as outside.
    void note(std::optional<long long> line, std::optional<long long> track, std::optional<long long> instrument,
              std::optional<long long> content);
    // Sets the cell of one "command" element, or counts it as outside.
    void command(std::optional<long long> line, std::optional<long long> track, std::optional<long long> page,
                 std::optional<long long> value, std::optional<long long> content);
    // The block read, after the report of cells outside it.
    block* finish();

private:
    std::unique_ptr<block> b_;
    int outside_ = 0;
};

// Reading one playing sequence in steps: its name, then each position.
class playseq_reader {
public:
    void begin(const std::string* name);
    // One "position" element: its "number" (position 0 when absent) and content.
    void position(std::optional<long long> number, std::optional<long long> content);
    // The playing sequence, or null (after a report) when its positions
    // would take the song past `position_budget`, which they are taken from.
    playseq* finish(int& position_budget);
    // The playing sequence, whatever its length.
    playseq* finish();

private:
    std::unique_ptr<playseq> p_;
};

// The settings of one instrument output as a file gives them; each is
// absent when its attribute is.
struct output_values {
    const std::string* midiinterface = nullptr;
    std::optional<long long> midipreset, midichannel, defaultvelocity, transpose, hold;
};

// Reading one instrument in steps: its name, then each output, then (for
// the older form without outputs) its content and its own settings.
class instrument_reader {
public:
    // `name` is null when the attribute is absent.
    void begin(const std::string* name);
    // One "output" element; beyond the bound on outputs it is counted and skipped.
    void output(const output_values& values);
    // True when the instrument has outputs, so the older form does not apply.
    bool has_outputs() const { return !i_->outputs.empty(); }
    // The instrument; without outputs it is read in the older form from
    // `content` (the element's text, null without any; `content_bytes` its
    // whole length, of which `content` may hold only the first
    // max_name_bytes + 1) and `own`, the element's own settings.
    instrument* finish(const std::string* content, std::size_t content_bytes, const output_values& own);

private:
    std::unique_ptr<instrument> i_;
    long long skipped_ = 0;
};

// Reading one stored message in steps: its name, its hexadecimal digits as
// they come, then its "autosend".
class message_reader {
public:
    void begin(const std::string* name);
    // The element has content: `digits` are its next characters (called
    // once per piece, at least once).
    void content(const char* digits, std::size_t size);
    // The message, or null (after a report) when it holds more bytes than a
    // message may.
    message* finish(std::optional<long long> autosend);

private:
    std::unique_ptr<message> m_;
    bool content_ = false;
    std::size_t characters_ = 0;  // of the content, all of them
    int high_ = -2;               // the first digit of a pair read halfway (-2: none)
    int unreadable_ = 0;
};

// A name read from the file: `kept` holds its first bytes (at least
// max_name_bytes + 1 of them when it is longer), `bytes` its whole length.
std::string name_string(std::string_view kept, std::size_t bytes, const char* what);

// The record readers' number checks and list operations, shared by the
// tree reader and the stream reader.

// Stores `record` in the slot `number` names, growing the list to it and
// setting its count to number + 1; an absent or too large number is
// reported and the record released.
template <typename Record>
void store_numbered(std::vector<std::unique_ptr<Record>>& list, std::optional<long long> number, Record* parsed,
                    const char* what);
// One entry of the section list.
void read_section(song& s, std::optional<long long> number, std::optional<long long> content);
// One entry of the track list; `name` is its content (null without any),
// of which the first bytes are kept (see name_string).
void read_track(song& s, std::optional<long long> number, std::optional<long long> volume,
                std::optional<long long> mute, std::optional<long long> solo, const std::string* name,
                std::size_t name_bytes);
// One entry of the older track list: its "track" number and its content.
void read_trackvolume(song& s, std::optional<long long> number, std::optional<long long> content);
// Makes a loaded song safe to play, reporting each repair.
void complete(song& s);

// block_parse with a limit on the grid bytes it may allocate; the block's
// grids are taken from `grid_budget`.
block* block_parse_within(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur, std::size_t& grid_budget);

// playseq_parse with a limit on the positions it may hold; its positions are
// taken from `position_budget`.
playseq* playseq_parse_within(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur, int& position_budget);

template <typename Record>
void store_numbered(std::vector<std::unique_ptr<Record>>& list, std::optional<long long> number, Record* parsed,
                    const char* what) {
    std::unique_ptr<Record> record(parsed);
    if (!record) return;
    std::optional<int> slot = slot_number(number, what, song_file_limits::max_list_number);
    if (!slot) return;
    list.resize(*slot + 1);
    list[*slot] = std::move(record);
}

}  // namespace song_reader

}  // namespace ravlo
