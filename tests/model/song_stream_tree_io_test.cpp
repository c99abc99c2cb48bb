// The stream reader (song_load) against the tree reader (song_parse on the
// whole document as libxml2 builds it) on the same well-formed files: the
// same song and the same reports, in the same order (libxml2's warnings
// aside, which come in the order the parser finds them). The files hold what a
// tree has and a stream does not: entity references in attributes and in
// content, CDATA sections next to text and to each other, comments and
// processing instructions where content is read, prefixes that name no
// namespace, attributes a DTD adds, and unknown elements at every level.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <string>

#include "model/song_file.h"
#include "tests/model/song_loading.h"
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {

const std::string dtd =
    "<!DOCTYPE song [<!ENTITY e \"12\"><!ENTITY t \"x&amp;y<b>b</b>\"><!ENTITY n \"&e;&e;\"><!ENTITY w \"x&amp;y\">"
    "<!ATTLIST song tempo CDATA \"99\"><!ATTLIST note instrument CDATA \"7\">]>\n";

// A song document with the DTD above, `attributes` on its root and `lists` in it.
std::string document(const std::string& attributes, const std::string& lists) {
    return "<?xml version=\"1.0\"?>\n" + dtd + "<song " + attributes + ">" + lists +
           "<sections><section number=\"0\">0</section></sections>"
           "<playingsequences><playingsequence number=\"0\"><position number=\"0\">0</position>"
           "</playingsequence></playingsequences></song>\n";
}

// The lines of `text` that do (or do not) start with the reader's "XML
// error:": libxml2's own warnings come where the parser is when it finds
// them, which for a tree is before the reader has read anything.
std::string lines(const std::string& text, bool reports) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if ((text.compare(at, 10, "XML error:") == 0) == reports) kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

}  // namespace

TEST(SongStream, ReadsWhatTheTreeReaderReads) {
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"entity references in names and numbers",
         document("name=\"S&e;&amp;\xC3\xA9&w;\" tempo=\"&e;\" mastervolume=\"1&e;\"",
                  "<blocks><block number=\"0\" name=\"&n;\" tracks=\"&e;\"/></blocks>"
                  "<tracks><track number=\"0\">&t;tail</track><track number=\"1\">A &amp; &#233;</track></tracks>")},
        {"cells with comments, CDATA and elements before their content",
         document("", "<blocks><block number=\"0\" tracks=\"2\" length=\"4\" commandpages=\"2\">"
                      "<note line=\"1\" track=\"1\"><!--c-->5<x/>6</note><note line=\"2\">&e;</note>"
                      "<note line=\"3\"><x/>7</note><note line=\"0\" track=\"1\">"
                      "<![CDATA[1]]><![CDATA[2]]>3</note>"
                      "<command line=\"1\" track=\"1\" commandpage=\"1\" value=\"3\"><?pi?>9</command>"
                      "<junk><note line=\"0\" track=\"0\">9</note></junk>text<?pi x?></block></blocks>")},
        {"text, CDATA, references and instructions between the entries of a list",
         document("", "<blocks> <block number=\"0\"/>&e;<?pi?><![CDATA[  ]]><![CDATA[ ]]><![CDATA[a]]>"
                      "<!--c--> x <blk/></blocks><messages>\n<m/>t<!--c-->u</messages>"
                      "<tracks>&t;<trackk/></tracks><trackvolumes>\n\t</trackvolumes>")},
        {"prefixes that name no namespace, and namespaces",
         "<?xml version=\"1.0\"?>\n<song tempo=\"7\" q:tempo=\"5\" xmlns:r=\"urn:r\">"
         "<blocks><p:block number=\"0\"/><r:block number=\"0\"/><block number=\"0\" p:tracks=\"9\" tracks=\"3\">"
         "<p:note line=\"0\">5</p:note><note p:line=\"3\" line=\"1\">6</note></block></blocks>"
         "<r:tracks><track number=\"0\">R</track></r:tracks><tracks><track number=\"0\" p:volume=\"3\">A</track>"
         "<track number=\"1\" xmlns=\"urn:d\">D</track></tracks></song>\n"},
        {"instruments old and new, with their texts",
         document("", "<instruments><instrument number=\"0\" name=\"I&e;\" midichannel=\"3\">Old&#38;name<!--c-->"
                      "</instrument><instrument number=\"1\"><!--c--><![CDATA[cd]]>ata</instrument>"
                      "<instrument number=\"2\" name=\"x\"><output midiinterface=\"1:&e;\" midipreset=\"70000\"/>"
                      "<output/>text</instrument><instrument number=\"3\"><x>y</x>z</instrument>"
                      "<instrument number=\"4\">&t;</instrument></instruments>")},
        {"messages in pieces",
         document("", "<messages><message number=\"0\" name=\"m&e;\" autosend=\"1\">F07E&e;F7</message>"
                      "<message number=\"1\">a<!--c-->bc</message><message number=\"2\"><![CDATA[F0]]>F7</message>"
                      "<message number=\"3\" name=\"odd\">1G2&amp;3</message><message number=\"4\"><![CDATA[]]></message>"
                      "</messages>")},
        {"numbered entries, positions and sections with odd numbers",
         document("", "<playingsequences><playingsequence number=\"1\" name=\"&n;\"><position>1</position>"
                      "<position number=\"-1\">0</position><position number=\"2\"><x/>1</position>junk"
                      "</playingsequence><playingsequence/></playingsequences>"
                      "<sections><section number=\"1\">&e;</section><section number=\"2\"><!--c--> 1<x/></section>"
                      "<section number=\"3\"><![CDATA[1]]>2</section><section>0</section></sections>"
                      "<trackvolumes><trackvolume track=\"1\">200</trackvolume><trackvolume>1</trackvolume>"
                      "</trackvolumes>")},
        {"lists and junk where no list is read",
         document("", "<other><blocks><block number=\"5\"/></blocks></other>stray&e;text<?pi?>"
                      "<blocks><block number=\"1\" tracks=\"300\"/><block number=\"0\" length=\"0\"/></blocks>")},
    };
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("song.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ravlo_test::write_file(path, c.xml);
        std::string streamed_errors;
        song_ptr streamed = song_io_test::load_path(path, &streamed_errors);

        song* tree = nullptr;
        const std::string tree_errors = ravlo_test::capture_stderr([&] {
            xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
            if (doc == nullptr) return;
            tree = song_parse(doc, nullptr, xmlDocGetRootElement(doc));
            xmlFreeDoc(doc);
        });
        song_ptr from_tree(tree);
        ASSERT_TRUE(from_tree) << tree_errors;
        ASSERT_TRUE(streamed) << streamed_errors;
        EXPECT_EQ(lines(streamed_errors, true), lines(tree_errors, true));
        EXPECT_EQ(lines(streamed_errors, false), lines(tree_errors, false));
        EXPECT_EQ(ravlo_test::song_difference(*from_tree, *streamed), "");
    }
}
