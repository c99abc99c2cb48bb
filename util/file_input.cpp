// Opening files for reading (file_input.h).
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

file_input::file_input(const char* path, accept what) {
    const bool streams = what == accept::streams;
    struct stat st {};
    if (streams && std::strcmp(path, "-") == 0) {
        // Standard input, whatever it is, except a folder.
        if (fstat(0, &st) != 0) {
            errno_ = errno;
            error_ = std::strerror(errno_);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            errno_ = EISDIR;
            error_ = kind_of(st.st_mode);
            return;
        }
        fd_ = 0;
        owned_ = false;
        regular_ = S_ISREG(st.st_mode);
        size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
        return;
    }
    // A FIFO is opened as `cat` opens it, waiting for its writer (a pipe,
    // as `<(...)` names it, has one already); anything else without
    // O_NONBLOCK, so that opening a FIFO never waits unasked.
    const bool fifo = streams && stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errno_ = errno;
        error_ = std::strerror(errno_);
        return;
    }
    if (fstat(fd, &st) != 0) {
        errno_ = errno;
        error_ = std::strerror(errno_);
        close(fd);
        return;
    }
    if (streams && S_ISFIFO(st.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        fd_ = fd;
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
    regular_ = true;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

file_input::~file_input() {
    if (fd_ >= 0 && owned_) close(fd_);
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

long file_input::read(void* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, to, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        errno_ = errno;
        error_ = std::strerror(errno_);
        return -1;
    }
}

}  // namespace ravlo
