// A stored MIDI message's own operations: resizing, the autosend flag, and
// reading and writing its bytes as a raw file (no header, just the bytes).
//
// Only a regular file within the message bound is read, so a directory, a
// FIFO or a huge sparse file changes nothing (with one error message,
// util/log.h) instead of aborting, hanging or filling the memory. Saving goes
// through file_output: a failed save leaves the old file as it was.
#include <cerrno>
#include <cstdio>
#include <string>

#include "model/song.h"
#include "model/refusal.h"
#include "model/song_limits.h"
#include "util/file_input.h"
#include "util/file_output.h"
#include "util/logging.h"
#include "util/null_arg.h"

namespace ravlo {

namespace lim = song_file_limits;

bool message_set_length(message* message, std::uint32_t length) {
    RAVLO_CHECK_NULL(message, "message", false);
    if (length > lim::max_message_bytes) {
        lim::report_refused(__func__, std::to_string(length) + " bytes",
                            "a message holds at most " + std::to_string(lim::max_message_bytes));
        return false;
    }
    message->data.resize(length);
    return true;
}

void message_set_autosend(message* message, int autosend) {
    RAVLO_CHECK_NULL(message, "message");
    message->autosend = autosend;
}

bool message_load_binary(message* message, const char* filename) {
    RAVLO_CHECK_NULL(message, "message", false);
    RAVLO_CHECK_NULL(filename, "filename", false);
    file_input in(filename);
    if (!in.ok()) {
        // A file that is not there is not news; one of the wrong kind is.
        if (in.error() != ENOENT && in.error() != EACCES)
            ravlo::log_error("message_load_binary(): %s %s; the message is unchanged", filename,
                             in.error_text().c_str());
        errno = in.error();
        return false;
    }
    if (in.size() > lim::max_message_bytes) {
        ravlo::log_error(
            "message_load_binary(): %s has %llu bytes, more than a message holds (%zu); "
            "the message is unchanged",
            filename, static_cast<unsigned long long>(in.size()), lim::max_message_bytes);
        errno = EFBIG;
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.size()));
    std::uint64_t got = 0;
    if (!in.read_all(bytes.data(), bytes.size(), got)) {
        ravlo::log_error("message_load_binary(): cannot read %s: %s; the message is unchanged", filename,
                         in.error_text().c_str());
        errno = in.error() != 0 ? in.error() : EIO;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(got));  // a file that shrank meanwhile keeps what was read
    message->data = std::move(bytes);
    return true;
}

bool message_save_binary(message* message, const char* filename) {
    RAVLO_CHECK_NULL(message, "message", false);
    RAVLO_CHECK_NULL(filename, "filename", false);
    return file_write(filename, [&](std::FILE* f) {
        return message->data.empty() || std::fwrite(message->data.data(), 1, message->data.size(), f) == message->data.size();
    });
}

}  // namespace ravlo
