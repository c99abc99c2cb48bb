// The recording editor's hook definitions.
#include "tests/support/recording_editor.h"

#include <chrono>
#include <string>

#include "util/editor_hooks.h"

namespace {
void record(editor* e, std::string line) {
    if (e == nullptr) return;
    {
        std::lock_guard<std::mutex> g(e->lock);
        e->log.push_back(std::move(line));
        e->log_times.push_back(std::chrono::steady_clock::now());
    }
    e->changed.notify_all();
}
}  // namespace

std::vector<std::string> recording_editor_log(editor* e) {
    std::lock_guard<std::mutex> g(e->lock);
    return e->log;
}

void recording_editor_clear(editor* e) {
    std::lock_guard<std::mutex> g(e->lock);
    e->log.clear();
    e->log_times.clear();
    e->ticks_begun = 0;
    e->ticks_ended = 0;
}

bool recording_editor_wait_for(editor* e, const std::string& line, int timeout_ms) {
    std::unique_lock<std::mutex> g(e->lock);
    return e->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto& l : e->log)
            if (l == line) return true;
        return false;
    });
}

void editor_report_section(editor* e, int v) { record(e, "section " + std::to_string(v)); }
void editor_report_playseq(editor* e, int v) { record(e, "playseq " + std::to_string(v)); }
void editor_report_position(editor* e, int v) { record(e, "position " + std::to_string(v)); }
void editor_report_block(editor* e, int v) { record(e, "block " + std::to_string(v)); }
void editor_report_line(editor* e, int v) { record(e, "line " + std::to_string(v)); }
void editor_report_time(editor* e, int v) { record(e, "time " + std::to_string(v)); }
void editor_report_tempo(editor* e) { record(e, "tempo"); }
void editor_report_stopped(editor* e) { record(e, "stopped"); }

void editor_tick_begin(editor* e) {
    if (e == nullptr) return;
    if (e->on_tick_begin) e->on_tick_begin(e->ticks_begun.load());
    e->ticks_begun++;
    if (e->log_ticks) record(e, "tick_begin");
}

void editor_tick_end(editor* e) {
    if (e == nullptr) return;
    e->ticks_ended++;
    if (e->log_ticks) record(e, "tick_end");
}

int editor_sync_enabled(editor* e) {
    if (e == nullptr) return 0;
    record(e, "sync_enabled");
    return e->sync_enabled;
}

void editor_sync_start(editor* e, int mode, int cont) {
    record(e, "sync_start " + std::to_string(mode) + " " + std::to_string(cont));
}
void editor_sync_stop(editor* e) { record(e, "sync_stop"); }
void editor_sync_clock(editor* e, int ticks) { record(e, "sync_clock " + std::to_string(ticks)); }
