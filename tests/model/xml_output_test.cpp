// The streaming serialiser writes what libxml2's own serialiser writes for
// the same element: every character that is escaped, in an attribute value
// and in element text, alone and between runs of plain characters.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "model/xml_output.h"

using namespace ravlo;

namespace {

// libxml2 takes unsigned bytes, so the cast only changes the type; the pointer stays valid no
// longer than the string behind it.
const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// <e a="VALUE" n="NUMBER">VALUE</e> as libxml2 saves it.
std::string saved_by_libxml2(const std::string& value, const char* number_name, long long number) {
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    xmlNodePtr e = xmlNewNode(nullptr, x("e"));
    xmlDocSetRootElement(doc, e);
    // Passing c_str() ends the value at its first NUL, while the other writer gets the whole
    // std::string, so a case value must hold no NUL byte.
    xmlNewProp(e, x("a"), x(value.c_str()));
    xmlNewProp(e, x(number_name), x(std::to_string(number).c_str()));
    // A text node takes the value raw and leaves escaping to the save. It is added even for "", so
    // the element has a child in that case too.
    xmlAddChild(e, xmlNewText(x(value.c_str())));
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &bytes, &size);
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    xmlFree(bytes);
    // The document owns the root, its attributes and the text node, so this one call frees them;
    // the dumped bytes are a separate allocation, copied into `out` before xmlFree.
    xmlFreeDoc(doc);
    return out;
}

// Attributes have to come before content() and text after it. The two raw() calls supply the
// declaration line and the final newline that libxml2 adds itself when it dumps a whole document.
std::string written(const std::string& value, const char* number_name, long long number) {
    xml_output out;
    out.raw("<?xml version=\"1.0\"?>\n");
    out.open("e");
    out.attribute("a", value);
    out.attribute(number_name, number);
    out.content();
    out.text(value);
    out.close("e");
    out.raw("\n");
    return out.buffered();
}

}  // namespace

TEST(XmlOutput, EscapesAsLibxml2SavesTheSameElement) {
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"plain", "Lead synth 2 (soft) #7 ~ 100% [x] {y} 'q' / \\ \x7F"},
        {"markup characters", "<&>"},
        {"a double quote", "say \"hi\""},
        {"tab, line feed and carriage return", "a\tb\nc\rd\r\n"},
        {"characters of two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
        {"escaped characters between long plain runs",
         "the first plain run of many bytes<the second plain run of many bytes&\"\t\nthe last run"},
        {"escaped characters at both ends", "&middle\r"},
        {"nothing but escaped characters", "\"<>&\t\n\r\xC3\xA9\""},
    };
    // Zero, a negative of 19 digits and the largest long long, each under a longer attribute name
    // than the last.
    const struct {
        const char* name;
        long long value;
    } numbers[] = {
        {"n", 0},
        {"number", -1234567890123456789LL},
        {"a_name_long_enough_to_be_written_in_more_than_one_piece", 9223372036854775807LL},
    };
    for (const auto& c : cases)
        for (const auto& n : numbers) {
            // Names the failing pair among the 9 x 3 = 27, since EXPECT_EQ lets the loops go on.
            SCOPED_TRACE(std::string(c.what) + ", number " + n.name);
            EXPECT_EQ(written(c.value, n.name, n.value), saved_by_libxml2(c.value, n.name, n.value));
        }
}
