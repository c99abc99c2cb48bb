// The editor hooks: how the engine reports to the program that owns it.
//
// The player engine and the MIDI input are shared between the tracker's
// editor and the console player. They never look inside the `editor` record;
// they hold a pointer to it and call these free functions with it as the
// first argument. The engine library declares them and does not define them:
// the owning program links its own definitions (the console player's in
// app/, a test's recording editor in tests/support/).
//
// The player thread calls the report and tick hooks while it holds the
// player lock; `player_start` calls the report hooks on its caller's thread;
// MIDI input calls the sync hooks on the thread that reads input.
#pragma once

struct editor;

void editor_report_section(editor* editor, int section);
void editor_report_playseq(editor* editor, int playseq);
void editor_report_position(editor* editor, int position);
void editor_report_block(editor* editor, int block);
void editor_report_line(editor* editor, int line);
void editor_report_time(editor* editor, int seconds);
void editor_report_tempo(editor* editor);
void editor_report_stopped(editor* editor);
void editor_tick_begin(editor* editor);
void editor_tick_end(editor* editor);
int editor_sync_enabled(editor* editor);
void editor_sync_start(editor* editor, int mode, int cont);
void editor_sync_stop(editor* editor);
void editor_sync_clock(editor* editor, int ticks);
