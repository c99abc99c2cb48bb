// Helpers for the player tests (see player_support.h).
#include "tests/player/player_support.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace player_test {

// Everything not replaced here, such as the playseq that add_positions later rewrites, stays as
// song_new set it up. Blocks and tracks are cleared first so that exactly one block and `tracks`
// track records remain.
song_ptr make_song(int tracks, int lines, int pages, int tpl) {
    song_ptr s(song_new());
    s->blocks.clear();
    s->blocks.emplace_back(block_new(tracks, lines, pages));
    s->tracks.clear();
    for (int t = 0; t < tracks; t++) s->tracks.emplace_back(track_new(("Track " + std::to_string(t + 1)).c_str()));
    s->ticksperline = tpl;
    return s;
}

void add_positions(song* s, int count) {
    // The reference is to the block itself, not to its slot in the vector, so it stays valid when
    // emplace_back makes the vector move its pointers.
    const block& b = *s->blocks[0];
    for (int i = 0; i < count; i++) s->blocks.emplace_back(block_new(b.tracks, b.length, b.commandpages));
    // The order is rebuilt from nothing, so a repeated call does not list a block twice: a
    // one-block song with count 2 gets 0, 1, 2.
    s->playseqs[0]->blocknumbers.clear();
    for (int i = 0; i < s->numblocks(); i++) s->playseqs[0]->blocknumbers.push_back(i);
}

int add_instrument(song* s, int interface, int channel, int hold, int transpose, int defaultvelocity) {
    std::unique_ptr<instrument> in(instrument_new());
    instrument_output& o = *in->outputs[0];
    o.midiinterface = static_cast<std::uint16_t>(interface);
    o.midichannel = static_cast<std::uint8_t>(channel);
    o.hold = static_cast<std::uint8_t>(hold);
    o.transpose = static_cast<std::int8_t>(transpose);
    o.defaultvelocity = static_cast<std::uint8_t>(defaultvelocity);
    s->instruments.push_back(std::move(in));
    // The count after the push is the new instrument's 1-based number, ready to pass to note or
    // add_output.
    return s->numinstruments();
}

// The instrument must already exist: the index is number - 1 and is not checked.
void add_output(song* s, int number, int interface, int channel, int hold, int transpose) {
    auto o = std::make_unique<instrument_output>();
    o->midiinterface = static_cast<std::uint16_t>(interface);
    o->midichannel = static_cast<std::uint8_t>(channel);
    o->hold = static_cast<std::uint8_t>(hold);
    o->transpose = static_cast<std::int8_t>(transpose);
    o->defaultvelocity = 127;
    s->instruments[static_cast<std::size_t>(number - 1)]->outputs.push_back(std::move(o));
}

// Writes the two bytes of the cell directly, the note byte first and the instrument second;
// key(60) is stored as 61. Block, line and track must lie within the song.
void note(song* s, int block, int line, int track, int n, int k) {
    std::uint8_t* cell = s->blocks[static_cast<std::size_t>(block)]->note_cell(line, track);
    cell[0] = static_cast<std::uint8_t>(n);
    cell[1] = static_cast<std::uint8_t>(k);
}

void command(song* s, int block, int line, int track, int page, int c, int v) {
    block_set_command_full(s->blocks[static_cast<std::size_t>(block)].get(), line, track, page,
                           static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(v));
}

void add_message(song* s, std::vector<std::uint8_t> bytes, bool autosend) {
    auto m = std::make_unique<message>();
    m->data = std::move(bytes);
    m->autosend = autosend ? 1 : 0;
    s->messages.push_back(std::move(m));
}

buffer_midi::buffer_midi(int buffers) : m(std::make_unique<midi>()) {
    // The placeholder has to go in first, so that the buffers get indexes from 1 and an instrument
    // on interface 1 is read back with bytes(1).
    m->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    for (int i = 0; i < buffers; i++) m->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, "buffer"));
}

buffer_midi::~buffer_midi() = default;

std::vector<std::uint8_t> buffer_midi::bytes(int i) {
    // An interface that yields no buffer reads as an empty vector, so callers need not tell it
    // from one that received nothing.
    return midi_get_buffer(m->outputs[static_cast<std::size_t>(i)].get()).value_or(std::vector<std::uint8_t>{});
}

std::chrono::seconds stress_duration() {
    const char* text = std::getenv("RAVLO_STRESS_SECONDS");
    // strtol gives 0 for text that does not begin with a number, so an unset, unreadable, zero or
    // negative setting falls back to 60 seconds.
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

std::vector<std::uint8_t> render(song* s) {
    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    player_render_song(s, buffer.get());
    return midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
}

namespace {

// Appends a variable-length quantity: seven bits a byte, highest group first, with bit 7 set on
// every byte but the last. 200 splits into 0x48 and 0x01 and is written as 81 48.
void put_quantity(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Five groups of seven bits hold any 32-bit value.
    std::uint8_t groups[5];
    int n = 0;
    // The body runs before the test so that 0 still yields one byte.
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

// Reads what put_quantity writes and leaves `at` behind it: 81 48 gives (1 << 7) | 72 = 200. Input
// that ends early gives the value read so far.
std::uint32_t get_quantity(const std::vector<std::uint8_t>& in, std::size_t& at) {
    std::uint32_t v = 0;
    while (at < in.size()) {
        const std::uint8_t b = in[at++];
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) break;
    }
    return v;
}

// The channel in the low four bits is ignored. A null result tells describe that the byte is no
// channel message, as with 0xF8 or 0xFF.
const char* channel_word(int status) {
    switch (status & 0xF0) {
    case 0x80: return "off";
    case 0x90: return "on";
    case 0xA0: return "at";
    case 0xB0: return "cc";
    case 0xC0: return "pc";
    case 0xD0: return "cp";
    case 0xE0: return "pw";
    }
    return nullptr;
}

}  // namespace

std::vector<std::uint8_t> smf(const std::string& events) {
    std::vector<std::uint8_t> out;
    std::string text = events;
    for (char& c : text)
        if (c == ';') c = '\n';
    std::istringstream lines(text);
    std::string line;
    long previous = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string at, word;
        // Blank lines, such as the one between two separators, are skipped; past this check `at`
        // has at least one character.
        if (!(in >> at)) continue;
        if (at[0] != '@' || !(in >> word)) throw std::invalid_argument("bad event: " + line);
        const long tick = std::stol(at.substr(1));
        // Ticks in the text are absolute but the bytes hold differences: @0 then @6 writes 0 and
        // 6. Events must come in ascending order, since a negative difference would wrap to a huge
        // one.
        put_quantity(out, static_cast<std::uint32_t>(tick - previous));
        previous = tick;
        std::vector<int> args;
        if (word == "raw") {
            std::string hex;
            while (in >> hex) out.push_back(static_cast<std::uint8_t>(std::stoi(hex, nullptr, 16)));
            continue;
        }
        for (int a; in >> a;) args.push_back(a);
        auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
        if (word == "clock") {
            out.push_back(0xF8);
        } else if (word == "tempo") {
            // Microseconds per quarter note, in the three bytes the event has.
            const unsigned us = std::min(60000000u / static_cast<unsigned>(args.at(0)), 0xFFFFFFu);
            // Tempo 130 gives 461538 microseconds, written high byte first as 07 0A E2. Tempos 1
            // to 3 exceed three bytes and are capped; 0 is not allowed, as it is the divisor.
            out.insert(out.end(), {0xFF, 0x51, 0x03, u8(us >> 16), u8(us >> 8), u8(us)});
        } else if (word == "pw") {
            // The upper seven bits go out first, so a position up to 127 lands wholly in the
            // second data byte: 64 becomes 00 40.
            out.insert(out.end(), {u8(0xE0 | args.at(0)), u8((args.at(1) >> 7) & 0x7F), u8(args.at(1) & 0x7F)});
        } else {
            static const std::pair<const char*, int> words[] = {{"off", 0x80}, {"on", 0x90}, {"at", 0xA0},
                                                                {"cc", 0xB0}, {"pc", 0xC0}, {"cp", 0xD0}};
            int status = -1;
            for (const auto& [w, s] : words)
                if (word == w) status = s;
            if (status < 0) throw std::invalid_argument("bad event: " + line);
            // The channel must be 0 to 15, or it would alter the message kind in the upper bits. A
            // missing channel makes at() throw.
            out.push_back(u8(status | args.at(0)));
            for (std::size_t i = 1; i < args.size(); i++) out.push_back(u8(args[i]));
        }
    }
    return out;
}

std::string describe(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    std::size_t at = 0;
    unsigned long tick = 0;
    while (at < bytes.size()) {
        tick += get_quantity(bytes, at);
        if (at >= bytes.size()) break;
        out << '@' << tick << ' ';
        const int status = bytes[at++];
        // Yields -1 once the bytes run out, so a truncated event shows up in the text instead of
        // reading past the end.
        auto data = [&] { return at < bytes.size() ? static_cast<int>(bytes[at++]) : -1; };
        if (const char* w = channel_word(status)) {
            out << w << ' ' << (status & 0x0F);
            if ((status & 0xF0) == 0xE0) {
                // Two separate statements fix the order of the reads, which a single expression
                // would leave open.
                const int lsb_position = data();
                const int msb_position = data();
                out << ' ' << ((lsb_position << 7) | msb_position);
            } else {
                const int n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                for (int i = 0; i < n; i++) out << ' ' << data();
            }
        } else if (status == 0xF8) {
            out << "clock";
        } else if (status == 0xFF && at + 5 <= bytes.size() && bytes[at] == 0x51) {
            // Skips the type and length bytes and joins the three tempo bytes. The 461538 of tempo
            // 130 divides back to 130.
            const unsigned us = (bytes[at + 2] << 16) | (bytes[at + 3] << 8) | bytes[at + 4];
            at += 5;
            out << "tempo " << (us ? 60000000u / us : 0);
        } else if (status == 0xF0) {
            const std::uint32_t n = get_quantity(bytes, at);
            out << "raw F0 " << std::hex << n;
            for (std::uint32_t i = 0; i < n && at < bytes.size(); i++) out << ' ' << static_cast<int>(bytes[at++]);
            // The hex setting stays on the stream, and the ticks and values that follow must print
            // in decimal.
            out << std::dec;
        } else {
            out << "raw " << std::hex << status << std::dec;
        }
        out << '\n';
    }
    return out.str();
}

}  // namespace player_test
