// Sample songs and dumps for the editing tests.
#include "tests/edit/song_samples.h"

#include <sstream>

namespace edit_test {

namespace {

// The quotes keep an empty name, shown as "", apart from a missing one, shown as (none).
std::string shown(const text& t) { return t ? "\"" + *t + "\"" : "(none)"; }

// Serves both byte and int lists. The cast makes bytes print as numbers and not as characters, and
// each value is followed by a comma, so 240 and 7 give "240,7,".
template <typename T>
std::string bytes(const std::vector<T>& v) {
    std::ostringstream out;
    for (const auto& x : v) out << static_cast<int>(x) << ',';
    return out.str();
}

}  // namespace

// The track count, length and page count come before the data, so blocks whose cells match but
// whose shapes differ still give different text.
std::string dump(const block& b) {
    std::ostringstream out;
    out << "block " << shown(b.name) << ' ' << b.tracks << 'x' << b.length << 'x' << b.commandpages
        << "\n notes " << bytes(b.notes) << "\n commands " << bytes(b.commands) << '\n';
    return out.str();
}

// Tests compare songs by comparing this text, so a field left out here can change without a test
// noticing. Playseqs, blocks and tracks are dereferenced unchecked and must not be null, while
// instruments and messages may have empty slots.
std::string dump(const song& s) {
    std::ostringstream out;
    out << "song " << shown(s.name) << " tempo " << s.tempo << " tpl " << s.ticksperline
        << " master " << s.mastervolume << " sync " << s.sendsync << '\n';
    out << "sections " << bytes(s.sections) << '\n';
    for (const auto& p : s.playseqs) out << "playseq " << shown(p->name) << ' ' << bytes(p->blocknumbers) << '\n';
    for (const auto& b : s.blocks) out << dump(*b);
    for (const auto& i : s.instruments) {
        // An empty slot gets a line of its own, so the dump tells it apart from a list that is
        // shorter by one.
        if (!i) {
            out << "instrument (empty slot)\n";
            continue;
        }
        out << "instrument " << shown(i->name) << '\n';
        for (const auto& o : i->outputs)
            out << " output " << o->midiinterface << ' ' << shown(o->midiinterfacename) << ' '
                << o->midipreset << ' ' << int(o->midichannel) << ' ' << int(o->defaultvelocity)
                << ' ' << int(o->transpose) << ' ' << int(o->hold) << '\n';
    }
    for (const auto& t : s.tracks)
        out << "track " << shown(t->name) << ' ' << t->volume << ' ' << t->mute << ' ' << t->solo << '\n';
    for (const auto& m : s.messages) {
        if (!m)
            out << "message (empty slot)\n";
        else
            out << "message " << shown(m->name) << ' ' << m->autosend << ' ' << bytes(m->data) << '\n';
    }
    return out.str();
}

std::unique_ptr<block> clone(const block& b) { return std::make_unique<block>(b); }

// The lists own their elements through unique pointers, so each element is copied into a new
// object and the clone shares nothing with the source. Members are copied by name, which means a
// new song or instrument field has to be added here as well.
song_ptr clone(const song& s) {
    // song_new() would not do here: it comes with a block and a playseq, and the copies would be
    // appended behind them.
    song_ptr c(new song());
    c->name = s.name;
    c->tempo = s.tempo;
    c->ticksperline = s.ticksperline;
    c->sections = s.sections;
    for (const auto& p : s.playseqs) c->playseqs.push_back(std::make_unique<playseq>(*p));
    for (const auto& b : s.blocks) c->blocks.push_back(clone(*b));
    for (const auto& i : s.instruments) {
        // Empty slots are carried over as null pointers, so that the later instruments keep their
        // numbers.
        if (!i) {
            c->instruments.emplace_back();
            continue;
        }
        auto copy = std::make_unique<instrument>();
        copy->name = i->name;
        for (const auto& o : i->outputs) copy->outputs.push_back(std::make_unique<instrument_output>(*o));
        c->instruments.push_back(std::move(copy));
    }
    for (const auto& t : s.tracks) c->tracks.push_back(std::make_unique<track>(*t));
    c->mastervolume = s.mastervolume;
    for (const auto& m : s.messages)
        c->messages.push_back(m ? std::make_unique<message>(*m) : nullptr);
    c->sendsync = s.sendsync;
    return c;
}

// Fills about three quarters of the cells, since 192 of the 256 equally likely values are 64 or
// more. Adding, removing or reordering a draw changes everything that follows for a given seed.
std::unique_ptr<block> random_block(std::mt19937& rng, int tracks, int length, int pages) {
    std::unique_ptr<block> b(block_new(tracks, length, pages));
    std::uniform_int_distribution<int> byte(0, 255);
    // The range starts at 1 because 0 is what the cells of a new block hold, so a drawn note can
    // always be told from an empty cell.
    std::uniform_int_distribution<int> note(1, 120);
    std::uniform_int_distribution<int> instrument(0, 6);
    for (int line = 0; line < length; line++)
        for (int t = 0; t < tracks; t++) {
            if (byte(rng) >= 64) block_set_note(b.get(), line, t, 0, std::uint8_t(note(rng)), std::uint8_t(instrument(rng)));
            for (int p = 0; p < pages; p++)
                if (byte(rng) >= 64)
                    block_set_command_full(b.get(), line, t, p, std::uint8_t(byte(rng)), std::uint8_t(byte(rng)));
        }
    return b;
}

// Builds blocks, then playseqs, then sections, because each step needs the count of the one before
// to draw only numbers that exist. With 3 blocks the playseq entries run from 0 to 2.
song_ptr random_song(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    song_ptr s(song_new());
    s->name = "Song " + std::to_string(seed);
    // Removes the block that song_new() supplies, so that the list holds exactly the drawn number.
    s->blocks.clear();
    const int blocks = pick(1, 6);
    for (int i = 0; i < blocks; i++) {
        auto b = random_block(rng, pick(1, 6), pick(1, 12), pick(1, 3));
        if (pick(0, 1)) b->name = "B" + std::to_string(i);
        s->blocks.push_back(std::move(b));
    }
    s->playseqs.clear();
    const int playseqs = pick(1, 4);
    for (int i = 0; i < playseqs; i++) {
        auto p = std::make_unique<playseq>();
        if (pick(0, 1)) p->name = "P" + std::to_string(i);
        const int length = pick(1, 10);
        for (int j = 0; j < length; j++) p->blocknumbers.push_back(pick(0, blocks - 1));
        s->playseqs.push_back(std::move(p));
    }
    s->sections.clear();
    const int sections = pick(1, 8);
    for (int i = 0; i < sections; i++) s->sections.push_back(pick(0, playseqs - 1));
    // There may be no instruments at all, while the blocks use instrument numbers up to 6, so
    // cells can refer to instruments the song does not have.
    const int instruments = pick(0, 4);
    for (int i = 0; i < instruments; i++) {
        std::unique_ptr<instrument> ins(instrument_new());
        ins->name = "I" + std::to_string(i);
        ins->outputs[0]->midichannel = std::uint8_t(pick(0, 15));
        s->instruments.push_back(std::move(ins));
    }
    const int messages = pick(0, 3);
    for (int i = 0; i < messages; i++) {
        auto m = std::make_unique<message>();
        m->name = "M" + std::to_string(i);
        // The middle byte is the message's index, which makes the data of each message different.
        m->data = {0xf0, std::uint8_t(i), 0xf7};
        s->messages.push_back(std::move(m));
    }
    return s;
}

// Every block has 4 lines and one page, and playseq 0 plays each block once in order. Widths 4, 8,
// 2 give entries 0, 1, 2, so after an edit entry k shows the new number of old block k. The track
// records stay as song_new() made them.
song_ptr song_with_blocks(const std::vector<int>& tracks) {
    song_ptr s(song_new());
    s->blocks.clear();
    s->playseqs[0]->blocknumbers.clear();
    for (std::size_t i = 0; i < tracks.size(); i++) {
        s->blocks.emplace_back(block_new(tracks[i], 4, 1));
        s->playseqs[0]->blocknumbers.push_back(static_cast<int>(i));
    }
    return s;
}

// The widths serve as labels for the order of the blocks, which works as long as a test gives its
// blocks different widths.
std::vector<int> block_widths(const song& s) {
    std::vector<int> widths;
    for (const auto& b : s.blocks) widths.push_back(b->tracks);
    return widths;
}

}  // namespace edit_test
