// The recording editor's hook table and log.
#include "tests/support/recording_editor.h"

#include <chrono>
#include <string>

namespace {

// The line and its time are added under one lock, so both lists keep the same length and the same
// index means the same call. Waiters are woken after the lock is released, so they need not block
// on it again.
void record(recording_editor* e, std::string line) {
    {
        std::lock_guard<std::mutex> g(e->lock);
        e->log.push_back(std::move(line));
        e->log_times.push_back(std::chrono::steady_clock::now());
    }
    e->changed.notify_all();
}

// The recording editor behind the engine's `editor*`.
recording_editor* rec(editor* e) { return static_cast<recording_editor*>(e); }


// Logs "name value".
void log_value(editor* e, const char* name, int v) { record(rec(e), name + (" " + std::to_string(v))); }

// Takes the counter as a member pointer so that both tick hooks share this code. The count goes up
// whether or not the tick is logged.
void count_tick(editor* e, std::atomic<int> recording_editor::*counter, const char* name) {
    recording_editor* r = rec(e);
    (r->*counter)++;
    if (r->log_ticks) record(r, name);
}

const editor_hooks recording_hooks = {
    .report_section = [](editor* e, int v) { log_value(e, "section", v); },
    .report_playseq = [](editor* e, int v) { log_value(e, "playseq", v); },
    .report_position = [](editor* e, int v) { log_value(e, "position", v); },
    .report_block = [](editor* e, int v) { log_value(e, "block", v); },
    .report_line = [](editor* e, int v) { log_value(e, "line", v); },
    .report_time = [](editor* e, int v) { log_value(e, "time", v); },
    .report_tempo = [](editor* e) { record(rec(e), "tempo"); },
    .report_stopped = [](editor* e) { record(rec(e), "stopped"); },
    .tick_begin =
        [](editor* e) {
            // Runs before the count goes up, so the first tick passes 0 and the second 1.
            if (rec(e)->on_tick_begin) rec(e)->on_tick_begin(rec(e)->ticks_begun.load());
            count_tick(e, &recording_editor::ticks_begun, "tick_begin");
        },
    .tick_end = [](editor* e) { count_tick(e, &recording_editor::ticks_ended, "tick_end"); },
    .sync_enabled =
        [](editor* e) {
            record(rec(e), "sync_enabled");
            return rec(e)->sync_enabled.load();
        },
    .sync_start =
        [](editor* e, int mode, int cont) {
            record(rec(e), "sync_start " + std::to_string(mode) + " " + std::to_string(cont));
        },
    .sync_stop = [](editor* e) { record(rec(e), "sync_stop"); },
    .sync_clock = [](editor* e, int ticks) { log_value(e, "sync_clock", ticks); },
    .song_position = [](editor* e, int beats) { log_value(e, "song_position", beats); },
};

}  // namespace

// The table is constant and shared by all recording editors; each hook finds its own object
// through the `editor*` it is given.
recording_editor::recording_editor() { hooks = &recording_hooks; }

std::vector<std::string> recording_editor_log(recording_editor* e) {
    std::lock_guard<std::mutex> g(e->lock);
    return e->log;
}

void recording_editor_clear(recording_editor* e) {
    std::lock_guard<std::mutex> g(e->lock);
    e->log.clear();
    e->log_times.clear();
    // The counters are atomics that the tick hooks change without taking the lock, so clear
    // between songs when log and counts must agree.
    e->ticks_begun = 0;
    e->ticks_ended = 0;
}

bool recording_editor_wait_for(recording_editor* e, const std::string& line, int timeout_ms) {
    std::unique_lock<std::mutex> g(e->lock);
    // The whole log is searched before any waiting, so a line logged earlier also satisfies the
    // call. Clear the log first to wait for a new one. The line must match in full.
    return e->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto& l : e->log)
            if (l == line) return true;
        return false;
    });
}
