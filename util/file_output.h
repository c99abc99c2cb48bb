// Writing a file so that a failure part-way never destroys the old one.
//
// A regular file (or a name that does not exist yet) is written the way
// careful programs do it: into a new temporary file in the target's own
// folder, which is flushed, synced to the disk and only then renamed over the
// target. While it is written, the kernel is asked every megabyte to start
// putting it on the disk, so the sync at the end costs little. The old
// file's permission bits (and, where the user may, its owner and group) are
// kept. A symbolic link is followed: its final target is
// replaced and the link itself stays. On any failure (a write refused, a full
// disk, the file size limit, a signal-free kill of the write by an error) the
// temporary file is removed and the target is left exactly as it was.
//
// What is not a regular file is written directly and never replaced: a FIFO,
// a character or block device (/dev/full, a terminal), and names that reach
// into /proc (/dev/stdout, /dev/fd/N, /proc/self/fd/N). "-" is standard
// output. A directory is refused.
//
// The writer gets a stdio stream (and its descriptor: write through the
// stream, the descriptor is for status and syncing), so anything that
// writes bytes can write through it: fwrite, libxml2's output buffers over a
// FILE* or a descriptor, and so on.
//
// The song writer, the raw message writer and the programs' MIDI and
// WAV output all write through it; any thread may use it on its own file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

class file_output {
public:
    // Opens `path` for writing; see ok() and error() for the outcome.
    explicit file_output(const char* path);
    // Not committed: the temporary file (if any) is removed, the target untouched.
    ~file_output();
    file_output(const file_output&) = delete;
    file_output& operator=(const file_output&) = delete;

    // True when the output could be opened.
    bool ok() const { return stream_ != nullptr; }
    // Where to write; null when the output could not be opened.
    std::FILE* stream() const { return stream_; }
    // The descriptor under stream(); -1 when it could not be opened.
    int fd() const;
    // True when the target is replaced through a temporary file.
    bool replaces() const { return !temp_.empty(); }

    // Marks the output failed (a writer that saw an error of its own says so),
    // so that commit() keeps the old file.
    void fail(int error);
    // Finishes the file: flushed, synced and, for a regular file, renamed
    // over the target. False when anything failed, the old file then kept.
    bool commit();

    // The errno value of the first failure (0 when none).
    int error() const { return error_; }
    // The failure in words, e.g. "No space left on device".
    std::string error_text() const;

private:
    void discard();

    std::FILE* stream_ = nullptr;
    int fd_ = -1;  // the descriptor under stream_
    bool standard_output_ = false;
    std::string target_;  // the file finally written (links followed)
    std::string temp_;    // the temporary file, empty when written directly
    int error_ = 0;
};

// Writes a whole file through file_output: `write` puts the bytes into the
// stream and returns false when it failed. False on any failure, errno set.
bool file_write(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace ravlo
RAVLO_API_END
