// The installed message handler and the formatting of the engine's messages.
//
// The handler and its data are one pair, read and written together under a
// small lock that is never held while a handler runs, so a handler may take
// any lock of its own (or the caller's) without a lock order to respect. A
// thread already inside a handler writes further messages to standard error
// directly, so a handler that causes a message cannot recurse without end.
#include "util/logging.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace ravlo {

namespace {

struct installed {
    log_handler function = log_to_stderr;
    void* data = nullptr;
};

std::mutex handler_lock;
installed handler;                // guarded by handler_lock
thread_local bool in_handler = false;

// The installed pair, read under the lock.
installed current() {
    std::lock_guard<std::mutex> hold(handler_lock);
    return handler;
}

// Formats and delivers one message.
void deliver(log_level level, const char* format, std::va_list args) {
    char small[256];
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    std::string large;
    const char* text = small;
    if (needed >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<std::size_t>(needed));
        std::vsnprintf(large.data(), large.size() + 1, format, again);
        text = large.c_str();
    } else if (needed < 0) {
        text = format;  // a format the C library cannot expand: say what it says
    }
    va_end(again);
    if (in_handler) {
        log_to_stderr(level, text, nullptr);
        return;
    }
    const installed to = current();
    struct inside {
        inside() { in_handler = true; }
        ~inside() { in_handler = false; }
    } mark;
    to.function(level, text, to.data);
}

}  // namespace

void set_log_handler(log_handler function, void* data) {
    std::lock_guard<std::mutex> hold(handler_lock);
    handler = function != nullptr ? installed{function, data} : installed{};
}

bool log_handler_is_default() { return current().function == log_to_stderr; }

void log_to_stderr(log_level, const char* text, void*) {
    std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
}

void log_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    deliver(log_level::error, format, args);
    va_end(args);
}

void log_warning(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    deliver(log_level::warning, format, args);
    va_end(args);
}

}  // namespace ravlo
