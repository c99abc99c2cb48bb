// Opening a file for reading by its path, as a path.
//
// A file name is a path, never a URI: "b%41.xml" names a file of that very
// name and "file:///x" a file in a folder called "file:". By default only a
// regular file is opened; a directory, a FIFO, a device or a socket is
// refused without waiting for a writer (a FIFO is opened without blocking,
// then refused). A reader that takes its bytes as a stream (the song file
// reader) asks for `streams` too: then a FIFO or a pipe (`<(...)`,
// /dev/stdin) is read as it comes, a FIFO waiting for its writer as `cat`
// would, and "-" is standard input, whatever it is. Readers that hand the
// bytes on give the descriptor or read() to the library and keep the name
// for their messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravlo {

class file_input {
public:
    // What may be opened besides a regular file.
    enum class accept { regular_files, streams };

    // Opens `path`; see ok() and error_text() for the outcome.
    explicit file_input(const char* path, accept what = accept::regular_files);
    ~file_input();
    file_input(const file_input&) = delete;
    file_input& operator=(const file_input&) = delete;

    // True when a file is open.
    bool ok() const { return fd_ >= 0; }
    // The open descriptor (-1 when refused), positioned at the start.
    int fd() const { return fd_; }
    // True when the input is a regular file (its size is known).
    bool regular() const { return regular_; }
    // The file's size in bytes when it was opened (0 for a stream).
    std::uint64_t size() const { return size_; }
    // Why the file was refused, e.g. "No such file or directory" or "is a
    // directory, not a file".
    const std::string& error_text() const { return error_; }
    // The errno value of the failure (0 when open).
    int error() const { return errno_; }

    // Reads up to `size` bytes from the start into `to`; false on a read error.
    bool read_all(void* to, std::uint64_t size, std::uint64_t& got);
    // Reads the next bytes, up to `size` of them: the count, 0 at the end of
    // the input, -1 on a read error (error_text() tells which).
    long read(void* to, std::size_t size);

private:
    int fd_ = -1;
    bool owned_ = true;  // false for standard input, which stays open
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::string error_;
    int errno_ = 0;
};

}  // namespace ravlo
