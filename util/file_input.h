// Opening a file for reading by its path, as a path.
//
// A file name is a path, never a URI: "b%41.xml" names a file of that very
// name and "file:///x" a file in a folder called "file:". Only a regular
// file is opened; a directory, a FIFO, a device or a socket is refused
// without waiting for a writer (a FIFO is opened without blocking, then
// refused). Readers that hand the bytes on (to libxml2, say) give it the
// descriptor and keep the name for their messages.
#pragma once

#include <cstdint>
#include <string>

namespace ravlo {

class file_input {
public:
    // Opens `path`; see ok() and error_text() for the outcome.
    explicit file_input(const char* path);
    ~file_input();
    file_input(const file_input&) = delete;
    file_input& operator=(const file_input&) = delete;

    // True when a regular file is open.
    bool ok() const { return fd_ >= 0; }
    // The open descriptor (-1 when refused), positioned at the start.
    int fd() const { return fd_; }
    // The file's size in bytes when it was opened.
    std::uint64_t size() const { return size_; }
    // Why the file was refused, e.g. "No such file or directory" or "is a
    // directory, not a file".
    const std::string& error_text() const { return error_; }
    // The errno value of the failure (0 when open).
    int error() const { return errno_; }

    // Reads up to `size` bytes from the start into `to`; false on a read error.
    bool read_all(void* to, std::uint64_t size, std::uint64_t& got);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string error_;
    int errno_ = 0;
};

}  // namespace ravlo
