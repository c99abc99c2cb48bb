// Writing a song file: the song goes out element by element and attribute by
// attribute in a fixed order through the streaming serialiser, with line
// breaks of its own for layout and no indentation, so the same song always
// gives the same bytes and no document tree is ever built.
//
// Layout: "\n\n" before each of the six lists and after the last; inside a
// list a "\n" opens the list and follows every entry; inside a block, a
// playing sequence and an instrument a "\n" follows every child element.
//
// The element writers (`block_save` and its siblings) give libxml2 trees the
// same elements: they write the record's text with the same functions that
// `song_save` uses and let libxml2 parse it in place under the parent.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <libxml/parser.h>

#include "model/song_file.h"
#include "model/xml_output.h"
#include "util/file_output.h"
#include "util/logging.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {

// A name attribute; a null name is written as an empty one.
void name_attribute(xml_output& out, std::string_view name, const text& value) {
    out.attribute(name, value ? std::string_view(*value) : std::string_view());
}

// The lines of a grid that hold a cell, in order. The grid is `pages` pages
// of `lines` rows of `row` bytes (one line of one page, at most 512 bytes),
// so row r is line r % lines. Empty stretches are passed over 4 KiB at a
// time and only the rows found busy are gathered, so a large block with a
// few cells costs little more than its cells.
std::vector<int> lines_with_cells(const std::vector<std::uint8_t>& grid, std::size_t row, int lines, int pages) {
    static const std::uint8_t zeros[4096] = {};
    if (row == 0 || lines <= 0 || pages <= 0 || row > sizeof zeros ||
        grid.size() < row * static_cast<std::size_t>(lines) * static_cast<std::size_t>(pages))
        return {};
    const std::size_t rows = static_cast<std::size_t>(lines) * static_cast<std::size_t>(pages);
    const std::size_t per_chunk = std::max<std::size_t>(1, sizeof zeros / row);
    std::vector<int> result;
    for (std::size_t first = 0; first < rows; first += per_chunk) {
        const std::size_t count = std::min(per_chunk, rows - first);
        const std::uint8_t* chunk = grid.data() + first * row;
        if (std::memcmp(chunk, zeros, count * row) == 0) continue;
        for (std::size_t r = 0; r < count; r++) {
            std::uint8_t any = 0;
            for (std::size_t k = 0; k < row; k++) any |= chunk[r * row + k];
            if (any) result.push_back(static_cast<int>((first + r) % static_cast<std::size_t>(lines)));
        }
    }
    // Later pages repeat the lines of the first: put them in order, once each.
    if (pages > 1) {
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
    }
    return result;
}

// Writes one block element and the line break after it.
void write_block(xml_output& out, const block& b, int number) {
    out.open("block");
    out.attribute("number", number);
    name_attribute(out, "name", b.name);
    out.attribute("tracks", b.tracks);
    out.attribute("length", b.length);
    out.attribute("commandpages", b.commandpages);
    out.content();
    out.raw("\n");
    // Notes track by track, line by line; then commands the same way, page
    // by page within each cell.
    const std::size_t row = 2 * static_cast<std::size_t>(b.tracks);
    const std::vector<int> note_lines = lines_with_cells(b.notes, row, b.length, 1);
    for (int t = 0; t < b.tracks; t++)
        for (int l : note_lines) {
            const std::uint8_t* cell = b.note_cell(l, t);
            if (cell[0] == 0 && cell[1] == 0) continue;
            out.open("note");
            out.attribute("line", l);
            out.attribute("track", t);
            out.attribute("instrument", cell[1]);
            out.content();
            out.number(cell[0]);
            out.close("note");
            out.raw("\n");
        }
    const std::vector<int> command_lines = lines_with_cells(b.commands, row, b.length, b.commandpages);
    for (int t = 0; t < b.tracks; t++)
        for (int l : command_lines)
            for (int p = 0; p < b.commandpages; p++) {
                const std::uint8_t* cell = b.command_cell(l, t, p);
                if (cell[0] == 0 && cell[1] == 0) continue;
                out.open("command");
                out.attribute("line", l);
                out.attribute("track", t);
                out.attribute("commandpage", p);
                out.attribute("value", cell[1]);
                out.content();
                out.number(cell[0]);
                out.close("command");
                out.raw("\n");
            }
    out.close("block");
    out.raw("\n");
}

// Writes one playingsequence element and the line break after it.
void write_playseq(xml_output& out, const playseq& p, int number) {
    out.open("playingsequence");
    out.attribute("number", number);
    name_attribute(out, "name", p.name);
    out.content();
    out.raw("\n");
    for (int i = 0; i < p.length(); i++) {
        out.open("position");
        out.attribute("number", i);
        out.content();
        out.number(p.blocknumbers[i]);
        out.close("position");
        out.raw("\n");
    }
    out.close("playingsequence");
    out.raw("\n");
}

// Writes one instrument element and the line break after it.
void write_instrument(xml_output& out, const instrument& i, int number) {
    out.open("instrument");
    out.attribute("number", number);
    name_attribute(out, "name", i.name);
    if (!i.outputs.empty()) out.content();
    for (const auto& o : i.outputs) {
        out.raw("\n");
        out.open("output");
        if (o->midiinterfacename) name_attribute(out, "midiinterface", o->midiinterfacename);
        // The five number attributes, put together in one piece on the
        // stack: an instrument list of hundreds of entries is mostly these.
        char piece[160];  // the longest is 5 names and 5 numbers of at most 6 characters
        char* at = piece;
        char* const end = piece + sizeof piece;
        const auto put = [&](std::string_view text) {
            if (text.size() <= static_cast<std::size_t>(end - at)) at = std::copy(text.begin(), text.end(), at);
        };
        const auto decimal = [&](int value) {
            char digits[12];  // an int's sign and ten digits
            put(std::string_view(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)));
        };
        put(" midipreset=\"");
        decimal(o->midipreset);
        put("\" midichannel=\"");
        decimal(o->midichannel);
        put("\" defaultvelocity=\"");
        decimal(o->defaultvelocity);
        put("\" transpose=\"");
        decimal(o->transpose);
        put("\" hold=\"");
        decimal(o->hold);
        put("\"");
        out.raw(std::string_view(piece, static_cast<std::size_t>(at - piece)));
        out.close("output");
        out.raw("\n");
    }
    out.close("instrument");
    out.raw("\n");
}

// Writes one message element, its bytes as upper-case hexadecimal pairs, and
// the line break after it.
void write_message(xml_output& out, const message& m, int number) {
    out.open("message");
    out.attribute("number", number);
    name_attribute(out, "name", m.name);
    out.attribute("autosend", m.autosend);
    if (!m.data.empty()) {
        out.content();
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(2 * m.data.size());
        for (std::uint8_t byte : m.data) {
            hex.push_back(digits[byte >> 4]);
            hex.push_back(digits[byte & 15]);
        }
        out.raw(hex);
    }
    out.close("message");
    out.raw("\n");
}

// Writes the whole document.
void write_song(xml_output& out, const song& s) {
    out.raw("<?xml version=\"1.0\"?>\n");
    out.open("song");
    name_attribute(out, "name", s.name);
    out.attribute("tempo", s.tempo);
    out.attribute("ticksperline", s.ticksperline);
    out.attribute("mastervolume", song_file_limits::clamp_volume(s.mastervolume));
    out.attribute("sendsync", s.sendsync);
    out.content();

    out.raw("\n\n<blocks>\n");
    for (int i = 0; i < s.numblocks(); i++) {
        if (s.blocks[i])
            write_block(out, *s.blocks[i], i);
        else
            report_null("block_save", "block");
    }
    out.raw("</blocks>");

    out.raw("\n\n<sections>");
    for (int i = 0; i < s.numsections(); i++) {
        out.raw("\n");
        out.open("section");
        out.attribute("number", i);
        out.content();
        out.number(s.sections[i]);
        out.close("section");
    }
    out.raw("\n</sections>");

    out.raw("\n\n<playingsequences>\n");
    for (int i = 0; i < s.numplayseqs(); i++) {
        if (s.playseqs[i])
            write_playseq(out, *s.playseqs[i], i);
        else
            report_null("playseq_save", "playseq");
    }
    out.raw("</playingsequences>");

    out.raw("\n\n<instruments>\n");
    for (int i = 0; i < s.numinstruments(); i++) {
        if (s.instruments[i])
            write_instrument(out, *s.instruments[i], i);
        else
            report_null("instrument_save", "instrument");
    }
    out.raw("</instruments>");

    out.raw("\n\n<tracks>");
    for (int i = 0; i < s.maxtracks(); i++) {
        const track& t = *s.tracks[i];
        out.raw("\n");
        out.open("track");
        out.attribute("number", i);
        out.attribute("volume", song_file_limits::clamp_volume(t.volume));
        out.attribute("mute", t.mute);
        out.attribute("solo", t.solo);
        if (t.name && !t.name->empty()) {
            out.content();
            out.text(*t.name);
        }
        out.close("track");
    }
    out.raw("\n</tracks>");

    out.raw("\n\n<messages>\n");
    for (int i = 0; i < s.nummessages(); i++) {
        if (s.messages[i])
            write_message(out, *s.messages[i], i);
        else
            report_null("message_save", "message");
    }
    out.raw("</messages>");

    out.raw("\n\n</song>\n");
}

// Appends what `write` writes to `parent` as libxml2 nodes.
template <typename Write>
void append_written(xmlNodePtr parent, Write write) {
    xml_output out;
    write(out);
    const std::string& xml = out.buffered();
    xmlNodePtr nodes = nullptr;
    if (xmlParseInNodeContext(parent, xml.data(), static_cast<int>(xml.size()), 0, &nodes) == XML_ERR_OK)
        xmlAddChildList(parent, nodes);
    else
        xmlFreeNodeList(nodes);
}

}  // namespace

void block_save(block* block, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(block, "block");
    append_written(parent, [&](xml_output& out) { write_block(out, *block, number); });
}

void playseq_save(playseq* playseq, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(playseq, "playseq");
    append_written(parent, [&](xml_output& out) { write_playseq(out, *playseq, number); });
}

void instrument_save(instrument* instrument, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(instrument, "instrument");
    append_written(parent, [&](xml_output& out) { write_instrument(out, *instrument, number); });
}

void message_save(message* message, int number, xmlNodePtr parent) {
    RAVLO_CHECK_NULL(message, "message");
    append_written(parent, [&](xml_output& out) { write_message(out, *message, number); });
}

bool song_save(song* song, const char* filename) {
    RAVLO_CHECK_NULL(song, "song", false);
    if (std::optional<std::string> beyond = song_file_limits::song_beyond(*song)) {
        ravlo::log_error("Song not saved: %s", beyond->c_str());
        errno = EINVAL;
        return false;
    }
    // A null file name, or "-", is standard output.
    file_output file(filename == nullptr ? "-" : filename);
    if (!file.ok()) {
        errno = file.error();
        return false;
    }
    xml_output out(file.stream());
    write_song(out, *song);
    if (!out.flush()) file.fail(out.error());
    if (!file.commit()) {
        errno = file.error();
        return false;
    }
    return true;
}

}  // namespace ravlo
