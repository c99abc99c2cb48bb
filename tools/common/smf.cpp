// Building and writing a format 0 Standard MIDI File.
#include "tools/common/smf.h"

#include <cstdio>

#include "util/file_output.h"

using namespace ravlo;

namespace {

// Appends `value` as `count` bytes, most significant first.
void put_big_endian(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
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
    put_big_endian(file, static_cast<std::uint32_t>(events.size() + sizeof end_of_track), 4);
    file.insert(file.end(), events.begin(), events.end());
    file.insert(file.end(), std::begin(end_of_track), std::end(end_of_track));
    return file;
}

bool smf_write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return file_write(path.c_str(), [&](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
}
