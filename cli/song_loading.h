// Loading a song file in every program (ravlo-player and the tools), with
// one clear line when it cannot be.
//
// A song that cannot be loaded is one line on standard error naming the
// file and the reason: it is missing or unreadable, it is a folder, it is
// empty, it is a Standard MIDI File given by mistake, it is not XML (with
// the parser's first complaint and its line), or its root element is not
// "song". libxml2's own multi-line reports are not printed. A song that
// loads keeps the reader's messages about what it had to repair.
#pragma once

namespace ravlo {
struct song;
}  // namespace ravlo
using namespace ravlo;

// The song at `path`, or null after one line "PROGRAM: PATH: REASON" on
// standard error. Main thread: libxml2's error handler is taken meanwhile.
song* song_loading_load(const char* program, const char* path);
