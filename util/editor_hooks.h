// The editor hooks: how the engine reports to the program that owns it.
//
// The player engine and the MIDI input are shared between the tracker's
// editor and the console player. They hold a pointer to their owner's
// `editor` record and call the `editor_*` functions below with it as the
// first argument. The engine defines those functions itself: each calls
// through the table of hooks that the owner installed in the record, and a
// hook the owner left empty (or a record without a table) does nothing, with
// `editor_sync_enabled` answering 0.
//
// An owner keeps its own state beside the table by deriving its record from
// `editor`; its hooks turn the `editor*` they are given back into that record
// with a static_cast:
//
//     struct my_editor : editor { int line = 0; };
//     const editor_hooks my_hooks = {
//         .report_line = [](editor* e, int line) { static_cast<my_editor*>(e)->line = line; },
//     };
//     my_editor ed;  ed.hooks = &my_hooks;  player_open(song, &ed, midi);
//
// (Designated initialisers are C++20; a C++17 owner fills a table member by
// member: editor_hooks h; h.report_line = ...;)
//
// The player thread calls the report and tick hooks while it holds the
// player lock, so a hook must not take that lock; `player_start` calls the
// report hooks on its caller's thread; MIDI input calls the sync hooks on
// the thread that reads input.
#pragma once

#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

struct editor;

// One entry per hook; each may be left null, and a table written with
// designated initialisers names only the hooks it fills.
struct editor_hooks {
    void (*report_section)(editor* editor, int section) = nullptr;
    void (*report_playseq)(editor* editor, int playseq) = nullptr;
    void (*report_position)(editor* editor, int position) = nullptr;
    void (*report_block)(editor* editor, int block) = nullptr;
    void (*report_line)(editor* editor, int line) = nullptr;
    void (*report_time)(editor* editor, int seconds) = nullptr;
    void (*report_tempo)(editor* editor) = nullptr;
    void (*report_stopped)(editor* editor) = nullptr;
    void (*tick_begin)(editor* editor) = nullptr;
    void (*tick_end)(editor* editor) = nullptr;
    int (*sync_enabled)(editor* editor) = nullptr;
    void (*sync_start)(editor* editor, int mode, int cont) = nullptr;
    void (*sync_stop)(editor* editor) = nullptr;
    void (*sync_clock)(editor* editor, int ticks) = nullptr;
    void (*song_position)(editor* editor, int beats) = nullptr;
};

// The part of the owner's record that the engine reads: its hook table.
struct editor {
    const editor_hooks* hooks = nullptr;  // not owned; null: every hook does nothing
};

// Position and time reports of the player (at player_start and every new line).
void editor_report_section(editor* editor, int section);
void editor_report_playseq(editor* editor, int playseq);
void editor_report_position(editor* editor, int position);
void editor_report_block(editor* editor, int block);
void editor_report_line(editor* editor, int line);
void editor_report_time(editor* editor, int seconds);
// A tempo or ticks-per-line command changed the song during the line.
void editor_report_tempo(editor* editor);
// The player thread ends.
void editor_report_stopped(editor* editor);
// The start and the end of the work of every tick.
void editor_tick_begin(editor* editor);
void editor_tick_end(editor* editor);
// MIDI input asks whether to follow an incoming transport event (1: yes).
int editor_sync_enabled(editor* editor);
// Incoming start (1, 0) or continue (1, 1), stop and clock, when followed.
void editor_sync_start(editor* editor, int mode, int cont);
void editor_sync_stop(editor* editor);
void editor_sync_clock(editor* editor, int ticks);
// An incoming Song Position Pointer, when followed: `beats` MIDI beats (6
// clocks each, 0..16383) from the song's beginning.
void editor_song_position(editor* editor, int beats);

}  // namespace ravlo
RAVLO_API_END
