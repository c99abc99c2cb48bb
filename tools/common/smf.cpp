// Building and writing a format 0 Standard MIDI File.
#include "tools/common/smf.h"

#include <cerrno>
#include <cstdio>

#include "util/file_output.h"

using namespace ravlo;

namespace {

// Appends `value` as `count` bytes, most significant first.
void put_big_endian(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
    // The shift starts at the highest byte wanted and falls to 0, so 24 in two bytes becomes 00
    // 18. Bits of the value above `count` bytes are dropped.
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> smf_format0(const std::vector<std::uint8_t>& events, int division) {
    static const std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    put_big_endian(file, 6, 4);
    put_big_endian(file, 0, 2);  // format 0
    put_big_endian(file, 1, 2);  // one track
    put_big_endian(file, static_cast<std::uint32_t>(division), 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The chunk length covers the four end-of-track bytes too: ten bytes of events give 14, and an
    // empty track gives 4.
    put_big_endian(file, static_cast<std::uint32_t>(events.size() + sizeof end_of_track), 4);
    file.insert(file.end(), events.begin(), events.end());
    file.insert(file.end(), std::begin(end_of_track), std::end(end_of_track));
    return file;
}

bool smf_write_format0(std::FILE* f, const std::uint8_t* events, std::size_t length, int division) {
    static const std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
    // Subtracting from the limit keeps the test itself from overflowing, as `length + 4` could
    // where size_t has 32 bits. The longest track accepted is 0xFFFFFFFB bytes, stored as
    // 0xFFFFFFFF. A refusal comes before anything reaches `f`.
    if (length > 0xFFFFFFFFu - sizeof end_of_track) {
        errno = EFBIG;
        return false;
    }
    std::vector<std::uint8_t> head = {'M', 'T', 'h', 'd'};
    put_big_endian(head, 6, 4);
    put_big_endian(head, 0, 2);
    put_big_endian(head, 1, 2);
    put_big_endian(head, static_cast<std::uint32_t>(division), 2);
    head.insert(head.end(), {'M', 'T', 'r', 'k'});
    put_big_endian(head, static_cast<std::uint32_t>(length + sizeof end_of_track), 4);
    // The chain ends at the first short write, so a false result can leave part of the file in
    // `f`. With no events `events` is not touched.
    return std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
           (length == 0 || std::fwrite(events, 1, length, f) == length) &&
           std::fwrite(end_of_track, 1, sizeof end_of_track, f) == sizeof end_of_track;
}

bool smf_write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return file_write(path.c_str(), [&](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
}
