// Timing checks on a machine that other work keeps busy.
//
// A check of arrival times fails on a real fault every time it runs, but a
// single late wake-up of an emulated or loaded machine can spoil one run.
// `in_timing_runs` runs a check up to `runs` times and lets it pass once
// one run passes whole; the failures of the spoiled runs are printed as
// notes, and those of the last run count as usual.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace ravlo_test {

// Runs `check` until one run has no failure, at most `runs` times.
template <class Check>
void in_timing_runs(int runs, Check&& check) {
    for (int run = 1; run < runs; run++) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            check();
        }
        bool failed = false;
        for (int i = 0; i < results.size(); i++) {
            const auto& r = results.GetTestPartResult(i);
            if (!r.failed()) continue;
            if (!failed) std::printf("timing run %d of %d spoiled, run again:\n", run, runs);
            std::printf("  %s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
            failed = true;
        }
        if (!failed) return;
    }
    check();
}

}  // namespace ravlo_test
