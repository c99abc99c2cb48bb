// Tree walking, number reading and reports shared by the song file reader.
#include "model/song_reader_util.h"

#include "model/song_limits.h"
#include "util/logging.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace ravlo {

namespace song_reader {

bool is_element(xmlNodePtr node, const char* name, xmlNsPtr ns) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return false;
    if (std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) return false;
    if (ns == nullptr || node->ns == nullptr) return ns == node->ns;
    return xmlStrEqual(ns->href, node->ns->href) != 0;
}

// The text of a node list: borrowed when it is one text node, else joined.
// Entity references are kept as they are written ("&name;"), never
// expanded, so a file cannot make one attribute stand for megabytes.
static node_text list_text(xmlNodePtr first) {
    if (first->next == nullptr && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE))
        return node_text::borrow(first->content != nullptr ? first->content
                                                           : reinterpret_cast<const xmlChar*>(""));
    xmlChar* joined = xmlNodeListGetString(first->doc, first, 0);
    if (joined == nullptr) return node_text::borrow(reinterpret_cast<const xmlChar*>(""));
    return node_text::own(joined);
}

node_text attribute(xmlNodePtr node, const char* name) {
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        if (a->children == nullptr) return node_text::borrow(reinterpret_cast<const xmlChar*>(""));
        return list_text(a->children);
    }
    return {};
}

node_text content(xmlNodePtr node) {
    xmlNodePtr first = node->children;
    while (first != nullptr && first->type == XML_COMMENT_NODE) first = first->next;
    if (first == nullptr) return {};
    if (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) return {};
    return node_text::borrow(first->content != nullptr ? first->content
                                                       : reinterpret_cast<const xmlChar*>(""));
}

std::string name_string(const node_text& name, const char* what) {
    std::string s = name.str();
    if (s.size() <= song_file_limits::max_name_bytes) return s;
    const std::size_t bytes = s.size();
    std::size_t cut = song_file_limits::max_name_bytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;  // not inside a character
    s.resize(cut);
    ravlo::log_warning("XML error: %s name of %zu bytes cut to %zu bytes", what, bytes, cut);
    return s;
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
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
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
    if (*number < 0 || *number > max) {
        ravlo::log_warning("XML error: %s number %lld skipped (numbers run from 0 to %d)", what,
                           *number, max);
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

}  // namespace song_reader

}  // namespace ravlo
