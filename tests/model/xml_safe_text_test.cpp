// Measuring a name as the file holds it: xml_safe_size counts what
// xml_safe_text would build, for every kind of character it replaces, and
// name_bytes measures a long name by it.
#include <gtest/gtest.h>

#include <string>

#include "model/song_limits.h"
#include "model/xml_safe_text.h"

using namespace ravlo;

TEST(XmlSafeSize, CountsWhatXmlSafeTextBuilds) {
    const struct {
        const char* what;
        std::string text;
        std::size_t size;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII with tab, line feed and carriage return", "a\tb\nc\rd", 7},
        {"characters of two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", 9},
        {"control characters", std::string("\x01\x1b\0", 3), 9},
        {"bytes that are not UTF-8", "\xFF\xFE", 6},
        {"an overlong slash", "\xC0\xAF", 6},
        {"an encoded surrogate", "\xED\xA0\x80", 9},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", 6},
        {"a value past U+10FFFF", "\xF4\x90\x80\x80", 12},
        {"a sequence cut short", "ab\xE2\x82", 8},
        {"U+FFFD itself", "\xEF\xBF\xBD", 3},
        {"long ASCII runs with what is replaced between them", "abcdefghijk\x01lmnopqrstuvwxyz\xFF" "ABCDEFGH\x7F", 41},
        {"a control character right after eight plain bytes", "abcdefgh\x1f", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xml_safe_size(c.text), c.size);
        EXPECT_EQ(xml_safe_size(c.text), xml_safe_text(c.text).size());
    }
}

TEST(XmlSafeSize, MeasuresALongNameAsTheFileHoldsIt) {
    namespace lim = song_file_limits;
    // Past a third of the bound a name is counted; bytes that are not
    // UTF-8 take three each.
    const std::string latin1(lim::max_name_bytes / 2, '\xE9');
    EXPECT_EQ(lim::name_bytes(latin1), 3 * latin1.size());
    const std::string ascii(lim::max_name_bytes + 1, 'n');
    EXPECT_EQ(lim::name_bytes(ascii), ascii.size());
    const std::string mixed = std::string(lim::max_name_bytes / 3, 'a') + "\x01";
    EXPECT_EQ(lim::name_bytes(mixed), mixed.size() + 2);
}
