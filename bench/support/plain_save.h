// The save that programs did before saving safely: song_save's bytes
// written straight into the opened and truncated target, with no temporary
// file and no rename, and synced to the disk only when asked. The benchmarks
// set it beside song_save to show what the safe replacement costs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "model/song_file.h"

using namespace ravlo;

namespace ravlo_bench {

// Writes `s` into `path` in place (through standard output, which song_save
// writes directly), synced at the end when `sync_it`; false when any step fails.
inline bool plain_save(song* s, const std::string& path, bool sync_it = false) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    if (saved_stdout < 0) {
        close(fd);
        return false;
    }
    dup2(fd, 1);
    close(fd);
    bool ok = song_save(s, "-") && std::fflush(stdout) == 0;
    if (sync_it) ok = fsync(1) == 0 && ok;
    dup2(saved_stdout, 1);
    close(saved_stdout);
    return ok;
}

}  // namespace ravlo_bench
