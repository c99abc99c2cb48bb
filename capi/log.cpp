// The engine's messages for the C interface: the owner's log function, and
// the last error the engine reported on each thread, which a failing C call
// adds to its own message.
//
// The C interface installs its handler with the engine at its first call
// that reaches the engine (or at ravlo_set_log_handler); the handler passes
// every message on to the owner's function, or to standard error as the
// engine's default does.
#include <cstring>
#include <mutex>
#include <string>

#include "capi/internal.h"
#include "util/log.h"

namespace ravlo {

namespace {

std::mutex owner_lock;
ravlo_log_function owner_function = nullptr;
void* owner_data = nullptr;

thread_local std::string engine_error;  // the engine's last error on this thread

void c_layer_handler(log_level level, const char* text, void*) {
    if (level == log_level::error) engine_error = text;
    ravlo_log_function function;
    void* data;
    {
        std::lock_guard<std::mutex> g(owner_lock);
        function = owner_function;
        data = owner_data;
    }
    if (function != nullptr)
        function(static_cast<int>(level), text, data);
    else
        log_to_stderr(level, text, nullptr);
}

std::once_flag installed;

void install() {
    std::call_once(installed, [] { set_log_handler(c_layer_handler, nullptr); });
}

}  // namespace

namespace capi {

void listen_to_engine() {
    install();
    engine_error.clear();
}

int fail_with_engine(int status, std::string message, const std::string& stand_in_path, int error_number) {
    std::string reason = engine_error;
    if (reason.empty() && error_number != 0) reason = std::strerror(error_number);
    // A file the C interface made for the engine is no name the caller knows.
    if (!stand_in_path.empty())
        for (std::size_t at; (at = reason.find(stand_in_path)) != std::string::npos;)
            reason.replace(at, stand_in_path.size(), "the bytes");
    if (!reason.empty()) message += ": " + reason;
    return fail(status, std::move(message));
}

}  // namespace capi

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_set_log_handler(ravlo_log_function function, void* data) {
    {
        std::lock_guard<std::mutex> g(owner_lock);
        owner_function = function;
        owner_data = data;
    }
    install();
    return RAVLO_OK;
}

}
