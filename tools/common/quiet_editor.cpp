// Editor hooks for the tools: they link the engine but own no editor, so
// every hook does nothing (and external sync is never followed). The player
// calls hooks only for a non-null editor, which a tool never hands it.
#include "tools/common/quiet_editor.h"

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
