// Internals shared by the import and its audit.
#pragma once

#include <cstdint>
#include <string>

#include "smf/smf_import.h"
#include "smf/source.h"

namespace ravlo {
struct song;
}

namespace ravlo::smf_detail {

// The song's grid: ticks to the quarter note.
inline constexpr int grid_per_quarter = 24;

const char* gm_program_name(int program);

// Renders `imported` and compares it with `src` of `file` (smf_import.h): the
// song's tick is 1/`per_quarter` quarter note (24, or less for a song whose
// tempo the song's tempo range cannot hold at 24).
void audit_song(const smf_file& file, const source& src, song& imported, int per_quarter, smf_audit& audit);

}  // namespace ravlo::smf_detail
