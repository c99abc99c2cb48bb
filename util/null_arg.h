// The null-argument check that opens every public operation of the engine.
//
// An operation handed a null record (or a null file name) does nothing but
// say so through the message handler (util/log.h), as an error in the
// fixed form "%s() called with null %s"
// with the operation's name and the parameter's name, and returns a null or
// 0 result where one is due. RAVLO_CHECK_NULL keeps that one line short at
// the top of each operation.
#pragma once

#include "util/logging.h"

namespace ravlo {

// Prints the null-argument message for `operation` and its `parameter`.
inline void report_null(const char* operation, const char* parameter) {
    log_error("%s() called with null %s", operation, parameter);
}

}  // namespace ravlo

// Returns `result` (nothing for void operations) after the message when `arg` is null.
#define RAVLO_CHECK_NULL(arg, name, ...)                  \
    do {                                                  \
        if ((arg) == nullptr) {                           \
            ::ravlo::report_null(__func__, name);         \
            return __VA_ARGS__;                           \
        }                                                 \
    } while (0)
