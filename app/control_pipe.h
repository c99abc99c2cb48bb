// The control pipe (--control PATH): steering lines from other programs.
//
// The player makes a named pipe (FIFO, mode 0600) at PATH when nothing is
// there and uses one that is; anything else at PATH is refused. It opens
// the pipe for reading without blocking and also holds a writing end of its
// own, so that writers may come and go (`echo pause > PATH`, one after
// another) without the pipe ever reading as ended. Lines are read as they
// come, without holding up the status loop; a last line without its
// newline waits for the rest.
#pragma once

#include <string>
#include <vector>

class control_pipe {
public:
    control_pipe() = default;
    ~control_pipe();
    control_pipe(const control_pipe&) = delete;
    control_pipe& operator=(const control_pipe&) = delete;

    // Makes or opens the named pipe at `path`. False, after one line on
    // standard error naming `program` and the path, when it cannot be made
    // or opened, or `path` is something other than a named pipe. Main thread.
    bool open(const char* program, const std::string& path);
    // The descriptor to poll for reading; -1 when not open.
    int fd() const { return read_fd_; }
    // The whole lines that have arrived since the last call, without their
    // newlines; never waits. Main thread.
    std::vector<std::string> read_lines();

private:
    int read_fd_ = -1;
    int write_fd_ = -1;     // held open so that the pipe never reads as ended
    std::string pending_;   // the start of a line whose newline has not come yet
};
