// A silent editor for the benchmarks: its only hook is editor_tick_begin,
// which timestamps the start of each tick's work on the monotonic clock into
// a list made large enough beforehand.
#pragma once

#include <chrono>
#include <vector>

#include "util/editor_hooks.h"

using namespace ravlo;

struct bench_editor : editor {
    std::vector<std::chrono::steady_clock::time_point> ticks;  // reserved by the benchmark

    bench_editor();
};

inline const editor_hooks bench_hooks = {
    .tick_begin =
        [](editor* e) {
            auto& ticks = static_cast<bench_editor*>(e)->ticks;
            if (ticks.size() < ticks.capacity()) ticks.push_back(std::chrono::steady_clock::now());
        },
};

inline bench_editor::bench_editor() { hooks = &bench_hooks; }
