// The console player's hook table and editor_set_values.
//
// The report hooks record the value they are given (store it and raise the
// refresh flag when it differs from the recorded one), waking the main
// thread when the flag goes up. The stopped hook tells the console that the
// player ended; the sync hooks follow an external sequencer in external
// sync mode (app/sync.h). The tick and tempo hooks do nothing.
#include "app/editor.h"

#include <cstdio>

#include "app/sync.h"
#include "app/wakeup.h"
#include "util/editor_hooks.h"

using namespace ravlo;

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
    if (refresh != 0 && status_values.refresh.exchange(1, std::memory_order_acq_rel) == 0) wakeup_raise();
}

namespace {

// The report hooks record their value; the stopped hook and the sync hooks
// go to app/sync.h; tempo and tick reports need nothing.
const editor_hooks console_hooks = {
    .report_section = [](editor*, int v) { record(status_values.section, v); },
    .report_playseq = [](editor*, int v) { record(status_values.playseq, v); },
    .report_position = [](editor*, int v) { record(status_values.position, v); },
    .report_block = [](editor*, int v) { record(status_values.block, v); },
    .report_line = [](editor*, int v) { record(status_values.line, v); },
    .report_time = [](editor*, int v) { record(status_values.time, v); },
    .report_stopped = [](editor*) { sync_player_stopped(); },
    .sync_enabled = [](editor*) { return sync_enabled(); },
    .sync_start = [](editor* e, int, int cont) { sync_start(e, cont); },
    .sync_stop = [](editor* e) { sync_stop(e); },
    .sync_clock = [](editor* e, int ticks) { sync_clock(e, ticks); },
    .song_position = [](editor* e, int beats) { sync_song_position(e, beats); },
};

}  // namespace

console_editor::console_editor() { hooks = &console_hooks; }
