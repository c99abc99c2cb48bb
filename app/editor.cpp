// The console player's editor hooks and editor_set_values.
//
// The report hooks record the value they are given (store it and raise the
// refresh flag when it differs from the recorded one), waking the main
// thread when the flag goes up. The stopped hook tells the console that the
// player ended; the sync hooks follow an external sequencer in external
// sync mode (app/sync.h). The tick and tempo hooks do nothing.
#include "app/editor.h"

#include "app/sync.h"
#include "app/wakeup.h"
#include "util/editor_hooks.h"
#include "util/null_arg.h"

console_status status_values;

namespace {

// Stores `value` in `slot` and raises the refresh flag when they differ.
void record(std::atomic<std::int32_t>& slot, std::int32_t value) {
    if (slot.load(std::memory_order_relaxed) != value) {
        slot.store(value, std::memory_order_relaxed);
        if (status_values.refresh.exchange(1, std::memory_order_acq_rel) == 0) wakeup_raise();
    }
}

}  // namespace

void editor_set_values(editor* editor, std::int32_t section, std::int32_t playseq,
                       std::int32_t position, std::int32_t block, std::int32_t line,
                       std::int32_t time, std::int32_t refresh) {
    RAVLO_CHECK_NULL(editor, "editor");
    record(status_values.section, section);
    record(status_values.playseq, playseq);
    record(status_values.position, position);
    record(status_values.block, block);
    record(status_values.line, line);
    record(status_values.time, time);
    if (refresh != 0 && status_values.refresh.exchange(1, std::memory_order_acq_rel) == 0) wakeup_raise();
}

void editor_report_section(editor*, int section) { record(status_values.section, section); }
void editor_report_playseq(editor*, int playseq) { record(status_values.playseq, playseq); }
void editor_report_position(editor*, int position) { record(status_values.position, position); }
void editor_report_block(editor*, int block) { record(status_values.block, block); }
void editor_report_line(editor*, int line) { record(status_values.line, line); }
void editor_report_time(editor*, int seconds) { record(status_values.time, seconds); }
void editor_report_tempo(editor*) {}
void editor_report_stopped(editor*) { sync_player_stopped(); }
void editor_tick_begin(editor*) {}
void editor_tick_end(editor*) {}
int editor_sync_enabled(editor*) { return sync_enabled(); }
void editor_sync_start(editor* editor, int, int cont) { sync_start(editor, cont); }
void editor_sync_stop(editor* editor) { sync_stop(editor); }
void editor_sync_clock(editor* editor, int ticks) { sync_clock(editor, ticks); }
