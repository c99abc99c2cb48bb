// ravlo-convert: reads a song file, or imports a Standard MIDI File, and
// writes it as a song file in the current form.
//
// Loading accepts every form the reader knows, older ones included; saving
// writes only the current one, so a converted file is an upgraded file. An
// IN that opens with the MIDI file header "MThd" (whatever its name) is
// imported instead (smf/smf_import.h): the new song is rendered and compared with
// the file event for event, and one summary line tells how it went
// ("imported 40 notes, 2 channels, 3 tracks, 2 blocks; exact"). With
// --strict a difference beyond the song's grid is a failure (status 1,
// nothing written); --report FILE lists every difference.
//
// An output of "-" writes the song to standard output. A regular OUT is
// replaced only once the whole song is written (song_save), so converting a
// file into itself is safe, and a failed write leaves the old file whole.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/options.h"
#include "model/song_file.h"
#include "smf/smf_import.h"
#include "smf/smf.h"
#include "util/file_output.h"

namespace {

// Reads a whole number from `lowest` to `highest`; false after one line on standard error.
bool whole_number(const char* program, const char* what, const char* v, int lowest, int highest, int& to) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (errno != 0 || end == v || *end != '\0' || n < lowest || n > highest) {
        std::fprintf(stderr, "%s: invalid %s '%s' (%d to %d)\n", program, what, v, lowest, highest);
        return false;
    }
    to = static_cast<int>(n);
    return true;
}

}  // namespace

using namespace ravlo;

int main(int argc, char** argv) {
    ravlo::smf_import_options import;
    bool strict = false;
    const char* report = nullptr;
    cli::program program;
    program.name = program.package_name = "ravlo-convert";
    program.operands = "IN OUT";
    program.summary =
        "Reads the song file IN and writes it to OUT in the current song file form.\n"
        "An IN that is a Standard MIDI File (format 0 or 1) is imported into a new\n"
        "song, checked against the file event for event, and summed up in one line.\n"
        "OUT may be \"-\" for standard output.\n";
    program.epilogue =
        "The import is exact to the song's grid of 24 ticks to a quarter note; what\n"
        "it cannot keep exactly, the summary line names. The options above apply to\n"
        "MIDI files only.\n";
    program.min_operands = program.max_operands = 2;
    const char* name = "ravlo-convert";
    program.options = {
        {"block-lines", 0, "N", "lines of each block of the import (default 64)",
         [&](const char* v) { return whole_number(name, "block length", v, 1, 65536, import.block_lines); }},
        {"ticks-per-line", 0, "N", "ticks of each line of the import, 1 to 255\n(default 6: four lines to a quarter note)",
         [&](const char* v) { return whole_number(name, "ticks per line", v, 1, 255, import.ticks_per_line); }},
        {"quantise", 0, nullptr, "move note starts and ends to whole lines, without\ndelays and holds, and report what moved",
         [&](const char*) { return import.quantise = true; }},
        {"strict", 0, nullptr, "fail (status 1, nothing written) when the new song\ndiffers from the MIDI file beyond the grid",
         [&](const char*) { return strict = true; }},
        {"report", 0, "FILE", "write each difference of the import to FILE, one a line",
         [&](const char* v) { return (report = v) != nullptr; }},
    };
    const cli::parsed parsed = cli::parse(program, argc, argv);
    if (parsed.what != cli::parsed::outcome::run) return parsed.status();
    const char* in = parsed.operands[0];
    const char* out = parsed.operands[1];
    // Past the file size limit a write fails (and the old file stays) instead
    // of the program being killed half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    song_ptr s;
    if (ravlo::smf_file_is_midi(in)) {
        std::string error;
        auto file = ravlo::smf_load(in, error);
        if (!file) {
            std::fprintf(stderr, "ravlo-convert: %s\n", error.c_str());
            return 1;
        }
        ravlo::smf_audit audit;
        s.reset(ravlo::song_import_smf(*file, import, audit, error));
        if (!s) {
            std::fprintf(stderr, "ravlo-convert: %s: %s\n", in, error.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", audit.summary().c_str());
        if (report != nullptr) {
            const bool written = file_write(report, [&](std::FILE* f) {
                for (const auto& line : audit.lines)
                    if (std::fprintf(f, "%s\n", line.c_str()) < 0) return false;
                return true;
            });
            if (!written) {
                std::fprintf(stderr, "ravlo-convert: cannot write the report %s: %s\n", report, std::strerror(errno));
                return 1;
            }
        }
        if (strict && !audit.within_grid()) {
            std::fprintf(stderr, "ravlo-convert: %s: the song differs from the MIDI file beyond the grid; nothing written\n", in);
            return 1;
        }
    } else {
        s.reset(song_load(in));
        if (!s) {
            std::fprintf(stderr, "ravlo-convert: cannot load song file %s\n", in);
            return 1;
        }
    }
    if (!song_save(s.get(), out)) {
        std::fprintf(stderr, "ravlo-convert: cannot write song file %s: %s\n", out, std::strerror(errno));
        return 1;
    }
    return 0;
}
