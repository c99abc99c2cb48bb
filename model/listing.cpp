// The song listing. Numbers of instruments, tracks, playseqs, sections and
// blocks are shown counted from 1, line numbers inside a block from 0.
//
// A block line shows each track's cell as a note name ("C-1".."B-A", "---"
// for none) and a five-character code: the instrument in base 36, then the
// command and its value of command page 0 in hexadecimal. Whatever a song
// holds, the listing reads only inside its tables and never through a null
// name or an empty slot: absent names print as empty text, instrument values
// beyond base 36 as '?', and the note bytes 121..127 carry on the octave
// naming into octave B.
#include "model/listing.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "util/null_arg.h"

namespace ravlo {

namespace {

constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The name of every note byte 0..127 (after the AND with 127): three
// characters, pitch class and octave digit.
constexpr std::array<std::array<char, 4>, 128> note_names = [] {
    constexpr std::string_view pitches = "C-C#D-D#E-F-F#G-G#A-A#B-";
    std::array<std::array<char, 4>, 128> names{};
    names[0] = {'-', '-', '-', '\0'};
    for (int n = 1; n < 128; n++) {
        const int pitch = (n - 1) % 12;
        names[n] = {pitches[2 * pitch], pitches[2 * pitch + 1], digits[(n - 1) / 12 + 1], '\0'};
    }
    return names;
}();

// A text field as printed: absent names are empty.
const char* shown(const text& t) { return t ? t->c_str() : ""; }

// A stored 0-based number as listed, counted from 1. Widened, so that a
// number no list reaches (INT_MAX from an unchecked setter) cannot overflow.
long long from_one(int number) { return static_cast<long long>(number) + 1; }

// One character of the digit table, '?' past its end.
char digit(unsigned value) { return value < digits.size() ? digits[value] : '?'; }

void print_instruments(std::FILE* f, const song& s) {
    std::fprintf(f, "#  Instrument name                               Mc Mpst Vol Trns Hold\n");
    for (int i = 0; i < s.numinstruments(); i++) {
        const instrument* ins = s.instruments[i].get();
        if (ins == nullptr) {
            // An empty slot shows only its number.
            std::fprintf(f, "%.2d\n", i + 1);
        } else if (ins->outputs.empty() || !ins->outputs[0]) {
            // Without an output there are no MIDI settings to show.
            std::fprintf(f, "%.2d %s\n", i + 1, shown(ins->name));
        } else {
            const instrument_output& o = *ins->outputs[0];
            std::fprintf(f, "%.2d %-45s %2d %4d %3d %4d %4d\n", i + 1, shown(ins->name),
                         o.midichannel, o.midipreset, o.defaultvelocity, o.transpose, o.hold);
        }
    }
}

void print_volumes(std::FILE* f, const song& s) {
    std::fprintf(f, "Master Volume = %d, Track Volumes:", s.mastervolume);
    for (int i = 0; i < s.maxtracks(); i++) {
        if (i % 8 == 0) std::fprintf(f, "\n");
        std::fprintf(f, "%2d: %3d  ", i + 1, s.tracks[i] ? s.tracks[i]->volume : 0);
    }
}

void print_playseqs(std::FILE* f, const song& s) {
    for (int i = 0; i < s.numplayseqs(); i++) {
        const playseq& p = *s.playseqs[i];
        std::fprintf(f, "Playing Sequence List #%d (length = %d): %s", i + 1, p.length(),
                     shown(p.name));
        for (int j = 0; j < p.length(); j++) {
            if (j % 8 == 0) std::fprintf(f, "\n");
            std::fprintf(f, "%3lld ", from_one(p.blocknumbers[j]));
        }
        std::fprintf(f, "\n\n");
    }
}

void print_sections(std::FILE* f, const song& s) {
    std::fprintf(f, "Section List (length = %d):\n", s.numsections());
    for (int j = 0; j < s.numsections(); j++) {
        const int number = s.sections[j];
        // A section naming no existing playseq shows its number without a name.
        const char* name =
            number >= 0 && number < s.numplayseqs() ? shown(s.playseqs[number]->name) : "";
        std::fprintf(f, "%.3d: %.3lld %s\n", j + 1, from_one(number), name);
    }
}

// The cell code: instrument in base 36, command and value of page 0 in hex.
std::array<char, 6> cell_code(const block& b, int line, int track) {
    const std::uint8_t instrument = b.note_cell(line, track)[1];
    std::uint8_t command = 0;
    std::uint8_t value = 0;
    if (b.commandpages > 0) {
        command = b.command_cell(line, track, 0)[0];
        value = b.command_cell(line, track, 0)[1];
    }
    return {digit(instrument & 63), digits[command >> 4], digits[command & 15],
            digits[value >> 4],     digits[value & 15],   '\0'};
}

void print_block(std::FILE* f, const block& b, int number) {
    std::fprintf(f, "Block #%3d: %3d tracks, %3d lines\n", number + 1, b.tracks, b.length);
    std::fprintf(f, "=================================\n");
    for (int line = 0; line < b.length; line++) {
        std::fprintf(f, "%.3d ", line);
        for (int t = 0; t < b.tracks; t++)
            std::fprintf(f, "%s %s ", note_names[b.note_cell(line, t)[0] & 127].data(),
                         cell_code(b, line, t).data());
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "\n");
}

}  // namespace

bool song_print(song* song, const char* filename) {
    RAVLO_CHECK_NULL(song, "song", false);
    std::FILE* f = stdout;
    if (filename != nullptr) {
        // Update in place: the file must exist and keeps any tail beyond the listing.
        f = std::fopen(filename, "r+");
        if (f == nullptr) return false;  // errno from fopen
    } else {
        std::clearerr(f);  // so that its error flag tells of this listing alone
    }
    errno = 0;
    std::fprintf(f, "======= Song: %s\n\n", shown(song->name));
    print_instruments(f, *song);
    std::fprintf(f, "\nDefault Tempo = %d/%d\n\n", song->tempo, song->ticksperline);
    print_volumes(f, *song);
    std::fprintf(f, "\n\n======================================================================\n\n");
    print_playseqs(f, *song);
    print_sections(f, *song);
    std::fprintf(f, "\n======================================================================\n\n");
    for (int i = 0; i < song->numblocks(); i++) print_block(f, *song->blocks[i], i);
    // A write that failed (a full disk) may only show at the flush or the close.
    const bool written = !std::ferror(f);
    const int write_error = errno;
    const bool finished = f != stdout ? std::fclose(f) == 0 : std::fflush(f) == 0;
    if (written && finished) return true;
    if (!written) errno = write_error != 0 ? write_error : EIO;
    return false;
}

}  // namespace ravlo
