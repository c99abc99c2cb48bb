// The failure path of a fuzz target's own checks.
//
// Besides the sanitizers, the targets check what the code promises (a saved
// song reads back equal, a buffer holds the bytes its events encode to).
// A broken promise prints what was expected and aborts, so libFuzzer keeps
// the input as a crash and the regression test fails on it.
#pragma once

#include <string>
#include <type_traits>

namespace ravlo_fuzz {

// Prints "fuzz check failed: <what>" on standard error and aborts.
[[noreturn]] void fail(const std::string& what);

// Fails with `what` unless `ok`.
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}
inline void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}
// Fails with the text `what()` gives unless `ok`: a message put together
// from values is made only when the check fails, not on every run.
template <typename Text>
    requires std::is_invocable_r_v<std::string, Text>
inline void check(bool ok, Text&& what) {
    if (!ok) fail(what());
}

}  // namespace ravlo_fuzz
