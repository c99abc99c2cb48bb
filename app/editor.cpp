// The console player's hook table and editor_set_values.
//
// The report hooks record the value they are given (store it and raise the
// refresh flag when it differs from the recorded one), waking the main
// thread when the flag goes up; within a tick of the player thread the
// reports are gathered and the main thread is woken once, at the tick's end,
// and not at all when no value changed. The stopped hook tells the console
// that the player ended; the sync hooks follow an external sequencer in
// external sync mode (app/sync.h). The tempo hook does nothing.
#include "app/editor.h"

#include <cstdio>

#include "app/sync.h"
#include "app/wakeup.h"
#include "util/editor_hooks.h"

using namespace ravlo;

console_status status_values;

namespace {

// On the player thread between the tick hooks: the values a tick reports
// (a new line, the time, the position) wake the main thread once, at the
// tick's end, instead of once for each value that changed.
thread_local bool in_tick = false;
thread_local bool changed_in_tick = false;

// Raises the refresh flag, waking the main thread when it goes up.
void raise_refresh() {
    if (status_values.refresh.exchange(1, std::memory_order_acq_rel) == 0) wakeup_raise();
}

// Stores `value` in `slot` and raises the refresh flag when they differ
// (within a tick, at its end).
void record(std::atomic<std::int32_t>& slot, std::int32_t value) {
    if (slot.load(std::memory_order_relaxed) != value) {
        slot.store(value, std::memory_order_relaxed);
        if (in_tick)
            changed_in_tick = true;
        else
            raise_refresh();
    }
}

// The end of a tick: one wake-up for what it changed, none when nothing did.
void tick_end() {
    in_tick = false;
    if (changed_in_tick) raise_refresh();
    changed_in_tick = false;
}

}  // namespace

void editor_set_values(editor* editor, std::int32_t section, std::int32_t playseq,
                       std::int32_t position, std::int32_t block, std::int32_t line,
                       std::int32_t time, std::int32_t refresh) {
    if (editor == nullptr) {  // the null-argument message, as the engine words it
        std::fprintf(stderr, "%s() called with null editor\n", __func__);
        return;
    }
    record(status_values.section, section);
    record(status_values.playseq, playseq);
    record(status_values.position, position);
    record(status_values.block, block);
    record(status_values.line, line);
    record(status_values.time, time);
    if (refresh != 0) raise_refresh();
}

namespace {

// The report hooks record their value; the stopped hook and the sync hooks
// go to app/sync.h; the tick hooks gather a tick's reports into one
// wake-up; tempo reports need nothing.
const editor_hooks console_hooks = {
    .report_section = [](editor*, int v) { record(status_values.section, v); },
    .report_playseq = [](editor*, int v) { record(status_values.playseq, v); },
    .report_position = [](editor*, int v) { record(status_values.position, v); },
    .report_block = [](editor*, int v) { record(status_values.block, v); },
    .report_line = [](editor*, int v) { record(status_values.line, v); },
    .report_time = [](editor*, int v) { record(status_values.time, v); },
    .report_stopped = [](editor*) { sync_player_stopped(); },
    .tick_begin = [](editor*) { in_tick = true; },
    .tick_end = [](editor*) { tick_end(); },
    .sync_enabled = [](editor*) { return sync_enabled(); },
    .sync_start = [](editor* e, int, int cont) { sync_start(e, cont); },
    .sync_stop = [](editor* e) { sync_stop(e); },
    .sync_clock = [](editor* e, int ticks) { sync_clock(e, ticks); },
    .song_position = [](editor* e, int beats) { sync_song_position(e, beats); },
};

}  // namespace

console_editor::console_editor() { hooks = &console_hooks; }
