// Text as XML 1.0 can hold it.
//
// A name in the song records may hold any bytes, but a song file can only
// hold characters that XML 1.0 allows: tab, line feed, carriage return and
// the characters from U+0020 up, except the surrogates U+D800..U+DFFF and
// U+FFFE and U+FFFF, all in well-formed UTF-8. The writer passes every name
// through xml_safe_text, so that it never writes a file its reader refuses:
// each character outside that set, and each byte that is not part of
// well-formed UTF-8, becomes U+FFFD (the replacement character); the rest of
// the name is kept as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlo {

// The text with everything XML 1.0 cannot hold replaced by U+FFFD.
std::string xml_safe_text(std::string_view text);

// The length of xml_safe_text(text), counted without building it.
std::size_t xml_safe_size(std::string_view text);

// True when xml_safe_text would give the text back unchanged.
bool xml_text_is_safe(std::string_view text);

}  // namespace ravlo
