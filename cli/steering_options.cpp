// The steering options, parsed into a ravlo::player_settings.
#include "cli/steering_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "model/song.h"
#include "model/song_limits.h"

namespace cli {

namespace {

// A whole decimal number with an optional sign, within [low, high]; nullopt otherwise.
std::optional<int> whole_number(const std::string& text, long low, long high) {
    // The length cap bounds what strtol gets to convert. Leading zeros count towards it, so a
    // 13-character "0000000000001" is refused although its value is 1.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A lone "-" or "+" has no digits and is refused here.
    if (at == text.size()) return std::nullopt;
    // Every character is checked first because strtol would skip leading blanks and stop quietly
    // at trailing text, taking " 5" or "5x" as 5.
    for (std::size_t i = at; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    // The range is compared as long, before the cast, so a number too big for int is refused
    // instead of being cut down.
    if (n < low || n > high) return std::nullopt;
    return static_cast<int>(n);
}

// An unsigned decimal number from 1 to `high`.
std::optional<int> counted_from_one(const std::string& text, long high) {
    // whole_number accepts a sign, so "+5" has to be turned away here.
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    return whole_number(text, 1, high);
}

// Strips blanks and tabs at both ends only; those inside stay and make the number parsers refuse
// the text.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // All-blank text needs its own exit: substr would throw when given npos as its start.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The highest track index set in `flags` plus 1; 0 when none is set.
std::size_t tracks_named(const std::vector<bool>& flags) {
    // `i` runs one above the index, so the unsigned counter stops at 0 without wrapping. Flags
    // {true, false, true, false} give 3.
    for (std::size_t i = flags.size(); i > 0; i--)
        if (flags[i - 1]) return i;
    return 0;
}

std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Positions in section `section` of the song: the length of its playseq.
int positions_of(const ravlo::song& song, int section) {
    // `section` is used as an index unchecked, so the caller must have compared it with
    // numsections() first.
    const int number = song.sections[static_cast<std::size_t>(section)];
    // A section that refers to no existing playseq counts as having 0 positions.
    if (number < 0 || number >= song.numplayseqs() || !song.playseqs[static_cast<std::size_t>(number)]) return 0;
    return song.playseqs[static_cast<std::size_t>(number)]->length();
}

}  // namespace

// Parses one comma-separated entry at a time, each a track or a range. "1,3-5" sets indexes 0, 2,
// 3 and 4. Flags already in `into` are kept, so giving an option twice adds up its lists.
bool steering_track_list(const char* text, std::vector<bool>& into) {
    const std::string list = text;
    std::size_t from = 0;
    // The work is done on a copy, so a list that turns out malformed halfway leaves `into`
    // untouched.
    std::vector<bool> flags = into;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        // Blanks around an entry are dropped, but not those around its dash: "1, 3-5" passes and
        // "3 - 5" does not. An empty entry, as after the comma in "1,", fails in counted_from_one.
        const std::string entry = trimmed(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        const std::size_t dash = entry.find('-');
        const auto first = counted_from_one(entry.substr(0, dash), ravlo::song_file_limits::max_tracks);
        // Without a dash the entry is a range of one track. A leading dash, as in "-3", leaves the
        // first number empty and is refused.
        const auto last = dash == std::string::npos ? first : counted_from_one(entry.substr(dash + 1), ravlo::song_file_limits::max_tracks);
        if (!first || !last || *last < *first) return false;
        // Only ever grows, so a later, lower entry cannot cut off flags set before it.
        if (flags.size() < static_cast<std::size_t>(*last)) flags.resize(static_cast<std::size_t>(*last), false);
        for (int t = *first; t <= *last; t++) flags[static_cast<std::size_t>(t - 1)] = true;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    into = flags;
    return true;
}

// Builds the option table; nothing is parsed until a handler is called with its value. The
// handlers keep pointers to `into` and to the program name, not copies, so both must live as long
// as the returned options are used.
std::vector<cli::option> steering_options(ravlo::player_settings& into, const char* program) {
    const char* name = program != nullptr ? program : program_invocation_name;
    ravlo::player_settings* s = &into;
    // Makes the handler for --mute or --solo; the member pointer selects which flags it fills. The
    // inner lambda captures by value because it outlives this call's parameters.
    const auto track_list = [name, s](const char* option, std::vector<bool> ravlo::player_settings::*flags) {
        return [name, s, option, flags](const char* v) {
            const bool ok = steering_track_list(v, s->*flags);
            if (!ok)
                std::fprintf(stderr, "%s: invalid track list '%s' for --%s (tracks from 1 to %d, as 1,3-5)\n", name, v,
                             option, ravlo::song_file_limits::max_tracks);
            return ok;
        };
    };
    return {
        {"tempo", 0, "PERCENT%|BPM",
         "PERCENT% (1% to 1000%) scales every tempo the song\n"
         "sets, MIDI clock included; BPM (1 to 65535) is the\n"
         "tempo the song starts at in place of its own",
         [name, s](const char* v) {
             const std::string text = v;
             const bool percent = !text.empty() && text.back() == '%';
             // The suffix selects both the range and the field: "150%" sets tempo_percent to 150,
             // "150" sets start_tempo to 150. A bare "%" leaves empty text and is refused.
             const auto n = counted_from_one(percent ? text.substr(0, text.size() - 1) : text, percent ? 1000 : 65535);
             if (!n) {
                 std::fprintf(stderr, "%s: invalid tempo '%s' (PERCENT%% from 1%% to 1000%%, or BPM from 1 to 65535)\n",
                              name, v);
                 return false;
             }
             (percent ? s->tempo_percent : s->start_tempo) = *n;
             return true;
         }},
        {"transpose", 0, "N",
         "move every key N semitones (-127 to 127); channel 10,\n"
         "the General MIDI drums, keeps its keys; a key moved\n"
         "out of 0 to 127 is not played",
         [name, s](const char* v) {
             // The one number here that may carry a sign, hence whole_number directly; a bad value
             // leaves the setting as it was.
             const auto n = whole_number(v, -127, 127);
             if (!n) std::fprintf(stderr, "%s: invalid transpose '%s' (semitones from -127 to 127)\n", name, v);
             if (n) s->transpose = *n;
             return n.has_value();
         }},
        {"transpose-drums", 0, nullptr, "with --transpose, move the keys of channel 10 too",
         [s](const char*) { return s->transpose_drums = true; }},
        {"mute", 0, "LIST", "silence these tracks (from 1, ranges allowed: 1,3-5)", track_list("mute", &ravlo::player_settings::mute)},
        {"solo", 0, "LIST", "play only these tracks (and not muted ones)", track_list("solo", &ravlo::player_settings::solo)},
        {"end", 0, "SECTION[:POSITION]",
         "the last section, or position of it, that plays\n"
         "(counted from 1); then playing ends",
         [name, s](const char* v) {
             const std::string text = v;
             const std::size_t colon = text.find(':');
             const auto section = counted_from_one(text.substr(0, colon), 999999999L);
             // A missing position becomes 0, which the user cannot type, and turns into -1 below.
             // "3:" has a colon but no number and is refused.
             const auto position = colon == std::string::npos
                                       ? std::optional<int>(0)
                                       : counted_from_one(text.substr(colon + 1), 999999999L);
             if (!section || !position) {
                 std::fprintf(stderr, "%s: invalid end '%s' (expected SECTION or SECTION:POSITION, from 1)\n", name, v);
                 return false;
             }
             // The user counts from 1, the settings from 0: "3:2" is stored as 2 and 1, "3" as 2
             // and -1, where -1 stands for the whole section.
             s->end_section = *section - 1;
             s->end_position = *position - 1;
             return true;
         }},
        {"loop", 0, "N",
         "play the song, or the part from --start to --end,\n"
         "N times (1 to 65535), then end",
         [name, s](const char* v) {
             const auto n = counted_from_one(v, 65535);
             if (!n) std::fprintf(stderr, "%s: invalid loop count '%s' (from 1 to 65535)\n", name, v);
             if (n) s->loops = *n;
             return n.has_value();
         }},
    };
}

// Checks the track lists first, then the end, and stops at the first misfit so that one line is
// printed. The section check must stay ahead of positions_of, which indexes the section list with
// it.
bool steering_fits_song(const ravlo::player_settings& settings, const ravlo::song& song, const char* program,
                        int start_section, int start_position) {
    const int tracks = song.maxtracks();
    for (const auto& [option, flags] : {std::pair{"mute", &settings.mute}, std::pair{"solo", &settings.solo}}) {
        // Comparing the highest named track is enough, since lower ones then fit as well.
        const std::size_t named = tracks_named(*flags);
        if (named > static_cast<std::size_t>(tracks)) {
            std::fprintf(stderr, "%s: --%s names track %zu, but the song has %s\n", program, option, named,
                         plural(tracks, "track").c_str());
            return false;
        }
    }
    // A negative section means no end was given, so nothing is left to compare.
    if (settings.end_section < 0) return true;
    const int end_section = settings.end_section, end_position = settings.end_position;
    // Rebuilds the end as the user counts it, so 2 and 1 print as "3:2".
    const std::string end = std::to_string(end_section + 1) +
                            (end_position >= 0 ? ":" + std::to_string(end_position + 1) : std::string());
    if (end_section >= song.numsections()) {
        std::fprintf(stderr, "%s: --end %s names section %d, but the song has %s\n", program, end.c_str(),
                     end_section + 1, plural(song.numsections(), "section").c_str());
        return false;
    }
    const int positions = positions_of(song, end_section);
    // An end without a position is -1 and passes here, even for a section with 0 positions.
    if (end_position >= positions) {
        std::fprintf(stderr, "%s: --end %s names position %d of section %d, which has %s\n", program, end.c_str(),
                     end_position + 1, end_section + 1, plural(positions, "position").c_str());
        return false;
    }
    // Sections decide first, positions only within the same section. With a start of 3:4, the ends
    // "3" and "3:4" are accepted and "3:3" is refused.
    const bool before = end_section < start_section ||
                        (end_section == start_section && end_position >= 0 && end_position < start_position);
    if (before) {
        std::fprintf(stderr, "%s: --end %s lies before the start %d:%d\n", program, end.c_str(), start_section + 1,
                     start_position + 1);
        return false;
    }
    return true;
}

}  // namespace cli
