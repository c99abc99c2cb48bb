// Writing a song file: the document is built with libxml2 element by element
// and attribute by attribute in a fixed order, with line-break text nodes of
// its own for layout, and serialised by libxml2 without indentation, so the
// same song always gives the same bytes.
//
// Layout: "\n\n" before each of the six lists and after the last; inside a
// list a "\n" opens the list and follows every entry; inside a block, a
// playing sequence and an instrument a "\n" follows every child element.
//
// The element writers (`block_save` and its siblings) append whole subtrees
// to a parent. `song_save` serialises as it builds (see song_stream below),
// so a song of millions of cells never becomes a tree of millions of nodes;
// and the names, line breaks and small numbers that nearly every node holds
// live once in the document's dictionary instead of in a copy per node.
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/xmlsave.h>

#include "model/song_file.h"
#include "model/xml_safe_text.h"
#include "util/file_output.h"
#include "util/null_arg.h"

namespace {

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A number as written in the file: decimal, in full.
struct decimal {
    explicit decimal(long long value) {
        length = static_cast<int>(std::to_chars(digits, digits + sizeof digits - 1, value).ptr - digits);
        digits[length] = '\0';
    }
    char digits[24];
    int length;
};

// The shared strings of the document that `song_save` is building.
class shared_strings {
public:
    static constexpr int cached_numbers = 1024;

    explicit shared_strings(xmlDocPtr doc) : doc_(doc), outer_(active_) {
        for (int i = 0; i < cached_numbers; i++) {
            const decimal d(i);
            numbers_[i] = xmlDictLookup(doc->dict, x(d.digits), d.length);
        }
        active_ = this;
    }
    shared_strings(const shared_strings&) = delete;
    shared_strings& operator=(const shared_strings&) = delete;
    ~shared_strings() { active_ = outer_; }

    // The strings of `doc`, or null when song_save is not building it.
    static shared_strings* of(xmlDocPtr doc) {
        return active_ != nullptr && active_->doc_ == doc ? active_ : nullptr;
    }

    // The shared copy of a name given as a string literal.
    xmlChar* name(const char* literal) {
        for (const auto& [key, value] : names_)
            if (key == literal) return const_cast<xmlChar*>(value);
        names_.emplace_back(literal, xmlDictLookup(doc_->dict, x(literal), -1));
        return const_cast<xmlChar*>(names_.back().second);
    }
    // The shared copy of a text.
    xmlChar* text(const char* text, int length) {
        return const_cast<xmlChar*>(xmlDictLookup(doc_->dict, x(text), length));
    }
    // The shared decimal text of a number.
    xmlChar* number(long long value) {
        if (value >= 0 && value < cached_numbers) return const_cast<xmlChar*>(numbers_[value]);
        const decimal d(value);
        return text(d.digits, d.length);
    }

private:
    static thread_local shared_strings* active_;
    xmlDocPtr doc_;
    shared_strings* outer_;
    std::array<const xmlChar*, cached_numbers> numbers_{};
    std::vector<std::pair<const char*, const xmlChar*>> names_;
};

thread_local shared_strings* shared_strings::active_ = nullptr;

// A text node holding `text`, shared when the document is song_save's.
xmlNodePtr new_text(xmlDocPtr doc, const char* text, int length) {
    shared_strings* shared = shared_strings::of(doc);
    if (shared == nullptr) return xmlNewDocTextLen(doc, x(text), length);
    xmlNodePtr node = xmlNewDocText(doc, nullptr);
    node->content = shared->text(text, length);
    return node;
}

// A text node holding a number in decimal.
xmlNodePtr new_number_text(xmlDocPtr doc, long long value) {
    shared_strings* shared = shared_strings::of(doc);
    if (shared == nullptr) {
        const decimal d(value);
        return xmlNewDocTextLen(doc, x(d.digits), d.length);
    }
    xmlNodePtr node = xmlNewDocText(doc, nullptr);
    node->content = shared->number(value);
    return node;
}

// Appends the text of a line break (or two) to `parent`.
void add_text(xmlNodePtr parent, const char* text) {
    xmlAddChild(parent, new_text(parent->doc, text, static_cast<int>(std::char_traits<char>::length(text))));
}

// A new child element of `parent` without attributes or content.
xmlNodePtr add_element(xmlNodePtr parent, const char* name) {
    shared_strings* shared = shared_strings::of(parent->doc);
    xmlNodePtr element = shared != nullptr ? xmlNewDocNodeEatName(parent->doc, nullptr, shared->name(name), nullptr)
                                           : xmlNewDocNode(parent->doc, nullptr, x(name), nullptr);
    return xmlAddChild(parent, element);
}

// A new child element whose content is `content` as text, or none when empty.
xmlNodePtr add_text_element(xmlNodePtr parent, const char* name, const std::string* content) {
    xmlNodePtr element = add_element(parent, name);
    if (content != nullptr && !content->empty())
        xmlAddChild(element, xmlNewDocTextLen(parent->doc, x(content->c_str()), static_cast<int>(content->size())));
    return element;
}

// A new child element with a number as its content.
xmlNodePtr add_number_element(xmlNodePtr parent, const char* name, long long content) {
    xmlNodePtr element = add_element(parent, name);
    xmlAddChild(element, new_number_text(parent->doc, content));
    return element;
}

// Gives `node` the attribute `name` with `value` as its text node.
void set_attribute(xmlNodePtr node, const char* name, xmlNodePtr value) {
    shared_strings* shared = shared_strings::of(node->doc);
    xmlAttrPtr attr = shared != nullptr ? xmlNewNsPropEatName(node, nullptr, shared->name(name), nullptr)
                                        : xmlNewProp(node, x(name), nullptr);
    value->parent = reinterpret_cast<xmlNodePtr>(attr);
    attr->children = attr->last = value;
}

void set_number(xmlNodePtr node, const char* name, long long value) {
    set_attribute(node, name, new_number_text(node->doc, value));
}

// A name attribute; a null name is written as an empty one.
void set_name(xmlNodePtr node, const char* name, const text& value) {
    const std::string s = value ? xml_safe_text(*value) : std::string();
    set_attribute(node, name, xmlNewDocTextLen(node->doc, x(s.c_str()), static_cast<int>(s.size())));
}

// Calls `fn(line, track, cell)` for every note cell that is not empty, in
// the order the file lists them: track by track, line by line.
template <typename Fn>
void for_each_note(const block& b, Fn fn) {
    for (int t = 0; t < b.tracks; t++)
        for (int l = 0; l < b.length; l++) {
            const std::uint8_t* cell = b.note_cell(l, t);
            if (cell[0] != 0 || cell[1] != 0) fn(l, t, cell);
        }
}

// Calls `fn(line, track, page, cell)` for every command cell that is not
// empty, in file order: track by track, line by line, page by page.
template <typename Fn>
void for_each_command(const block& b, Fn fn) {
    for (int t = 0; t < b.tracks; t++)
        for (int l = 0; l < b.length; l++)
            for (int p = 0; p < b.commandpages; p++) {
                const std::uint8_t* cell = b.command_cell(l, t, p);
                if (cell[0] != 0 || cell[1] != 0) fn(l, t, p, cell);
            }
}

// Gives a block element its attributes.
void set_block_attributes(xmlNodePtr element, const block& b, int number) {
    set_number(element, "number", number);
    set_name(element, "name", b.name);
    set_number(element, "tracks", b.tracks);
    set_number(element, "length", b.length);
    set_number(element, "commandpages", b.commandpages);
}

}  // namespace

void block_save(block* block, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(block, "block");
    xmlNodePtr b = add_element(parent, "block");
    set_block_attributes(b, *block, number);
    add_text(b, "\n");
    for_each_note(*block, [&](int l, int t, const std::uint8_t* cell) {
        xmlNodePtr n = add_number_element(b, "note", cell[0]);
        set_number(n, "line", l);
        set_number(n, "track", t);
        set_number(n, "instrument", cell[1]);
        add_text(b, "\n");
    });
    for_each_command(*block, [&](int l, int t, int p, const std::uint8_t* cell) {
        xmlNodePtr c = add_number_element(b, "command", cell[0]);
        set_number(c, "line", l);
        set_number(c, "track", t);
        set_number(c, "commandpage", p);
        set_number(c, "value", cell[1]);
        add_text(b, "\n");
    });
    add_text(parent, "\n");
}

void playseq_save(playseq* playseq, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(playseq, "playseq");
    xmlNodePtr p = add_element(parent, "playingsequence");
    set_number(p, "number", number);
    set_name(p, "name", playseq->name);
    add_text(p, "\n");
    for (int i = 0; i < playseq->length(); i++) {
        xmlNodePtr pos = add_number_element(p, "position", playseq->blocknumbers[i]);
        set_number(pos, "number", i);
        add_text(p, "\n");
    }
    add_text(parent, "\n");
}

void instrument_save(instrument* instrument, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(instrument, "instrument");
    xmlNodePtr i = add_element(parent, "instrument");
    set_number(i, "number", number);
    set_name(i, "name", instrument->name);
    for (const auto& o : instrument->outputs) {
        add_text(i, "\n");
        xmlNodePtr out = add_element(i, "output");
        if (o->midiinterfacename) set_name(out, "midiinterface", o->midiinterfacename);
        set_number(out, "midipreset", o->midipreset);
        set_number(out, "midichannel", o->midichannel);
        set_number(out, "defaultvelocity", o->defaultvelocity);
        set_number(out, "transpose", o->transpose);
        set_number(out, "hold", o->hold);
        add_text(i, "\n");
    }
    add_text(parent, "\n");
}

void message_save(message* message, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(message, "message");
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * message->data.size());
    for (std::uint8_t byte : message->data) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    xmlNodePtr m = add_text_element(parent, "message", &hex);
    set_number(m, "number", number);
    set_name(m, "name", message->name);
    set_number(m, "autosend", message->autosend);
    add_text(parent, "\n");
}

namespace {

// The output of `song_save`: libxml2's serialiser, writing to a file.
//
// The tree of a large song would hold millions of nodes, and building and
// releasing them costs several times what serialising them does. So the
// document goes out piece by piece as it is built: the small lists as whole
// subtrees, and each block as its start tag followed by its cells, each
// cell serialised from one reused element whose texts are swapped for the
// cell's numbers. The bytes are those of serialising the whole document at
// once: the same serialiser writes every piece, with the same escaping.
class song_stream {
public:
    // A null file name, or libxml2's "-", is standard output.
    explicit song_stream(const char* filename) : output_(filename) {
        file_ = output_.stream();
        if (file_ != nullptr) ctxt_ = xmlSaveToIO(&song_stream::write_to_file, nullptr, this, nullptr, 0);
    }
    song_stream(const song_stream&) = delete;
    song_stream& operator=(const song_stream&) = delete;
    // Unfinished: the serialiser is released and the old file kept.
    ~song_stream() {
        if (ctxt_ != nullptr) xmlSaveClose(ctxt_);
    }

    bool open() const { return ctxt_ != nullptr; }
    // The errno value of the first failure.
    int error() const { return output_.error() != 0 ? output_.error() : EIO; }

    // Serialises one node and everything below it.
    void node(xmlNodePtr node) { xmlSaveTree(ctxt_, node); }
    // Writes text as it is, markup included.
    void raw(const char* text) { raw(text, std::char_traits<char>::length(text)); }
    void raw(const char* text, std::size_t length) {
        xmlSaveFlush(ctxt_);
        if (!failed_ && std::fwrite(text, 1, length, file_) != length) fail();
    }
    // Writes the start tag of `element`, which has attributes but no children.
    void start_tag(xmlNodePtr element) {
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlSaveCtxtPtr tag = xmlSaveToBuffer(buffer, nullptr, 0);
        xmlSaveTree(tag, element);
        xmlSaveClose(tag);
        // A childless element is serialised as <name .../>.
        raw(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
            static_cast<std::size_t>(xmlBufferLength(buffer)) - 2);
        raw(">");
        xmlBufferFree(buffer);
    }

    // Finishes the file; false when anything could not be written (the old
    // file then left as it was).
    bool close() {
        if (ctxt_ != nullptr) {
            if (xmlSaveClose(ctxt_) < 0) fail();
            ctxt_ = nullptr;
        }
        if (file_ != nullptr) {
            file_ = nullptr;
            if (failed_) output_.fail(EIO);
            return output_.commit();
        }
        return false;
    }

private:
    static int write_to_file(void* context, const char* buffer, int length) {
        auto* self = static_cast<song_stream*>(context);
        // A failed write is recorded here and reported by song_save; libxml2
        // is told all went well, so that it adds no message of its own.
        if (!self->failed_ &&
            std::fwrite(buffer, 1, static_cast<std::size_t>(length), self->file_) != static_cast<std::size_t>(length))
            self->fail();
        return length;
    }
    void fail() {
        if (!failed_) output_.fail(errno);
        failed_ = true;
    }

    file_output output_;
    std::FILE* file_ = nullptr;
    xmlSaveCtxtPtr ctxt_ = nullptr;
    bool failed_ = false;
};

// One element reused for every cell of one kind: before each cell is
// serialised, its content and attribute texts become the cell's numbers.
class cell_element {
public:
    cell_element(xmlDocPtr doc, shared_strings& shared, const char* name,
                 std::initializer_list<const char*> attributes)
        : shared_(shared), element_(xmlNewDocNode(doc, nullptr, x(name), nullptr)) {
        texts_.push_back(xmlAddChild(element_, new_number_text(doc, 0)));
        for (const char* attribute : attributes) set_number(element_, attribute, 0);
        for (xmlAttrPtr a = element_->properties; a != nullptr; a = a->next) texts_.push_back(a->children);
    }
    cell_element(const cell_element&) = delete;
    cell_element& operator=(const cell_element&) = delete;
    ~cell_element() { xmlFreeNode(element_); }

    // The element holding `content` and then the attribute values in order.
    xmlNodePtr with(std::initializer_list<int> numbers) {
        auto text = texts_.begin();
        for (int n : numbers) (*text++)->content = shared_.number(n);
        return element_;
    }

private:
    shared_strings& shared_;
    xmlNodePtr element_;
    std::vector<xmlNodePtr> texts_;
};

// Writes one block as block_save would append it, followed by its line break.
void stream_block(song_stream& out, xmlDocPtr doc, const block& b, int number, cell_element& note,
                  cell_element& command, xmlNodePtr newline) {
    xmlNodePtr element = xmlNewDocNode(doc, nullptr, x("block"), nullptr);
    set_block_attributes(element, b, number);
    out.start_tag(element);
    xmlFreeNode(element);
    out.node(newline);
    for_each_note(b, [&](int l, int t, const std::uint8_t* cell) {
        out.node(note.with({cell[0], l, t, cell[1]}));
        out.node(newline);
    });
    for_each_command(b, [&](int l, int t, int p, const std::uint8_t* cell) {
        out.node(command.with({cell[0], l, t, p, cell[1]}));
        out.node(newline);
    });
    out.raw("</block>");
    out.node(newline);
}

// Serialises a list element built whole, then releases it.
void stream_list(song_stream& out, xmlNodePtr list) {
    out.raw("\n\n");
    out.node(list);
    xmlFreeNode(list);
}

}  // namespace

bool song_save(song* song, const char* filename) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (std::optional<std::string> beyond = song_file_limits::song_beyond(*song)) {
        std::fprintf(stderr, "Song not saved: %s\n", beyond->c_str());
        errno = EINVAL;
        return false;
    }
    song_stream out(filename);
    if (!out.open()) {
        errno = out.error();
        return false;
    }

    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    doc->dict = xmlDictCreate();
    {
        shared_strings shared(doc);
        xmlNodePtr root = xmlNewDocNodeEatName(doc, nullptr, shared.name("song"), nullptr);
        xmlDocSetRootElement(doc, root);
        set_name(root, "name", song->name);
        set_number(root, "tempo", song->tempo);
        set_number(root, "ticksperline", song->ticksperline);
        set_number(root, "mastervolume", song_file_limits::clamp_volume(song->mastervolume));
        set_number(root, "sendsync", song->sendsync);
        out.raw("<?xml version=\"1.0\"?>\n");
        out.start_tag(root);

        out.raw("\n\n<blocks>");
        xmlNodePtr newline = new_text(doc, "\n", 1);
        out.node(newline);
        {
            cell_element note(doc, shared, "note", {"line", "track", "instrument"});
            cell_element command(doc, shared, "command", {"line", "track", "commandpage", "value"});
            for (int i = 0; i < song->numblocks(); i++) {
                if (song->blocks[i])
                    stream_block(out, doc, *song->blocks[i], i, note, command, newline);
                else
                    block_save(nullptr, i, root);
            }
        }
        out.raw("</blocks>");
        xmlFreeNode(newline);

        xmlNodePtr sections = xmlNewDocNode(doc, nullptr, x("sections"), nullptr);
        for (int i = 0; i < song->numsections(); i++) {
            add_text(sections, "\n");
            xmlNodePtr s = add_number_element(sections, "section", song->sections[i]);
            set_number(s, "number", i);
        }
        add_text(sections, "\n");
        stream_list(out, sections);

        xmlNodePtr playseqs = xmlNewDocNode(doc, nullptr, x("playingsequences"), nullptr);
        add_text(playseqs, "\n");
        for (int i = 0; i < song->numplayseqs(); i++) playseq_save(song->playseqs[i].get(), i, playseqs);
        stream_list(out, playseqs);

        xmlNodePtr instruments = xmlNewDocNode(doc, nullptr, x("instruments"), nullptr);
        add_text(instruments, "\n");
        for (int i = 0; i < song->numinstruments(); i++) instrument_save(song->instruments[i].get(), i, instruments);
        stream_list(out, instruments);

        xmlNodePtr tracks = xmlNewDocNode(doc, nullptr, x("tracks"), nullptr);
        for (int i = 0; i < song->maxtracks(); i++) {
            const track& t = *song->tracks[i];
            add_text(tracks, "\n");
            const std::string name = t.name ? xml_safe_text(*t.name) : std::string();
            xmlNodePtr e = add_text_element(tracks, "track", &name);
            set_number(e, "number", i);
            set_number(e, "volume", song_file_limits::clamp_volume(t.volume));
            set_number(e, "mute", t.mute);
            set_number(e, "solo", t.solo);
        }
        add_text(tracks, "\n");
        stream_list(out, tracks);

        xmlNodePtr messages = xmlNewDocNode(doc, nullptr, x("messages"), nullptr);
        add_text(messages, "\n");
        for (int i = 0; i < song->nummessages(); i++) message_save(song->messages[i].get(), i, messages);
        stream_list(out, messages);

        out.raw("\n\n</song>\n");
    }
    xmlFreeDoc(doc);
    if (!out.close()) {
        errno = out.error();
        return false;
    }
    return true;
}
