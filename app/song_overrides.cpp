// The run's overrides fitted to the song that plays.
#include "app/song_overrides.h"

#include <algorithm>

#include "model/song.h"

using namespace ravlo;

namespace {

// The positions of section `section`: the length of its playing sequence.
int positions_of(const song& song, int section) {
    // `section` must be in range, which overrides_for_song checks before calling. The section
    // holds the number of a playing sequence, which may name none; the length is then 0, so no
    // position fits.
    const int number = song.sections[static_cast<std::size_t>(section)];
    if (number < 0 || number >= song.numplayseqs() || !song.playseqs[static_cast<std::size_t>(number)]) return 0;
    return song.playseqs[static_cast<std::size_t>(number)]->length();
}

}  // namespace

player_settings overrides_wanted(const player_settings& current, const player_settings& wanted) {
    // The rest, such as tempo, transposition and loops, stays as it is in `current`.
    player_settings now = current;
    // Flags already there are kept and only the missing tail is taken from `wanted`: {1} with {0,
    // 1, 1} becomes {1, 1, 1}. A longer current list is not shortened.
    for (auto [flags, earlier] : {std::pair{&now.mute, &wanted.mute}, std::pair{&now.solo, &wanted.solo}})
        if (earlier->size() > flags->size()) flags->insert(flags->end(), earlier->begin() + static_cast<long>(flags->size()), earlier->end());
    now.end_section = wanted.end_section;
    now.end_position = wanted.end_position;
    return now;
}

player_settings overrides_for_song(const player_settings& asked, const song& song) {
    player_settings fitted = asked;
    // A negative count would turn into a huge size_t, so it is raised to 0 first.
    const auto tracks = static_cast<std::size_t>(std::max(song.maxtracks(), 0));
    // The lists are only cut, never padded.
    if (fitted.mute.size() > tracks) fitted.mute.resize(tracks);
    if (fitted.solo.size() > tracks) fitted.solo.resize(tracks);
    if (fitted.end_section >= song.numsections()) {
        // Past the song's sections: the end of its last one.
        fitted.end_section = std::max(song.numsections() - 1, 0);
        // With 3 sections an end section of 7 becomes 2. The position was meant for another
        // section, so it is dropped.
        fitted.end_position = -1;
    }
    // A song without sections has end section 0 by now and fails this test, which keeps
    // positions_of from indexing an empty list.
    if (fitted.end_section >= 0 && fitted.end_section < song.numsections() && fitted.end_position >= 0) {
        const int positions = positions_of(song, fitted.end_section);
        // Positions count from 0, so in a sequence of length 4 position 3 is kept and 4 becomes
        // -1.
        if (fitted.end_position >= positions) fitted.end_position = -1;
    }
    return fitted;
}

// A field not compared here does not count as a difference. Flag lists must also agree in length,
// so an empty list differs from one holding a single cleared flag.
bool overrides_same(const player_settings& a, const player_settings& b) {
    return a.tempo_percent == b.tempo_percent && a.start_tempo == b.start_tempo && a.transpose == b.transpose &&
           a.transpose_drums == b.transpose_drums && a.mute == b.mute && a.solo == b.solo &&
           a.end_section == b.end_section && a.end_position == b.end_position && a.loops == b.loops;
}
