// The position reports a C player gives its callback, gathered for a test
// while the player thread adds to them.
#pragma once

#include <mutex>
#include <vector>

#include "capi/ravlo_c.h"

namespace capi_test {

struct reports {
    std::mutex lock;
    std::vector<ravlo_position> seen;
    // The callback: `data` is the reports.
    static void take(const ravlo_position* where, void* data) {
        auto* r = static_cast<reports*>(data);
        std::lock_guard<std::mutex> g(r->lock);
        r->seen.push_back(*where);
    }
    std::vector<ravlo_position> copy() {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        seen.clear();
    }
};

}  // namespace capi_test
