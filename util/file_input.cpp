// Opening regular files for reading (file_input.h).
#include "util/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ravlo {

namespace {

// What a file of this type is, for the message that refuses it.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

}  // namespace

file_input::file_input(const char* path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        errno_ = errno;
        error_ = std::strerror(errno_);
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        errno_ = errno;
        error_ = std::strerror(errno_);
        close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        errno_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        error_ = kind_of(st.st_mode);
        close(fd);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

file_input::~file_input() {
    if (fd_ >= 0) close(fd_);
}

bool file_input::read_all(void* to, std::uint64_t size, std::uint64_t& got) {
    got = 0;
    auto* bytes = static_cast<unsigned char*>(to);
    while (got < size) {
        const ssize_t n = pread(fd_, bytes + got, size - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            error_ = std::strerror(errno_);
            return false;
        }
        if (n == 0) break;  // the file shrank meanwhile
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace ravlo
