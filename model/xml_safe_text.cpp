// Replacing what XML 1.0 cannot hold (xml_safe_text.h). UTF-8 is decoded by
// hand: overlong forms, encoded surrogates, values past U+10FFFF and
// truncated sequences are not well-formed, and each of their bytes is
// replaced on its own.
#include "model/xml_safe_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The length of the run of plain ASCII characters (U+0020 to U+007F) at
// `at`, taken sixty-four and sixteen bytes at a time: most names are nothing
// else. Its reads stay inside the text by construction, so the fuzz build
// leaves this one loop without its checks and coverage counting, which would
// cost a megabyte name a millisecond on every run.
#if defined(__clang__)
__attribute__((no_sanitize("address", "coverage")))
#endif
std::size_t plain_run(std::string_view text, std::size_t at) {
    const std::size_t start = at;
#if defined(__SSE2__)
    // A byte below 0x20 or from 0x80 up is below 0x20 as a signed byte.
    const __m128i space = _mm_set1_epi8(0x20);
    // Sixty-four bytes a step while they are all plain, one test for the four loads.
    for (; at + 64 <= text.size(); at += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(text.data() + at);
        const __m128i low = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(_mm_loadu_si128(p), space), _mm_cmplt_epi8(_mm_loadu_si128(p + 1), space)),
            _mm_or_si128(_mm_cmplt_epi8(_mm_loadu_si128(p + 2), space), _mm_cmplt_epi8(_mm_loadu_si128(p + 3), space)));
        if (_mm_movemask_epi8(low) != 0) break;
    }
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        if (_mm_movemask_epi8(_mm_cmplt_epi8(bytes, space)) != 0) break;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + at, 8);
        // No byte with its high bit set, and none below 0x20.
        if (((w | ((w - 0x20 * ones) & ~w)) & highs) != 0) break;
    }
    return at - start;
}

}  // namespace

bool xml_text_is_safe(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t plain = plain_run(text, at)) {
            at += plain;
            continue;
        }
        std::uint32_t c = 0;
        const std::size_t length = decode(text, at, c);
        if (length == 0 || !xml_char(c)) return false;
        at += length;
    }
    return true;
}

std::size_t xml_safe_size(std::string_view text) {
    std::size_t size = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t plain = plain_run(text, at)) {
            size += plain;
            at += plain;
            continue;
        }
        std::uint32_t c = 0;
        const std::size_t length = decode(text, at, c);
        if (length == 0) {
            size += replacement.size();
            at++;
        } else {
            size += xml_char(c) ? length : replacement.size();
            at += length;
        }
    }
    return size;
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
