// Reporting a broken promise from a fuzz target (see check.h).
#include "support/check.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ravlo_fuzz {

void fail(const std::string& what) {
    // libFuzzer may have closed standard error for speed (-close_fd_mask);
    // the sanitizer's own report descriptor is not known here, so write to
    // the terminal if there is one, else to whatever fd 2 still is.
    const std::string line = "fuzz check failed: " + what + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        std::perror("fuzz check failed");
    }
    std::abort();
}

}  // namespace ravlo_fuzz
