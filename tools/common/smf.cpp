// Writing a tool's output file.
#include "tools/common/smf.h"

#include <cstdio>

#include "util/file_output.h"

using namespace ravlo;

bool smf_write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return file_write(path.c_str(), [&](std::FILE* f) { return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); });
}
