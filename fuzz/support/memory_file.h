// A file that lives in memory, for handing fuzz input to code that opens
// files by name.
//
// The song reader and writer work on file names (libxml2 opens and parses
// the file itself), so a target puts its bytes into an anonymous memory file
// and passes its /proc/self/fd name: the real reader runs on the real
// parser, with no disk traffic and nothing left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravlo_fuzz {

class memory_file {
public:
    memory_file();
    ~memory_file();
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    // The name under which the file can be opened.
    const char* path() const { return path_.c_str(); }
    // Replaces the whole content with `size` bytes.
    void assign(const uint8_t* data, size_t size);
    // The whole current content.
    std::string content() const;

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace ravlo_fuzz
