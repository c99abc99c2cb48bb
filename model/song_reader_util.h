// What the song file reader's element readers share: finding elements and
// attributes in the parsed tree without copying their text, reading numbers
// the way song files write them, and the reports it prints.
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

#include <libxml/tree.h>

#include "model/song.h"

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

// Reading one block element in steps: its attributes, then each of its
// children, then the block.
class block_reader {
public:
    // Reads the attributes of element `cur` and creates the block; false
    // (after a report) when it is refused, its grids are not taken from
    // `grid_budget` then.
    bool begin(xmlNsPtr ns, xmlNodePtr cur, std::size_t& grid_budget);
    // Reads one child: a note or command element sets its cell.
    void child(xmlNodePtr child);
    // The block read, after the report of cells outside it.
    block* finish();

private:
    xmlNsPtr ns_ = nullptr;
    std::unique_ptr<block> b_;
    int outside_ = 0;
};

// block_parse with a limit on the grid bytes it may allocate; the block's
// grids are taken from `grid_budget`.
block* block_parse_within(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur, std::size_t& grid_budget);

// playseq_parse with a limit on the positions it may hold; its positions are
// taken from `position_budget`.
playseq* playseq_parse_within(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur, int& position_budget);

}  // namespace song_reader

}  // namespace ravlo
