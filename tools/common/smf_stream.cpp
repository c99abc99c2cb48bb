// Streaming a format 0 file: head first, events in pieces, length last.
#include "tools/common/smf_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
// 4 + 4 + 2 + 2 + 2 + 4 = 18, so the length fills the last four of the head's 22 bytes.
constexpr off_t length_offset = 18;  // "MThd", 6, format, tracks, division, "MTrk"

void put_big_endian(std::uint8_t* out, std::uint32_t value, int count) {
    for (int i = 0; i < count; i++) out[i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

}  // namespace

smf_stream::smf_stream(ravlo::file_output& out, int division) : out_(out) {
    std::uint8_t head[22] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    put_big_endian(head + 12, static_cast<std::uint32_t>(division), 2);
    // The stream is used only if the output opened. A failure here is kept, and the first write or
    // finish reports it.
    failed_ = !out_.ok() || std::fwrite(head, 1, sizeof head, out_.stream()) != sizeof head;
}

bool smf_stream::write(const std::uint8_t* bytes, std::size_t length) {
    if (failed_) return false;
    failed_ = std::fwrite(bytes, 1, length, out_.stream()) != length;
    events_ += length;
    return !failed_;
}

bool smf_stream::finish() {
    // Going through write counts these four bytes in `events_`, as the chunk's length must.
    if (!write(end_of_track, sizeof end_of_track)) return false;
    if (events_ > 0xFFFFFFFFu) {
        errno = EFBIG;
        out_.fail(EFBIG);
        return false;
    }
    // pwrite bypasses the stream's buffer. Without the flush, a head still held there would reach
    // the file later and put the zero length back over the real one.
    if (std::fflush(out_.stream()) != 0) return false;
    std::uint8_t length[4];
    put_big_endian(length, static_cast<std::uint32_t>(events_), 4);
    if (pwrite(out_.fd(), length, sizeof length, length_offset) != static_cast<ssize_t>(sizeof length)) {
        out_.fail(errno);
        return false;
    }
    return true;
}
