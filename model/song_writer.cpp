// Writing a song file: the document tree is built element by element and
// attribute by attribute in a fixed order, with line-break text nodes of its
// own for layout, and handed to libxml2's serialiser without indentation, so
// the same song always gives the same bytes.
//
// Layout: "\n\n" before each of the six lists and after the last; inside a
// list a "\n" opens the list and follows every entry; inside a block, a
// playing sequence and an instrument a "\n" follows every child element.
#include <cstdio>

#include "model/song_file.h"
#include "util/null_arg.h"

namespace {

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A text node whose content is `text` kept in the document's dictionary.
// Songs repeat the same few line breaks and small numbers millions of times,
// so sharing them spares a copy of each.
xmlNodePtr shared_text(xmlDocPtr doc, const char* text, int length = -1) {
    xmlNodePtr node = xmlNewDocText(doc, nullptr);
    node->content = const_cast<xmlChar*>(xmlDictLookup(doc->dict, x(text), length));
    return node;
}

// A number as written in the file: decimal, in full.
struct decimal {
    explicit decimal(long long value) : length(std::snprintf(digits, sizeof digits, "%lld", value)) {}
    char digits[24];
    int length;
};

void add_text(xmlNodePtr parent, const char* text) { xmlAddChild(parent, shared_text(parent->doc, text)); }

void set_number(xmlNodePtr node, const char* name, long long value) {
    const decimal d(value);
    xmlAttrPtr attr = xmlNewProp(node, x(name), nullptr);
    xmlNodePtr text = shared_text(node->doc, d.digits, d.length);
    text->parent = reinterpret_cast<xmlNodePtr>(attr);
    attr->children = attr->last = text;
}

void set_text(xmlNodePtr node, const char* name, const text& value) {
    xmlNewProp(node, x(name), x(value ? value->c_str() : ""));
}

// A new child element; its content (escaped as text) only when non-empty.
xmlNodePtr add_element(xmlNodePtr parent, const char* name, const char* content = nullptr) {
    return xmlNewTextChild(parent, nullptr, x(name), content != nullptr && *content != '\0' ? x(content) : nullptr);
}

// A new child element with a number as its content.
xmlNodePtr add_number_element(xmlNodePtr parent, const char* name, long long content) {
    const decimal d(content);
    xmlNodePtr element = xmlNewDocNode(parent->doc, nullptr, x(name), nullptr);
    xmlAddChild(element, shared_text(parent->doc, d.digits, d.length));
    return xmlAddChild(parent, element);
}

}  // namespace

void block_save(block* block, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(block, "block");
    xmlNodePtr b = add_element(parent, "block");
    set_number(b, "number", number);
    set_text(b, "name", block->name);
    set_number(b, "tracks", block->tracks);
    set_number(b, "length", block->length);
    set_number(b, "commandpages", block->commandpages);
    add_text(b, "\n");
    for (int t = 0; t < block->tracks; t++) {
        for (int l = 0; l < block->length; l++) {
            const std::uint8_t* cell = block->note_cell(l, t);
            if (cell[0] == 0 && cell[1] == 0) continue;
            xmlNodePtr n = add_number_element(b, "note", cell[0]);
            set_number(n, "line", l);
            set_number(n, "track", t);
            set_number(n, "instrument", cell[1]);
            add_text(b, "\n");
        }
    }
    for (int t = 0; t < block->tracks; t++) {
        for (int l = 0; l < block->length; l++) {
            for (int p = 0; p < block->commandpages; p++) {
                const std::uint8_t* cell = block->command_cell(l, t, p);
                if (cell[0] == 0 && cell[1] == 0) continue;
                xmlNodePtr c = add_number_element(b, "command", cell[0]);
                set_number(c, "line", l);
                set_number(c, "track", t);
                set_number(c, "commandpage", p);
                set_number(c, "value", cell[1]);
                add_text(b, "\n");
            }
        }
    }
    add_text(parent, "\n");
}

void playseq_save(playseq* playseq, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(playseq, "playseq");
    xmlNodePtr p = add_element(parent, "playingsequence");
    set_number(p, "number", number);
    set_text(p, "name", playseq->name);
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
    set_text(i, "name", instrument->name);
    for (const auto& o : instrument->outputs) {
        add_text(i, "\n");
        xmlNodePtr out = add_element(i, "output");
        if (o->midiinterfacename) set_text(out, "midiinterface", o->midiinterfacename);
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
    xmlNodePtr m = add_element(parent, "message", hex.c_str());
    set_number(m, "number", number);
    set_text(m, "name", message->name);
    set_number(m, "autosend", message->autosend);
    add_text(parent, "\n");
}

bool song_save(song* song, const char* filename) {
    RAVLO_CHECK_NULL(song, "song", false);
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    doc->dict = xmlDictCreate();
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, x("song"), nullptr);
    xmlDocSetRootElement(doc, root);
    set_text(root, "name", song->name);
    set_number(root, "tempo", song->tempo);
    set_number(root, "ticksperline", song->ticksperline);
    set_number(root, "mastervolume", song->mastervolume);
    set_number(root, "sendsync", song->sendsync);

    add_text(root, "\n\n");
    xmlNodePtr blocks = add_element(root, "blocks");
    add_text(blocks, "\n");
    for (int i = 0; i < song->numblocks(); i++) block_save(song->blocks[i].get(), i, blocks);

    add_text(root, "\n\n");
    xmlNodePtr sections = add_element(root, "sections");
    for (int i = 0; i < song->numsections(); i++) {
        add_text(sections, "\n");
        xmlNodePtr s = add_number_element(sections, "section", song->sections[i]);
        set_number(s, "number", i);
    }
    add_text(sections, "\n");

    add_text(root, "\n\n");
    xmlNodePtr playseqs = add_element(root, "playingsequences");
    add_text(playseqs, "\n");
    for (int i = 0; i < song->numplayseqs(); i++) playseq_save(song->playseqs[i].get(), i, playseqs);

    add_text(root, "\n\n");
    xmlNodePtr instruments = add_element(root, "instruments");
    add_text(instruments, "\n");
    for (int i = 0; i < song->numinstruments(); i++) instrument_save(song->instruments[i].get(), i, instruments);

    add_text(root, "\n\n");
    xmlNodePtr tracks = add_element(root, "tracks");
    for (int i = 0; i < song->maxtracks(); i++) {
        const track& t = *song->tracks[i];
        add_text(tracks, "\n");
        xmlNodePtr e = add_element(tracks, "track", t.name ? t.name->c_str() : nullptr);
        set_number(e, "number", i);
        set_number(e, "volume", t.volume);
        set_number(e, "mute", t.mute);
        set_number(e, "solo", t.solo);
    }
    add_text(tracks, "\n");

    add_text(root, "\n\n");
    xmlNodePtr messages = add_element(root, "messages");
    add_text(messages, "\n");
    for (int i = 0; i < song->nummessages(); i++) message_save(song->messages[i].get(), i, messages);

    add_text(root, "\n\n");
    const int written = xmlSaveFile(filename != nullptr ? filename : "-", doc);
    xmlFreeDoc(doc);
    return written >= 0;
}
