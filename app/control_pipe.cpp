// The named pipe that brings steering lines.
#include "app/control_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A line is kept up to this length; the rest of a longer one is dropped up to its newline.
constexpr std::size_t longest_line = 4096;

}  // namespace

control_pipe::~control_pipe() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
}

bool control_pipe::open(const char* program, const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot make the control pipe '%s': %s\n", program, path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // O_NONBLOCK: opening for reading does not wait for a writer. Whatever
    // the path leads to, what was opened must be a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        if (fd >= 0)
            std::fprintf(stderr, "%s: the control pipe '%s' is not a named pipe\n", program, path.c_str());
        else
            std::fprintf(stderr, "%s: cannot open the control pipe '%s': %s\n", program, path.c_str(),
                         std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    const int keep = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (keep < 0) {
        std::fprintf(stderr, "%s: cannot open the control pipe '%s': %s\n", program, path.c_str(),
                     std::strerror(errno));
        ::close(fd);
        return false;
    }
    read_fd_ = fd;
    write_fd_ = keep;
    return true;
}

std::vector<std::string> control_pipe::read_lines() {
    std::vector<std::string> lines;
    if (read_fd_ < 0) return lines;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i++) {
            if (buffer[i] == '\n') {
                lines.push_back(pending_);  // an overlong one, cut short, is an unknown line
                pending_.clear();
            } else if (pending_.size() <= longest_line) {
                pending_ += buffer[i];
            }
        }
    }
    return lines;
}
