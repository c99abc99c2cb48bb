// A stored MIDI message's own operations: resizing, the autosend flag, and
// reading and writing its bytes as a raw file (no header, just the bytes).
#include <cstdio>
#include <memory>

#include "model/song.h"
#include "util/null_arg.h"

namespace {
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;
}  // namespace

void message_set_length(message* message, std::uint32_t length) {
    RAVLO_CHECK_NULL(message, "message");
    message->data.resize(length);
}

void message_set_autosend(message* message, int autosend) {
    RAVLO_CHECK_NULL(message, "message");
    message->autosend = autosend;
}

void message_load_binary(message* message, const char* filename) {
    RAVLO_CHECK_NULL(message, "message");
    RAVLO_CHECK_NULL(filename, "filename");
    file_ptr f(std::fopen(filename, "rb"));
    if (!f) return;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return;
    const long size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A file that shrinks under us (or is not a regular file) keeps what was read.
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f.get());
    bytes.resize(got);
    message->data = std::move(bytes);
}

void message_save_binary(message* message, const char* filename) {
    RAVLO_CHECK_NULL(message, "message");
    RAVLO_CHECK_NULL(filename, "filename");
    file_ptr f(std::fopen(filename, "wb"));
    if (!f) return;
    if (!message->data.empty()) std::fwrite(message->data.data(), 1, message->data.size(), f.get());
}
