// Editor hooks for the fuzz programs: an owner that listens to nothing.
//
// The player reports positions, times and ticks to its editor through these
// free functions. A rendered song has no editor, so nothing here is called
// on the fuzzed paths; the definitions only complete the link.
#include "util/editor_hooks.h"

void editor_report_section(editor*, int) {}
void editor_report_playseq(editor*, int) {}
void editor_report_position(editor*, int) {}
void editor_report_block(editor*, int) {}
void editor_report_line(editor*, int) {}
void editor_report_time(editor*, int) {}
void editor_report_tempo(editor*) {}
void editor_report_stopped(editor*) {}
void editor_tick_begin(editor*) {}
void editor_tick_end(editor*) {}
int editor_sync_enabled(editor*) { return 0; }
void editor_sync_start(editor*, int, int) {}
void editor_sync_stop(editor*) {}
void editor_sync_clock(editor*, int) {}
