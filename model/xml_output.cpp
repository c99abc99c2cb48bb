// The streaming XML serialiser: escaping as libxml2 serialises a document
// without a declared encoding, and a buffer flushed to a stdio stream.
#include "model/xml_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "model/xml_safe_text.h"

namespace ravlo {

namespace {

// Decodes the character at the start of `s` (well-formed UTF-8, not empty)
// into `c`; returns the bytes it takes.
std::size_t decode(std::string_view s, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; i++) c = (c << 6) | (byte(i) & 0x3F);
    return length;
}

// The bytes written as they are, in element text or in an attribute value.
constexpr std::array<bool, 256> verbatim_bytes(bool in_attribute) {
    std::array<bool, 256> verbatim{};
    for (int c = 0x20; c < 0x80; c++) verbatim[c] = c != '<' && c != '>' && c != '&' && (c != '"' || !in_attribute);
    verbatim['\t'] = verbatim['\n'] = !in_attribute;
    return verbatim;
}
constexpr std::array<bool, 256> verbatim_in_text = verbatim_bytes(false), verbatim_in_attribute = verbatim_bytes(true);

// The length of the run at the start of `value` that is written as it is:
// ASCII without markup characters (and, in an attribute, without the double
// quote and the white space it writes as references). A name is mostly
// nothing else, so it goes into the buffer in one piece. Its reads stay
// inside the text by construction, so the fuzz build leaves this one loop
// without its coverage counting.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
std::size_t verbatim_run(std::string_view value, bool in_attribute) {
    const std::array<bool, 256>& verbatim = in_attribute ? verbatim_in_attribute : verbatim_in_text;
    std::size_t n = 0;
    while (n < value.size() && verbatim[static_cast<std::uint8_t>(value[n])]) n++;
    return n;
}

}  // namespace

xml_output::xml_output(std::FILE* stream) : stream_(stream) { buffer_.reserve(flush_size + 4096); }

void xml_output::raw(std::string_view text) {
    buffer_.append(text);
    maybe_flush();
}

void xml_output::open(std::string_view name) {
    buffer_.push_back('<');
    buffer_.append(name);
    tag_open_ = true;
}

void xml_output::attribute(std::string_view name, long long value) {
    // ' name="value"' put together here and appended in one piece.
    char piece[64];
    if (name.size() + 28 > sizeof piece) {
        attribute_start(name);
        append_decimal(value);
        buffer_.push_back('"');
        return;
    }
    char* at = piece;
    *at++ = ' ';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '=';
    *at++ = '"';
    at = std::to_chars(at, piece + sizeof piece, value).ptr;
    *at++ = '"';
    buffer_.append(piece, static_cast<std::size_t>(at - piece));
}

void xml_output::attribute(std::string_view name, std::string_view value) {
    attribute_start(name);
    append_escaped(value, true);
    buffer_.push_back('"');
}

void xml_output::attribute_start(std::string_view name) {
    char piece[64];
    if (name.size() + 3 > sizeof piece) {
        buffer_.push_back(' ');
        buffer_.append(name);
        buffer_.append("=\"");
        return;
    }
    piece[0] = ' ';
    char* at = std::copy(name.begin(), name.end(), piece + 1);
    *at++ = '=';
    *at++ = '"';
    buffer_.append(piece, static_cast<std::size_t>(at - piece));
}

void xml_output::content() {
    buffer_.push_back('>');
    tag_open_ = false;
}

void xml_output::text(std::string_view value) { append_escaped(value, false); }

void xml_output::number(long long value) { append_decimal(value); }

void xml_output::close(std::string_view name) {
    if (tag_open_) {
        buffer_.append("/>");
        tag_open_ = false;
    } else {
        buffer_.append("</");
        buffer_.append(name);
        buffer_.push_back('>');
    }
    maybe_flush();
}

bool xml_output::flush() {
    if (stream_ == nullptr) return error_ == 0;
    if (error_ == 0 && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size())
        error_ = errno != 0 ? errno : EIO;
    buffer_.clear();
    return error_ == 0;
}

void xml_output::append_decimal(long long value) {
    char digits[24];
    buffer_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void xml_output::append_escaped(std::string_view value, bool in_attribute) {
    // What XML cannot hold is replaced first, so the rest is well-formed
    // UTF-8 of characters XML allows.
    std::string replaced;
    if (!xml_text_is_safe(value)) {
        replaced = xml_safe_text(value);
        value = replaced;
    }
    while (!value.empty()) {
        if (const std::size_t plain = verbatim_run(value, in_attribute)) {
            buffer_.append(value.data(), plain);
            value.remove_prefix(plain);
            continue;
        }
        char32_t c;
        const std::size_t length = decode(value, c);
        value.remove_prefix(length);
        switch (c) {
        case '<': buffer_.append("&lt;"); continue;
        case '>': buffer_.append("&gt;"); continue;
        case '&': buffer_.append("&amp;"); continue;
        case '\r': buffer_.append(in_attribute ? "&#13;" : "&#xD;"); continue;
        case '"':
            if (in_attribute) {
                buffer_.append("&quot;");
                continue;
            }
            break;
        case '\t':
        case '\n':
            if (in_attribute) {
                buffer_.append(c == '\t' ? "&#9;" : "&#10;");
                continue;
            }
            break;
        default: break;
        }
        if (c < 0x80) {
            buffer_.push_back(static_cast<char>(c));
            continue;
        }
        char hex[16];
        char* end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16).ptr;
        buffer_.append("&#x");
        for (char* p = hex; p != end; p++) buffer_.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
        buffer_.push_back(';');
    }
    maybe_flush();
}

}  // namespace ravlo
