// The song listing: a complete plain-text account of a song for printing or
// inspection. It holds the title, the instrument table, tempo and volumes,
// every playing sequence, the section list, and every block line by line
// with note names and the first command page's commands in hexadecimal.
#pragma once

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// Writes the listing to standard output (null file name) or over the start
// of an existing file, which is not truncated; true when all of it was
// written. False, with errno set and no message, when the file cannot be
// opened for update (it then gets nothing) or a write fails (a full disk);
// false after the null-argument message (<ravlo/log.h>) for a null song.
bool song_print(song* song, const char* filename);

}  // namespace ravlo
RAVLO_API_END
