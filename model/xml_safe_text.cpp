// Replacing what XML 1.0 cannot hold (xml_safe_text.h). UTF-8 is decoded by
// hand: overlong forms, encoded surrogates, values past U+10FFFF and
// truncated sequences are not well-formed, and each of their bytes is
// replaced on its own.
#include "model/xml_safe_text.h"

#include <cstddef>
#include <cstdint>

namespace ravlo {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// True when XML 1.0 allows the character.
bool xml_char(std::uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return c <= 0x10FFFF;
}

// The length of the well-formed UTF-8 sequence at `at` and its character,
// or 0 when the byte there does not start one.
std::size_t decode(std::string_view text, std::size_t at, std::uint32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) {
        c = first;
        return 1;
    }
    std::size_t length;
    std::uint32_t min;
    if ((first & 0xE0) == 0xC0) {
        length = 2, min = 0x80, c = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, min = 0x800, c = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, c = first & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; i++) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool xml_text_is_safe(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t c = 0;
        const std::size_t length = decode(text, at, c);
        if (length == 0 || !xml_char(c)) return false;
        at += length;
    }
    return true;
}

std::string xml_safe_text(std::string_view text) {
    if (xml_text_is_safe(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t c = 0;
        const std::size_t length = decode(text, at, c);
        if (length == 0) {
            out += replacement;
            at++;
        } else {
            if (xml_char(c))
                out.append(text, at, length);
            else
                out += replacement;
            at += length;
        }
    }
    return out;
}

}  // namespace ravlo
