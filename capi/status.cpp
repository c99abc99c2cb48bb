// Status codes, the per-thread error message, the version, and handing
// results out into a caller's buffer.
#include <cstring>
#include <string>

#include "capi/internal.h"

namespace ravlo {

namespace {

thread_local std::string last_error;

}  // namespace

namespace capi {

// Returns the status it was given, so callers can set the message and leave in one statement.
// Success doesn't clear the message; it stays until the next failure on the same thread.
int fail(int status, std::string message) {
    last_error = std::move(message);
    return status;
}

int give(const void* bytes, std::size_t length, void* buffer, std::size_t capacity, std::size_t* size) {
    if (size == nullptr) return fail(RAVLO_ERROR_ARGUMENT, "null size pointer");
    *size = length;
    if (buffer == nullptr) return RAVLO_OK;
    // The size is already stored, so a caller with 8 bytes for a result of 10 gets the error and
    // also learns the 10.
    if (capacity < length)
        return fail(RAVLO_ERROR_BUFFER_TOO_SMALL, "the buffer holds " + std::to_string(capacity) + " bytes, " +
                                                      std::to_string(length) + " are needed");
    // An empty result may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (length > 0) std::memcpy(buffer, bytes, length);
    return RAVLO_OK;
}

int give_text(const std::string& text, char* buffer, std::size_t capacity, std::size_t* size) {
    if (size == nullptr) return fail(RAVLO_ERROR_ARGUMENT, "null size pointer");
    *size = text.size();
    if (buffer == nullptr) return RAVLO_OK;
    // Equality fails too, because the closing zero needs a byte: "abc" reports size 3 but needs a
    // capacity of 4.
    if (capacity <= text.size())
        return fail(RAVLO_ERROR_BUFFER_TOO_SMALL, "the buffer holds " + std::to_string(capacity) + " bytes, " +
                                                      std::to_string(text.size() + 1) + " are needed");
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return RAVLO_OK;
}

}  // namespace capi

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

const char* ravlo_version(void) { return RAVLO_VERSION; }

// The pointer leads into this thread's own string: the next failure on the thread may invalidate
// it, so keep a copy if it must last. Before any failure it is an empty string.
const char* ravlo_last_error(void) { return last_error.c_str(); }

}
