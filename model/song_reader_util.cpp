// Tree walking, number reading and reports shared by the song file reader.
#include "model/song_reader_util.h"
#include "util/logging.h"

#include "model/song_limits.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ravlo {

namespace song_reader {

bool is_element(xmlNodePtr node, const char* name, xmlNsPtr ns) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return false;
    if (std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) return false;
    // Two elements without a namespace match, while a namespace on just one side does not.
    if (ns == nullptr || node->ns == nullptr) return ns == node->ns;
    // Namespaces are compared by URI, so a file may bind a different prefix, or another xmlNs
    // object, to the same namespace.
    return xmlStrEqual(ns->href, node->ns->href) != 0;
}

// The text of a node list: borrowed when it is one text node, else joined.
// Entity references are kept as they are written ("&name;"), never
// expanded, so a file cannot make one attribute stand for megabytes.
static node_text list_text(xmlNodePtr first) {
    if (first->next == nullptr && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE))
        return node_text::borrow(first->content != nullptr ? first->content
                                                           : reinterpret_cast<const xmlChar*>(""));
    // The last argument, 0, is what keeps entity references in their written form. The joined copy
    // is allocated by libxml2, so it goes into an owning node_text, whose destructor releases it
    // with xmlFree.
    xmlChar* joined = xmlNodeListGetString(first->doc, first, 0);
    if (joined == nullptr) return node_text::borrow(reinterpret_cast<const xmlChar*>(""));
    return node_text::own(joined);
}

node_text attribute(xmlNodePtr node, const char* name) {
    // Matches the local name without looking at the attribute's namespace.
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        // An attribute written as "" has no child nodes. It yields empty text rather than an
        // absent value, so number_attribute reads it as 0 instead of leaving the field's default.
        if (a->children == nullptr) return node_text::borrow(reinterpret_cast<const xmlChar*>(""));
        return list_text(a->children);
    }
    return {};
}

node_text content(xmlNodePtr node) {
    xmlNodePtr first = node->children;
    while (first != nullptr && first->type == XML_COMMENT_NODE) first = first->next;
    // Nothing is returned when the element is empty or starts with a child element; text after
    // such a child is not looked at. Borrowed text is valid just as long as the tree.
    if (first == nullptr) return {};
    if (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) return {};
    return node_text::borrow(first->content != nullptr ? first->content
                                                       : reinterpret_cast<const xmlChar*>(""));
}

std::string name_string(const node_text& name, const char* what) {
    const std::string_view s = name ? std::string_view(name.c_str()) : std::string_view();
    return name_string(s, s.size(), what);
}

std::string name_string(std::string_view kept, std::size_t bytes, const char* what) {
    if (bytes <= song_file_limits::max_name_bytes) return std::string(kept);
    // Reading kept[cut] needs one byte past the bound, hence the max_name_bytes + 1 bytes that
    // callers must keep. If that byte continues a UTF-8 character, the cut moves back to the
    // character's first byte, which is dropped too: a three-byte character starting at bound - 1
    // gives a name of bound - 1 bytes.
    std::size_t cut = song_file_limits::max_name_bytes;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) cut--;  // not inside a character
    ravlo::log_warning("XML error: %s name of %zu bytes cut to %zu bytes", what, bytes, cut);
    return std::string(kept.substr(0, cut));
}

int volume(long long value, const char* what) {
    const int v = song_file_limits::clamp_volume(value);
    if (v != value) ravlo::log_warning("XML error: %s volume %lld read as %d", what, value, v);
    return v;
}

long long parse_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        const int digit = *p - '0';
        // The test comes before the multiplication because signed overflow is undefined. With
        // 922337203685477580 read so far, a digit 7 still gives LLONG_MAX exactly, while an 8
        // saturates. Once saturated, the value stays there through further digits.
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    // The magnitude is at most LLONG_MAX, so negating it cannot overflow.
    return negative ? -value : value;
}

std::optional<long long> number_attribute(xmlNodePtr node, const char* name) {
    node_text t = attribute(node, name);
    if (!t) return std::nullopt;
    return parse_number(t.c_str());
}

std::optional<long long> number_content(xmlNodePtr node) {
    node_text t = content(node);
    if (!t) return std::nullopt;
    return parse_number(t.c_str());
}

int to_int(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool expect_element(xmlNodePtr node, const char* name, xmlNsPtr ns, const char* expected, bool fatal) {
    if (is_element(node, name, ns)) return true;
    // Comments between records are legitimate, so they are passed over without a report, even when
    // `fatal` is set.
    if (node->type == XML_COMMENT_NODE) return false;
    const char* got = node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
    if (fatal)
        ravlo::log_error("XML error: expected %s, got %s", expected, got);
    else
        ravlo::log_warning("XML error: expected %s, got %s", expected, got);
    return false;
}

std::optional<int> slot_number(std::optional<long long> number, const char* what, int max) {
    if (!number) {
        ravlo::log_warning("XML error: %s without number skipped", what);
        return std::nullopt;
    }
    // The range is checked on the long long, before narrowing, so a huge or saturated number is
    // refused instead of wrapping into a valid slot. `max` itself is accepted: for tracks it is
    // 255, so 256 is skipped.
    if (*number < 0 || *number > max) {
        ravlo::log_warning("XML error: %s number %lld skipped (numbers run from 0 to %d)", what,
                     *number, max);
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

namespace {

// The track record of slot `number`, growing the list with zero-filled
// records up to it and setting its count to number + 1.
track& track_slot(song& s, int number) {
    while (s.maxtracks() <= number) s.tracks.push_back(std::make_unique<track>());
    // The loop has already created real records up to `number`, since resize alone would add null
    // pointers. What is left for resize is to shorten the list: a number lower than an earlier one
    // drops the records above it.
    s.tracks.resize(number + 1);
    return *s.tracks[number];
}

}  // namespace

void read_section(song& s, std::optional<long long> number, std::optional<long long> content) {
    std::optional<int> slot = slot_number(number, "section", song_file_limits::max_position_number);
    if (!slot) return;
    // Section numbers that the file leaves out become 0, the first playseq.
    s.sections.resize(*slot + 1, 0);
    // An out-of-range playseq number is stored as it is; complete() redirects it once the playseq
    // count is known.
    if (content) s.sections[*slot] = to_int(*content);
}

void read_track(song& s, std::optional<long long> number, std::optional<long long> volume_value,
                std::optional<long long> mute, std::optional<long long> solo, const std::string* name,
                std::size_t name_bytes) {
    std::optional<int> slot = slot_number(number, "track", song_file_limits::max_tracks - 1);
    if (!slot) return;
    track& t = track_slot(s, *slot);
    // Absent attributes leave the field as the slot had it: zero in a fresh record, the earlier
    // value when a track number is repeated.
    if (volume_value) t.volume = volume(*volume_value, "track");
    if (mute) t.mute = to_int(*mute);
    if (solo) t.solo = to_int(*solo);
    if (name) t.name = name_string(*name, name_bytes, "track");
}

void read_trackvolume(song& s, std::optional<long long> number, std::optional<long long> content) {
    std::optional<int> slot = slot_number(number, "trackvolume", song_file_limits::max_tracks - 1);
    if (!slot) return;
    track& t = track_slot(s, *slot);
    if (content) {
        // The older form packs both settings into one number: bits 0 to 6 are the volume, bit 7 is
        // mute. 200 reads as volume 72, muted. Masking keeps the volume within 0..127, so no
        // clamping is needed.
        t.volume = static_cast<int>(*content & 127);
        t.mute = static_cast<int>((*content >> 7) & 1);
    }
}

// The order matters: blocks and playseqs are filled first, so that index 0 exists and no slot is
// null when the later loops dereference them and redirect references there. Empty instrument and
// message slots are left null.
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
    // Runs after the playseq list has its final length, against which the references are checked.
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
    // Substituted blocks count towards the width as well. A track list longer than the widest
    // block is kept as it is.
    int widest = 0;
    for (const auto& b : s.blocks) widest = std::max(widest, b->tracks);
    while (s.maxtracks() < widest) {
        char name[24];
        // Slots count from 0 but names from 1: with two tracks and a widest block of four, "Track
        // 3" and "Track 4" are added.
        std::snprintf(name, sizeof name, "Track %d", s.maxtracks() + 1);
        s.tracks.emplace_back(track_new(name));
    }
}

}  // namespace song_reader

}  // namespace ravlo
