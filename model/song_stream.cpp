// Reading a song file as a stream (song_load): libxml2's SAX2 push parser
// is fed the file 64 KiB at a time and calls back for each start tag, end
// tag and piece of text; the song is built from those events as they come,
// without any tree. Names are compared as the parser's own interned
// pointers, numbers are read from the attribute values as the parser hands
// them over, and what the song does not use (unknown elements, whatever is
// inside them, text between the cells) passes without being kept. Memory
// holds the song, the parser's buffer and one name or message being read,
// whatever the size or the shape of the file.
//
// The records are read by the same readers as a whole tree (song_parse), in
// the same order, so the reports are the same. Where the tree would have
// had a node, the stream reader keeps just enough to act as the tree
// reader does with it: for the content of an element, the first child that
// is not a comment; for a child of a list, whether it was blank text; for
// an attribute, its text as the tree would hold it (entity references kept
// as they are written). libxml2's own limit on one text node of the tree
// (10 000 000 bytes) is kept too, with libxml2's own error, so a file that
// the tree refused is refused here.
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "model/song_file.h"
#include "model/song_reader_util.h"
#include "util/logging.h"
#include "util/file_input.h"
#include "util/null_arg.h"

namespace ravlo {

using namespace song_reader;

namespace {

// Bytes handed to the parser at a time.
constexpr std::size_t chunk_bytes = 64 * 1024;

// The names the reader looks for, interned in the parser's dictionary, so
// that a name the parser hands over is one of them exactly when it is the
// same pointer.
struct names {
    explicit names(xmlDictPtr dict) {
        const auto intern = [dict](const char* name) { return xmlDictLookup(dict, BAD_CAST name, -1); };
        song = intern("song");
        blocks = intern("blocks");
        sections = intern("sections");
        playingsequences = intern("playingsequences");
        instruments = intern("instruments");
        tracks_list = intern("tracks");
        trackvolumes = intern("trackvolumes");
        messages = intern("messages");
        block = intern("block");
        section = intern("section");
        playingsequence = intern("playingsequence");
        instrument = intern("instrument");
        track = intern("track");
        trackvolume = intern("trackvolume");
        message = intern("message");
        note = intern("note");
        command = intern("command");
        position = intern("position");
        output = intern("output");
        name = intern("name");
        tempo = intern("tempo");
        ticksperline = intern("ticksperline");
        mastervolume = intern("mastervolume");
        sendsync = intern("sendsync");
        number = intern("number");
        tracks = intern("tracks");
        length = intern("length");
        commandpages = intern("commandpages");
        line = intern("line");
        commandpage = intern("commandpage");
        value = intern("value");
        volume = intern("volume");
        mute = intern("mute");
        solo = intern("solo");
        midiinterface = intern("midiinterface");
        midipreset = intern("midipreset");
        midichannel = intern("midichannel");
        defaultvelocity = intern("defaultvelocity");
        transpose = intern("transpose");
        hold = intern("hold");
        autosend = intern("autosend");
    }
    // Elements.
    const xmlChar *song, *blocks, *sections, *playingsequences, *instruments, *tracks_list, *trackvolumes, *messages;
    const xmlChar *block, *section, *playingsequence, *instrument, *track, *trackvolume, *message;
    const xmlChar *note, *command, *position, *output;
    // Attributes ("track" and "tracks" serve as both).
    const xmlChar *name, *tempo, *ticksperline, *mastervolume, *sendsync, *number, *tracks, *length, *commandpages;
    const xmlChar *line, *commandpage, *value, *volume, *mute, *solo;
    const xmlChar *midiinterface, *midipreset, *midichannel, *defaultvelocity, *transpose, *hold, *autosend;
};

// A decimal number read piece by piece, as parse_number reads it whole:
// leading white space and a sign, then digits up to the first other
// character; values too large saturate.
class number_reader {
public:
    void reset() {
        phase_ = phase::space;
        negative_ = false;
        value_ = 0;
    }
    void feed(const xmlChar* p, const xmlChar* end) {
        for (; p < end && phase_ != phase::done; p++) {
            const xmlChar c = *p;
            if (phase_ == phase::space) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
                phase_ = phase::digits;
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    continue;
                }
            }
            if (c < '0' || c > '9') {
                phase_ = phase::done;
                break;
            }
            const int digit = c - '0';
            value_ = value_ > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value_ * 10 + digit;
        }
    }
    long long value() const { return negative_ ? -value_ : value_; }

private:
    enum class phase { space, digits, done } phase_ = phase::space;
    bool negative_ = false;
    long long value_ = 0;
};

// The number in one attribute value.
long long parse_span(const xmlChar* value, const xmlChar* end) {
    // The common case, a few digits and nothing else, without the steps.
    if (end - value <= 18) {
        long long v = 0;
        const xmlChar* p = value;
        for (; p < end && *p >= '0' && *p <= '9'; p++) v = v * 10 + (*p - '0');
        if (p == end && p > value) return v;
    }
    number_reader n;
    n.feed(value, end);
    return n.value();
}

// Appends the UTF-8 form of character `c`.
void append_utf8(std::string& s, unsigned long c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text of an attribute value as the tree reader would have read it.
// Without entities substituted, the parser hands over a value in which an
// '&' stands only as "&#38;" and a reference to a declared entity as
// "&name;". The tree holds such a value as text nodes and entity
// reference nodes; one text node is read as it is, anything else is joined
// with its text escaped again and its references written as "&name;".
std::string attribute_text(xmlDocPtr doc, const xmlChar* value, const xmlChar* end) {
    const auto* amp = static_cast<const xmlChar*>(std::memchr(value, '&', static_cast<std::size_t>(end - value)));
    if (amp == nullptr) return std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(end - value));
    std::string joined, piece;
    bool references = false;
    const auto flush = [&] {
        if (piece.empty()) return;
        xmlChar* escaped = xmlEncodeEntitiesReentrant(doc, BAD_CAST piece.c_str());
        if (escaped != nullptr) joined += reinterpret_cast<const char*>(escaped);
        xmlFree(escaped);
        piece.clear();
    };
    std::string plain;
    for (const xmlChar* p = value; p < end;) {
        if (*p != '&') {
            piece += static_cast<char>(*p);
            plain += static_cast<char>(*p);
            p++;
            continue;
        }
        const auto* semicolon = static_cast<const xmlChar*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
        if (semicolon == nullptr) semicolon = end;
        if (p + 1 < semicolon && p[1] == '#') {
            const bool hex = p + 2 < semicolon && p[2] == 'x';
            unsigned long c = std::strtoul(std::string(reinterpret_cast<const char*>(p + (hex ? 3 : 2)),
                                                       static_cast<std::size_t>(semicolon - p - (hex ? 3 : 2)))
                                               .c_str(),
                                           nullptr, hex ? 16 : 10);
            append_utf8(piece, c);
            append_utf8(plain, c);
        } else {
            flush();
            references = true;
            joined.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(semicolon - p));
            joined += ';';
        }
        p = semicolon < end ? semicolon + 1 : end;
    }
    if (!references) return plain;
    flush();
    return joined;
}

// The attributes of one start tag as the parser hands them over: five
// pointers each (local name, prefix, URI, value, end of value).
struct attributes {
    const xmlChar** a;
    int count;

    // The value of the first attribute named `name` (any namespace; one
    // whose prefix names no namespace goes by its prefixed name, as in the
    // tree, which is none of the reader's names).
    bool find(const xmlChar* name, const xmlChar*& value, const xmlChar*& end) const {
        for (int i = 0; i < count; i++)
            if (a[5 * i] == name && (a[5 * i + 1] == nullptr || a[5 * i + 2] != nullptr)) {
                value = a[5 * i + 3];
                end = a[5 * i + 4];
                return true;
            }
        return false;
    }
    // Sets each of `values` to the number of the first attribute named as
    // its name in `names` (nullopt for none), looking at each attribute once.
    template <std::size_t N>
    void numbers(const std::array<const xmlChar*, N>& names,
                 const std::array<std::optional<long long>*, N>& values) const {
        std::array<bool, N> found{};
        for (std::size_t k = 0; k < N; k++) *values[k] = std::nullopt;
        std::size_t left = N;
        for (int i = 0; i < count && left > 0; i++) {
            if (a[5 * i + 1] != nullptr && a[5 * i + 2] == nullptr) continue;
            for (std::size_t k = 0; k < N; k++)
                if (!found[k] && a[5 * i] == names[k]) {
                    found[k] = true;
                    left--;
                    *values[k] = parse_span(a[5 * i + 3], a[5 * i + 4]);
                    break;
                }
        }
    }
    std::optional<long long> number(const xmlChar* name) const {
        const xmlChar *value, *end;
        if (!find(name, value, end)) return std::nullopt;
        return parse_span(value, end);
    }
    std::optional<std::string> text(xmlDocPtr doc, const xmlChar* name) const {
        const xmlChar *value, *end;
        if (!find(name, value, end)) return std::nullopt;
        return attribute_text(doc, value, end);
    }
};

// A pointer to the text held, or null.
const std::string* held(const std::optional<std::string>& s) { return s ? &*s : nullptr; }

// Where the reader is in the document: the list element open at the song's
// level, the entry open in it, the cell open in that entry.
enum class list_kind { none, blocks, sections, playseqs, instruments, tracks, trackvolumes, messages };
enum class entry_kind { none, skip, block, section, playseq, instrument, track, trackvolume, message };
enum class cell_kind { none, skip, note, command, position, output };

// What the content of the element that is being read has been so far: its
// first child that is not a comment decides (a text or CDATA node is its
// content, anything else means it has none).
enum class content_state { none, waiting, text, cdata, done };

// What the content of that element is read into.
enum class content_sink { number, name, message };

// One kind of text node of the tree, for the runs of text the parser hands
// over in pieces.
enum class run_kind { none, text, cdata };

// The song being read from the parser's events.
class stream_reader {
public:
    stream_reader(xmlParserCtxtPtr ctxt) : ctxt_(ctxt), names_(ctxt->dict) {}

    // The parser's callbacks: ctx is the parser context. Events of another
    // context (libxml2 parses the content of an entity on a context of its
    // own) build that context's tree as libxml2's own handlers do.
    static void start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                              int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                              const xmlChar** attrs) {
        if (stream_reader* r = of(ctx)) {
            // The tree holds the attributes that the file gives, not those
            // that a DTD adds, unless it was asked to complete them.
            if ((r->ctxt_->loadsubset & XML_COMPLETE_ATTRS) == 0) nb_attributes -= nb_defaulted;
            // An element whose prefix names no namespace goes by its
            // prefixed name, as in the tree.
            if (prefix != nullptr && uri == nullptr) {
                if (const xmlChar* qname = xmlDictQLookup(r->ctxt_->dict, prefix, localname)) localname = qname;
            }
            r->start(localname, uri, attributes{attrs, nb_attributes});
        } else {
            xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                                  attrs);
        }
    }
    static void end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
        if (stream_reader* r = of(ctx))
            r->end();
        else
            xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    }
    static void characters(void* ctx, const xmlChar* ch, int len) {
        if (stream_reader* r = of(ctx))
            r->piece(run_kind::text, ch, len);
        else
            xmlSAX2Characters(ctx, ch, len);
    }
    static void cdata(void* ctx, const xmlChar* ch, int len) {
        if (stream_reader* r = of(ctx))
            r->piece(run_kind::cdata, ch, len);
        else
            xmlSAX2CDataBlock(ctx, ch, len);
    }
    static void comment(void* ctx, const xmlChar* value) {
        if (stream_reader* r = of(ctx))
            r->other_node(nullptr, true);
        else
            xmlSAX2Comment(ctx, value);
    }
    static void processing_instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        if (stream_reader* r = of(ctx))
            r->other_node(target, false);
        else
            xmlSAX2ProcessingInstruction(ctx, target, data);
    }
    static void reference(void* ctx, const xmlChar* name) {
        if (stream_reader* r = of(ctx))
            r->other_node(name, false);
        else
            xmlSAX2Reference(ctx, name);
    }

    // True when the song element was found and read to its end.
    bool read_song() const { return phase_ == phase::after_song; }
    // The song, made safe to play.
    song* finish() {
        complete(*s_);
        return s_.release();
    }

private:
    static stream_reader* of(void* ctx) {
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        auto* r = static_cast<stream_reader*>(ctxt->_private);
        return r != nullptr && r->ctxt_ == ctxt ? r : nullptr;
    }

    // A start tag at level `open_` (the song element is level 0).
    void start(const xmlChar* name, const xmlChar* uri, const attributes& a) {
        end_run();
        close_content();
        const int level = open_++;
        if (!reading()) return;
        if (static_cast<unsigned>(level) > xmlParserMaxDepth && (ctxt_->options & XML_PARSE_HUGE) == 0) {
            too_deep(level);
            return;
        }
        if (level == 0) {
            if (phase_ != phase::before_song) return;
            if (uri != nullptr || name != names_.song) {
                ravlo::log_error("XML error: expected song, got %s", reinterpret_cast<const char*>(name));
                phase_ = phase::refused;
                xmlStopParser(ctxt_);
                return;
            }
            phase_ = phase::in_song;
            song_attributes(a);
            return;
        }
        if (phase_ != phase::in_song) return;
        if (level == 1) {
            list_ = list_of(name, uri);
            return;
        }
        if (list_ == list_kind::none) return;
        if (level == 2) {
            start_entry(name, uri, a);
            return;
        }
        if (level == 3) start_cell(name, uri, a);
    }

    // An end tag: the element at level open_ - 1 ends.
    void end() {
        end_run();
        close_content();
        const int level = --open_;
        if (!reading()) return;
        if (level == 0) {
            if (phase_ == phase::in_song) phase_ = phase::after_song;
            return;
        }
        if (phase_ != phase::in_song || list_ == list_kind::none) return;
        if (level == 1) {
            list_ = list_kind::none;
        } else if (level == 2) {
            end_entry();
        } else if (level == 3) {
            end_cell();
        }
    }

    // A piece of text or CDATA, a child of the element at level open_ - 1.
    void piece(run_kind kind, const xmlChar* ch, int len) {
        if (run_ == kind && run_level_ == open_) {
            if (kind == run_kind::text && run_bytes_ + static_cast<std::size_t>(len) > XML_MAX_TEXT_LENGTH &&
                (ctxt_->options & XML_PARSE_HUGE) == 0) {
                huge_text(ch, len);
                return;
            }
        } else {
            end_run();
            run_ = kind;
            run_level_ = open_;
            run_bytes_ = 0;
            run_blank_ = true;
        }
        run_bytes_ += static_cast<std::size_t>(len);
        if (!reading()) return;
        if (run_blank_ && run_level_ == 2 && list_ != list_kind::none && entry_ == entry_kind::none)
            for (int i = 0; i < len && run_blank_; i++)
                run_blank_ = ch[i] == ' ' || ch[i] == '\t' || ch[i] == '\n' || ch[i] == '\r';
        if (content_ == content_state::none || open_ != content_level_ + 1) return;
        if (content_ == content_state::waiting) {
            content_ = kind == run_kind::text ? content_state::text : content_state::cdata;
            content_present_ = true;
            if (sink_ == content_sink::message) message_.content(nullptr, 0);
        } else if ((content_ == content_state::text) != (kind == run_kind::text)) {
            content_ = content_state::done;
        }
        if (content_ == content_state::done) return;
        switch (sink_) {
        case content_sink::number: number_.feed(ch, ch + len); break;
        case content_sink::name:
            if (name_.size() <= song_file_limits::max_name_bytes)
                name_.append(reinterpret_cast<const char*>(ch),
                             std::min(static_cast<std::size_t>(len), song_file_limits::max_name_bytes + 1 - name_.size()));
            name_bytes_ += static_cast<std::size_t>(len);
            break;
        case content_sink::message:
            message_.content(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
            break;
        }
    }

    // A comment, a processing instruction (named by its target) or an
    // entity reference (named by its entity), a child of the element at
    // level open_ - 1.
    void other_node(const xmlChar* name, bool is_comment) {
        end_run();
        if (content_ != content_state::none && open_ == content_level_ + 1) {
            // Comments are passed over while the content is looked for.
            if (!is_comment || content_ != content_state::waiting) content_ = content_state::done;
        }
        if (!reading() || is_comment) return;
        if (open_ == 2 && phase_ == phase::in_song && list_ != list_kind::none) not_an_entry(name);
    }

    // The run of text or CDATA pieces ends: the tree had one node for it.
    void end_run() {
        if (run_ == run_kind::none) return;
        const bool report = run_level_ == 2 && !run_blank_ && reading() && phase_ == phase::in_song &&
                            list_ != list_kind::none && entry_ == entry_kind::none;
        const run_kind kind = run_;
        run_ = run_kind::none;
        // libxml2 names a text node "text"; a CDATA node has no name.
        if (report) not_an_entry(kind == run_kind::text ? BAD_CAST "text" : BAD_CAST "");
    }

    // The content of the element being read can no longer start.
    void close_content() {
        if (content_ == content_state::waiting || content_ == content_state::text || content_ == content_state::cdata)
            content_ = content_state::done;
    }

    // Which list a child of the song element is.
    list_kind list_of(const xmlChar* name, const xmlChar* uri) const {
        if (uri != nullptr) return list_kind::none;
        if (name == names_.blocks) return list_kind::blocks;
        if (name == names_.sections) return list_kind::sections;
        if (name == names_.playingsequences) return list_kind::playseqs;
        if (name == names_.instruments) return list_kind::instruments;
        if (name == names_.tracks_list) return list_kind::tracks;
        if (name == names_.trackvolumes) return list_kind::trackvolumes;
        if (name == names_.messages) return list_kind::messages;
        return list_kind::none;
    }

    // The element each list holds, and the word its reports use for it.
    const xmlChar* entry_name() const {
        switch (list_) {
        case list_kind::blocks: return names_.block;
        case list_kind::sections: return names_.section;
        case list_kind::playseqs: return names_.playingsequence;
        case list_kind::instruments: return names_.instrument;
        case list_kind::tracks: return names_.track;
        case list_kind::trackvolumes: return names_.trackvolume;
        case list_kind::messages: return names_.message;
        case list_kind::none: break;
        }
        return nullptr;
    }
    const char* entry_word() const {
        switch (list_) {
        case list_kind::blocks: return "block";
        case list_kind::sections: return "section";
        case list_kind::playseqs: return "playseq";
        case list_kind::instruments: return "instrument";
        case list_kind::tracks: return "track";
        case list_kind::trackvolumes: return "trackvolume";
        case list_kind::messages: return "message";
        case list_kind::none: break;
        }
        return "";
    }

    // Reports a child of a list that is not one of its entries.
    void not_an_entry(const xmlChar* name) const {
        ravlo::log_warning("XML error: expected %s, got %s", entry_word(),
                     name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }

    // Starts reading the content of the element at `level` into `sink`.
    void want_content(int level, content_sink sink) {
        content_ = content_state::waiting;
        content_level_ = level;
        content_present_ = false;
        sink_ = sink;
        if (sink == content_sink::number) number_.reset();
        if (sink == content_sink::name) {
            name_.clear();
            name_bytes_ = 0;
        }
    }
    // The content read as a number, or nothing without content.
    std::optional<long long> number_content() const {
        if (!content_present_) return std::nullopt;
        return number_.value();
    }

    void song_attributes(const attributes& a) {
        xmlDocPtr doc = ctxt_->myDoc;
        if (auto name = a.text(doc, names_.name)) s_->name = name_string(*name, name->size(), "song");
        if (auto v = a.number(names_.tempo)) s_->tempo = to_int(*v);
        if (auto v = a.number(names_.ticksperline)) s_->ticksperline = to_int(*v);
        if (auto v = a.number(names_.mastervolume)) s_->mastervolume = volume(*v, "song");
        if (auto v = a.number(names_.sendsync)) s_->sendsync = to_int(*v);
    }

    // A child element of a list.
    void start_entry(const xmlChar* name, const xmlChar* uri, const attributes& a) {
        entry_ = entry_kind::skip;
        if (uri != nullptr || name != entry_name()) {
            not_an_entry(name);
            return;
        }
        xmlDocPtr doc = ctxt_->myDoc;
        switch (list_) {
        case list_kind::blocks: {
            const std::optional<std::string> block_name = a.text(doc, names_.name);
            if (!block_.begin(a.number(names_.tracks), a.number(names_.length), a.number(names_.commandpages),
                              held(block_name), grid_budget_))
                return;
            entry_number_ = a.number(names_.number);
            entry_ = entry_kind::block;
            break;
        }
        case list_kind::sections:
            entry_number_ = a.number(names_.number);
            want_content(2, content_sink::number);
            entry_ = entry_kind::section;
            break;
        case list_kind::playseqs:
            playseq_.begin(held(a.text(doc, names_.name)));
            entry_number_ = a.number(names_.number);
            entry_ = entry_kind::playseq;
            break;
        case list_kind::instruments:
            instrument_.begin(held(a.text(doc, names_.name)));
            entry_number_ = a.number(names_.number);
            own_interface_.reset();
            own_ = output_settings(a, own_interface_);
            want_content(2, content_sink::name);
            entry_ = entry_kind::instrument;
            break;
        case list_kind::tracks:
            a.numbers<4>({names_.number, names_.volume, names_.mute, names_.solo},
                         {&entry_number_, &track_volume_, &track_mute_, &track_solo_});
            want_content(2, content_sink::name);
            entry_ = entry_kind::track;
            break;
        case list_kind::trackvolumes:
            entry_number_ = a.number(names_.track);
            want_content(2, content_sink::number);
            entry_ = entry_kind::trackvolume;
            break;
        case list_kind::messages:
            message_.begin(held(a.text(doc, names_.name)));
            entry_number_ = a.number(names_.number);
            autosend_ = a.number(names_.autosend);
            want_content(2, content_sink::message);
            entry_ = entry_kind::message;
            break;
        case list_kind::none: break;
        }
    }

    void end_entry() {
        const entry_kind entry = entry_;
        entry_ = entry_kind::none;
        content_ = content_state::none;
        switch (entry) {
        case entry_kind::block: store_numbered(s_->blocks, entry_number_, block_.finish(), "block"); break;
        case entry_kind::section: read_section(*s_, entry_number_, number_content()); break;
        case entry_kind::playseq:
            store_numbered(s_->playseqs, entry_number_, playseq_.finish(position_budget_), "playseq");
            break;
        case entry_kind::instrument:
            store_numbered(s_->instruments, entry_number_,
                           instrument_.finish(content_present_ ? &name_ : nullptr, name_bytes_, own_),
                           "instrument");
            break;
        case entry_kind::track:
            read_track(*s_, entry_number_, track_volume_, track_mute_, track_solo_,
                       content_present_ ? &name_ : nullptr, name_bytes_);
            break;
        case entry_kind::trackvolume: read_trackvolume(*s_, entry_number_, number_content()); break;
        case entry_kind::message:
            store_numbered(s_->messages, entry_number_, message_.finish(autosend_), "message");
            break;
        case entry_kind::none:
        case entry_kind::skip: break;
        }
    }

    // A child element of an entry.
    void start_cell(const xmlChar* name, const xmlChar* uri, const attributes& a) {
        cell_ = cell_kind::skip;
        if (uri != nullptr) return;
        switch (entry_) {
        case entry_kind::block:
            if (name == names_.note) {
                cell_ = cell_kind::note;
                a.numbers<3>({names_.line, names_.track, names_.instrument}, {&line_, &track_, &byte_});
                want_content(3, content_sink::number);
            } else if (name == names_.command) {
                cell_ = cell_kind::command;
                a.numbers<4>({names_.line, names_.track, names_.commandpage, names_.value},
                             {&line_, &track_, &page_, &byte_});
                want_content(3, content_sink::number);
            }
            break;
        case entry_kind::playseq:
            if (name == names_.position) {
                cell_ = cell_kind::position;
                line_ = a.number(names_.number);
                want_content(3, content_sink::number);
            }
            break;
        case entry_kind::instrument:
            if (name == names_.output) {
                std::optional<std::string> interface;
                instrument_.output(output_settings(a, interface));
            }
            break;
        default: break;
        }
    }

    void end_cell() {
        const cell_kind cell = cell_;
        cell_ = cell_kind::none;
        if (cell == cell_kind::note || cell == cell_kind::command || cell == cell_kind::position)
            content_ = content_state::none;
        switch (cell) {
        case cell_kind::note: block_.note(line_, track_, byte_, number_content()); break;
        case cell_kind::command: block_.command(line_, track_, page_, byte_, number_content()); break;
        case cell_kind::position: playseq_.position(line_, number_content()); break;
        default: break;
        }
    }

    // The output settings of an "output" element or of an older-form
    // "instrument"; `interface` holds the interface's name while they are used.
    output_values output_settings(const attributes& a, std::optional<std::string>& interface) const {
        output_values v;
        interface = a.text(ctxt_->myDoc, names_.midiinterface);
        v.midiinterface = held(interface);
        a.numbers<5>({names_.midipreset, names_.midichannel, names_.defaultvelocity, names_.transpose, names_.hold},
                     {&v.midipreset, &v.midichannel, &v.defaultvelocity, &v.transpose, &v.hold});
        return v;
    }

    // True while the events still count: the document is well-formed so far.
    bool reading() const { return ctxt_->wellFormed != 0 && phase_ != phase::refused; }

    // A piece that would make a text node longer than libxml2's tree
    // allows: libxml2's own handler reports it, on a stand-in node that
    // already holds the run so far, and stops the parser as it does for a
    // tree.
    void huge_text(const xmlChar* ch, int len) {
        xmlNodePtr holder = xmlNewNode(nullptr, BAD_CAST "text-holder");
        xmlNodePtr text = xmlNewText(BAD_CAST "");
        // Room for the whole run, so the handler never writes past it.
        const std::size_t room = run_bytes_ + static_cast<std::size_t>(len) + 2;
        auto* content = static_cast<xmlChar*>(xmlMalloc(room));
        if (holder == nullptr || text == nullptr || content == nullptr) {
            xmlFree(content);
            xmlFreeNode(text);
            xmlFreeNode(holder);
            xmlStopParser(ctxt_);
            return;
        }
        content[0] = 0;
        xmlFree(text->content);
        text->content = content;
        xmlAddChild(holder, text);
        xmlNodePtr node = ctxt_->node;
        const int nodelen = ctxt_->nodelen, nodemem = ctxt_->nodemem;
        ctxt_->node = holder;
        ctxt_->nodelen = static_cast<int>(run_bytes_);
        ctxt_->nodemem = static_cast<int>(room);
        xmlSAX2Characters(ctxt_, ch, len);
        ctxt_->node = node;
        ctxt_->nodelen = nodelen;
        ctxt_->nodemem = nodemem;
        xmlFreeNode(holder);
        ctxt_->wellFormed = 0;
        xmlStopParser(ctxt_);
    }

    // An element nested deeper than libxml2's tree allows: libxml2's own
    // node stack reports it, as it would while building a tree, and the
    // parser stops.
    void too_deep(int level) {
        if (ctxt_->nodeMax <= level) {
            auto* tab = static_cast<xmlNodePtr*>(
                xmlRealloc(ctxt_->nodeTab, (static_cast<std::size_t>(level) + 1) * sizeof(xmlNodePtr)));
            if (tab != nullptr) {
                ctxt_->nodeTab = tab;
                ctxt_->nodeMax = level + 1;
            }
        }
        xmlNodePtr stand_in = xmlNewNode(nullptr, BAD_CAST "deep");
        if (ctxt_->nodeMax > level && stand_in != nullptr) {
            xmlNodePtr node = ctxt_->node;
            const int count = ctxt_->nodeNr;
            ctxt_->nodeNr = level;
            if (nodePush(ctxt_, stand_in) >= 0) nodePop(ctxt_);
            ctxt_->nodeNr = count;
            ctxt_->node = node;
        }
        xmlFreeNode(stand_in);
        ctxt_->wellFormed = 0;
        xmlStopParser(ctxt_);
    }

    enum class phase { before_song, in_song, after_song, refused };

    xmlParserCtxtPtr ctxt_;
    names names_;
    std::unique_ptr<song> s_ = std::make_unique<song>();
    std::size_t grid_budget_ = song_file_limits::max_grid_bytes;
    int position_budget_ = song_file_limits::max_positions;

    phase phase_ = phase::before_song;
    int open_ = 0;  // elements open
    list_kind list_ = list_kind::none;
    entry_kind entry_ = entry_kind::none;
    cell_kind cell_ = cell_kind::none;

    // The run of text pieces that make one text node of the tree.
    run_kind run_ = run_kind::none;
    int run_level_ = 0;
    std::size_t run_bytes_ = 0;
    bool run_blank_ = true;

    // The content being read.
    content_state content_ = content_state::none;
    int content_level_ = 0;
    bool content_present_ = false;
    content_sink sink_ = content_sink::number;
    number_reader number_;
    std::string name_;  // its first max_name_bytes + 1 bytes
    std::size_t name_bytes_ = 0;

    // The entry and the cell being read.
    std::optional<long long> entry_number_;
    block_reader block_;
    playseq_reader playseq_;
    instrument_reader instrument_;
    std::optional<std::string> own_interface_;
    output_values own_;
    message_reader message_;
    std::optional<long long> autosend_, track_volume_, track_mute_, track_solo_;
    std::optional<long long> line_, track_, page_, byte_;
};

#if LIBXML_VERSION >= 21200
using xml_complaint = const xmlError*;
#else
using xml_complaint = xmlError*;
#endif

// Hands one of libxml2's reports to the message handler as one line,
// "FILE:LINE: MESSAGE".
void forward_complaint(void*, xml_complaint error) {
    if (error == nullptr) return;
    std::string text = error->message != nullptr ? error->message : "error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const char* file = error->file != nullptr ? error->file : "";
    if (error->level == XML_ERR_WARNING)
        ravlo::log_warning("%s:%d: %s", file, error->line, text.c_str());
    else
        ravlo::log_error("%s:%d: %s", file, error->line, text.c_str());
}

// The parser's callbacks: libxml2's own for the document and its DTD, the
// stream reader's for the content.
xmlSAXHandler stream_handler() {
    xmlSAXHandler h;
    xmlSAXVersion(&h, 2);
    h.startElementNs = stream_reader::start_element;
    h.endElementNs = stream_reader::end_element;
    h.characters = stream_reader::characters;
    h.ignorableWhitespace = stream_reader::characters;
    h.cdataBlock = stream_reader::cdata;
    h.comment = stream_reader::comment;
    h.processingInstruction = stream_reader::processing_instruction;
    h.reference = stream_reader::reference;
    return h;
}

// A push parser context, released with its document.
struct parser_context {
    xmlParserCtxtPtr ctxt = nullptr;
    ~parser_context() {
        if (ctxt == nullptr) return;
        if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
};

}  // namespace

song* song_load(const char* filename) {
    RAVLO_CHECK_NULL(filename, "filename", nullptr);
    const bool standard_input = std::strcmp(filename, "-") == 0;
    const char* shown = standard_input ? "standard input" : filename;
    // Fails with an error message and errno.
    const auto fail = [shown](int error, const char* why) -> song* {
        ravlo::log_error("%s: %s", shown, why);
        errno = error;
        return nullptr;
    };
    // The name is a path, not a URI: the file is opened here and libxml2
    // gets its bytes, with the name only for its messages.
    file_input in(filename, file_input::accept::streams);
    if (!in.ok()) return fail(in.error(), in.error_text().c_str());
    // One buffer per thread, kept: a song is read 64 KiB at a time.
    thread_local const std::unique_ptr<char[]> buffer(new char[chunk_bytes]);
    long got = in.read(buffer.get(), chunk_bytes);
    if (got < 0) return fail(in.error(), in.error_text().c_str());
    if (got == 0) return fail(ENODATA, "empty file");

    static xmlSAXHandler handler = stream_handler();
    // The first bytes go with the context, for libxml2 to tell the encoding.
    const int head = got < 4 ? static_cast<int>(got) : 4;
    parser_context parser;
    parser.ctxt = xmlCreatePushParserCtxt(&handler, nullptr, buffer.get(), head, shown);
    if (parser.ctxt == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    xmlCtxtUseOptions(parser.ctxt, XML_PARSE_NONET);
    // libxml2's messages name the file as it was given, not as a URI.
    if (parser.ctxt->input != nullptr) {
        xmlFree(const_cast<char*>(parser.ctxt->input->filename));
        parser.ctxt->input->filename = reinterpret_cast<char*>(xmlStrdup(BAD_CAST shown));
    }
    // With the default message handler libxml2 prints its reports itself;
    // with one the owner installed, each report goes to that handler.
    if (!ravlo::log_handler_is_default()) parser.ctxt->sax->serror = forward_complaint;
    stream_reader reader(parser.ctxt);
    parser.ctxt->_private = &reader;

    long offset = head;
    for (;;) {
        if (got > offset && xmlParseChunk(parser.ctxt, buffer.get() + offset, static_cast<int>(got - offset), 0) != 0)
            break;
        if (parser.ctxt->instate == XML_PARSER_EOF || parser.ctxt->disableSAX) break;
        got = in.read(buffer.get(), chunk_bytes);
        offset = 0;
        if (got < 0) return fail(in.error(), in.error_text().c_str());
        if (got == 0) {
            xmlParseChunk(parser.ctxt, nullptr, 0, 1);
            break;
        }
    }
    // A fatal error stops the parser; namespace errors and warnings do not.
    if (parser.ctxt->wellFormed == 0 || (parser.ctxt->errNo != 0 && parser.ctxt->disableSAX) || !reader.read_song()) {
        errno = EINVAL;
        return nullptr;
    }
    return reader.finish();
}

}  // namespace ravlo
