// The streaming XML serialiser: escaping as libxml2 serialises a document
// without a declared encoding, and a buffer flushed to a stdio stream.
#include "model/xml_output.h"

#include <charconv>
#include <cstdint>

namespace {

constexpr char32_t replacement = 0xFFFD;

// True when XML 1.0 can hold the character.
bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the UTF-8 character at the start of `s` (not empty) into `c`;
// returns the bytes it takes. A malformed sequence gives U+FFFD and the
// length of its longest well-formed start (at least one byte).
std::size_t decode(std::string_view s, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        c = replacement;
        return 1;
    }
    for (std::size_t i = 1; i < length; i++) {
        const bool fits = i < s.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
        if (!fits) {
            c = replacement;
            return i;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return length;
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
    buffer_.push_back(' ');
    buffer_.append(name);
    buffer_.append("=\"");
    append_decimal(value);
    buffer_.push_back('"');
}

void xml_output::attribute(std::string_view name, std::string_view value) {
    buffer_.push_back(' ');
    buffer_.append(name);
    buffer_.append("=\"");
    append_escaped(value, true);
    buffer_.push_back('"');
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
    if (stream_ == nullptr) return !failed_;
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size())
        failed_ = true;
    buffer_.clear();
    return !failed_;
}

void xml_output::append_decimal(long long value) {
    char digits[24];
    buffer_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void xml_output::append_escaped(std::string_view value, bool in_attribute) {
    while (!value.empty()) {
        char32_t c;
        const std::size_t length = decode(value, c);
        value.remove_prefix(length);
        if (!xml_char(c)) c = replacement;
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
