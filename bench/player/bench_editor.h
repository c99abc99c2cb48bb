// A silent editor for the benchmarks: every hook does nothing but
// editor_tick_begin, which timestamps the start of each tick's work on the
// monotonic clock into a list made large enough beforehand.
#pragma once

#include <chrono>
#include <vector>

#include "util/editor_hooks.h"

struct editor {
    std::vector<std::chrono::steady_clock::time_point> ticks;  // reserved by the benchmark
    bool stopped = false;
};

void editor_report_section(editor*, int) {}
void editor_report_playseq(editor*, int) {}
void editor_report_position(editor*, int) {}
void editor_report_block(editor*, int) {}
void editor_report_line(editor*, int) {}
void editor_report_time(editor*, int) {}
void editor_report_tempo(editor*) {}
void editor_report_stopped(editor* e) { e->stopped = true; }
void editor_tick_begin(editor* e) {
    if (e->ticks.size() < e->ticks.capacity()) e->ticks.push_back(std::chrono::steady_clock::now());
}
void editor_tick_end(editor*) {}
int editor_sync_enabled(editor*) { return 0; }
void editor_sync_start(editor*, int, int) {}
void editor_sync_stop(editor*) {}
void editor_sync_clock(editor*, int) {}
