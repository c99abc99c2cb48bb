// A recording editor for tests: its hook table fills every editor hook and
// logs each call as one line ("section 0", "time 3", "tempo", "stopped", ...), so that a
// test sees exactly what the engine reported and in which order.
//
// The tick hooks are counted rather than logged (a played song has thousands
// of ticks) unless `log_ticks` is set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/editor_hooks.h"

using namespace ravlo;

struct recording_editor : editor {
    std::mutex lock;
    std::condition_variable changed;  // notified on every logged call
    std::vector<std::string> log;
    std::vector<std::chrono::steady_clock::time_point> log_times;  // when each line was logged
    bool log_ticks = false;
    std::atomic<int> ticks_begun{0};
    std::atomic<int> ticks_ended{0};
    std::atomic<int> sync_enabled{0};  // what editor_sync_enabled answers
    // Called at every tick's beginning with the number of ticks begun before
    // it, on the player thread with the player lock held (set it before playing).
    std::function<void(int)> on_tick_begin;

    recording_editor();
};

// A copy of the log so far.
std::vector<std::string> recording_editor_log(recording_editor* e);
// Empties the log and the tick counts.
void recording_editor_clear(recording_editor* e);
// Waits until `line` is logged or `timeout_ms` passes; true when it was.
bool recording_editor_wait_for(recording_editor* e, const std::string& line, int timeout_ms);
