// The console player's hook table and editor_set_values.
//
// The report hooks record the value they are given (store it and raise the
// refresh flag when it differs from the recorded one); every other hook is
// left empty, and the console never follows external sync.
#include "app/editor.h"

#include "util/editor_hooks.h"
#include "util/null_arg.h"

console_status status_values;

namespace {

// Stores `value` in `slot` and raises the refresh flag when they differ.
void record(std::atomic<std::int32_t>& slot, std::int32_t value) {
    if (slot.load(std::memory_order_relaxed) != value) {
        slot.store(value, std::memory_order_relaxed);
        status_values.refresh.store(1, std::memory_order_relaxed);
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
    if (refresh != 0) status_values.refresh.store(1, std::memory_order_relaxed);
}

namespace {

// The report hooks record their value; tempo, stop and tick reports need
// nothing, and the console never follows external sync (an empty sync
// hook answers 0).
const editor_hooks console_hooks = {
    .report_section = [](editor*, int v) { record(status_values.section, v); },
    .report_playseq = [](editor*, int v) { record(status_values.playseq, v); },
    .report_position = [](editor*, int v) { record(status_values.position, v); },
    .report_block = [](editor*, int v) { record(status_values.block, v); },
    .report_line = [](editor*, int v) { record(status_values.line, v); },
    .report_time = [](editor*, int v) { record(status_values.time, v); },
};

}  // namespace

console_editor::console_editor() { hooks = &console_hooks; }
