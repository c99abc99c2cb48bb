// An anonymous memory file with a name that open() accepts (memory_file.h).
#include "support/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "support/check.h"

namespace ravlo_fuzz {

memory_file::memory_file() {
    fd_ = memfd_create("ravlo-fuzz", MFD_CLOEXEC);
    check(fd_ >= 0, "memfd_create");
    // The name resolves only while the descriptor is open, so `fd_` stays open for the object's
    // lifetime.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

memory_file::~memory_file() {
    if (fd_ >= 0) close(fd_);
}

void memory_file::assign(const uint8_t* data, size_t size) {
    // Emptying the file first keeps the tail of a longer earlier content from surviving.
    check(ftruncate(fd_, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        // A write may be partial, hence the loop; 0 counts as failure because it would never
        // advance.
        check(n > 0, "pwrite");
        done += static_cast<size_t>(n);
    }
}

std::string memory_file::content() const {
    std::string out;
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        // Reads at an explicit offset, leaving the descriptor's own position alone.
        const ssize_t n = pread(fd_, chunk, sizeof chunk, at);
        check(n >= 0, "pread");
        if (n == 0) break;
        out.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

}  // namespace ravlo_fuzz
