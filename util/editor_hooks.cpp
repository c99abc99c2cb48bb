// The editor hook functions: each calls the owner's hook when there is one.
#include "util/editor_hooks.h"

namespace ravlo {

namespace {

// The owner's hook `member`, or null when the editor, its table or the entry is missing.
template <typename Hook>
Hook hook(editor* e, Hook editor_hooks::*member) {
    // The order matters: `||` stops at a null editor, so the table pointer is only read from an
    // existing record.
    if (e == nullptr || e->hooks == nullptr) return nullptr;
    // `member` selects the table field, and its type fixes `Hook`, so one helper serves hooks of
    // different signatures.
    return e->hooks->*member;
}

}  // namespace

// The table is looked up on every call, and the pointer tested in `h` is the very one called.
void editor_report_section(editor* e, int section) {
    if (auto h = hook(e, &editor_hooks::report_section)) h(e, section);
}
void editor_report_playseq(editor* e, int playseq) {
    if (auto h = hook(e, &editor_hooks::report_playseq)) h(e, playseq);
}
void editor_report_position(editor* e, int position) {
    if (auto h = hook(e, &editor_hooks::report_position)) h(e, position);
}
void editor_report_block(editor* e, int block) {
    if (auto h = hook(e, &editor_hooks::report_block)) h(e, block);
}
void editor_report_line(editor* e, int line) {
    if (auto h = hook(e, &editor_hooks::report_line)) h(e, line);
}
void editor_report_time(editor* e, int seconds) {
    if (auto h = hook(e, &editor_hooks::report_time)) h(e, seconds);
}
// No tempo value is passed; the hook gets just the record.
void editor_report_tempo(editor* e) {
    if (auto h = hook(e, &editor_hooks::report_tempo)) h(e);
}
void editor_report_stopped(editor* e) {
    if (auto h = hook(e, &editor_hooks::report_stopped)) h(e);
}
// Looked up independently of `tick_end`, so a table may fill one without the other.
void editor_tick_begin(editor* e) {
    if (auto h = hook(e, &editor_hooks::tick_begin)) h(e);
}
void editor_tick_end(editor* e) {
    if (auto h = hook(e, &editor_hooks::tick_end)) h(e);
}
// The hook's answer is returned unchanged, not reduced to 0 or 1.
int editor_sync_enabled(editor* e) {
    if (auto h = hook(e, &editor_hooks::sync_enabled)) return h(e);
    return 0;
}
// Does not consult `sync_enabled`; the caller has to ask first.
void editor_sync_start(editor* e, int mode, int cont) {
    if (auto h = hook(e, &editor_hooks::sync_start)) h(e, mode, cont);
}
void editor_sync_stop(editor* e) {
    if (auto h = hook(e, &editor_hooks::sync_stop)) h(e);
}
void editor_sync_clock(editor* e, int ticks) {
    if (auto h = hook(e, &editor_hooks::sync_clock)) h(e, ticks);
}
// `beats` is passed on without a range check; 4 beats mean 24 clocks.
void editor_song_position(editor* e, int beats) {
    if (auto h = hook(e, &editor_hooks::song_position)) h(e, beats);
}

}  // namespace ravlo
