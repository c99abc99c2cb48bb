// Safe file output (file_output.h): a temporary file renamed over a regular
// target, direct writing for everything else.
#include "util/file_output.h"

#include <fcntl.h>  // sync_file_range (with _GNU_SOURCE, as g++ defines it)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace ravlo {

namespace {

// The folder part of a path ("." when it has none).
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The last component of a path.
std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when /proc is the process file system's own folder, not a link to
// somewhere else (asked once).
bool proc_is_itself() {
    static const bool itself = [] {
        char resolved[PATH_MAX];
        return realpath("/proc", resolved) != nullptr && std::strcmp(resolved, "/proc") == 0;
    }();
    return itself;
}

// True when `folder` is, as written, a process's folder of open files:
// /proc/self/fd, /proc/thread-self/fd or /proc/N/fd, which lie in /proc
// whatever links they pass.
bool names_fd_folder(const std::string& folder) {
    constexpr std::string_view head = "/proc/", tail = "/fd";
    const std::string_view f = folder;
    if (f.size() <= head.size() + tail.size() || f.substr(0, head.size()) != head ||
        f.substr(f.size() - tail.size()) != tail)
        return false;
    const std::string_view process = f.substr(head.size(), f.size() - head.size() - tail.size());
    if (process == "self" || process == "thread-self") return true;
    return std::all_of(process.begin(), process.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when the folder of `path` lies in /proc, where names stand for open
// files and processes rather than for files that could be replaced.
bool in_proc(const std::string& path) {
    // The folder of open files, as a program names a descriptor, needs no
    // walk through its links (one system call for each step).
    if (names_fd_folder(folder_of(path)) && proc_is_itself()) return true;
    char resolved[PATH_MAX];
    if (realpath(folder_of(path).c_str(), resolved) == nullptr) return false;
    return std::strcmp(resolved, "/proc") == 0 || std::strncmp(resolved, "/proc/", 6) == 0;
}

// What writing to a path means once its symbolic links are followed.
struct target {
    enum kind { direct, replace, refused } how = refused;
    std::string path;       // the file finally written
    struct stat old {};     // that file's status, when it exists
    bool exists = false;
    int error = 0;          // why it is refused
};

// Follows the symbolic links of `path` to the file that writing it would
// change, and decides how to write it.
target resolve(const char* path) {
    target t;
    std::string p = path;
    for (int depth = 0;; depth++) {
        if (depth == 40) {
            t.error = ELOOP;
            return t;
        }
        if (in_proc(p)) {
            t.how = target::direct;
            t.path = path;
            return t;
        }
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                t.error = errno;
                return t;
            }
            break;  // a new file (perhaps the target of a dangling link)
        }
        if (!S_ISLNK(st.st_mode)) break;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(p.c_str(), link.data(), link.size());
        if (n < 0) {
            t.error = errno;
            return t;
        }
        link.resize(static_cast<std::size_t>(n));
        p = link.front() == '/' ? link : folder_of(p) + "/" + link;
    }
    t.path = p;
    if (stat(p.c_str(), &t.old) == 0) {
        t.exists = true;
        if (S_ISDIR(t.old.st_mode)) {
            t.error = EISDIR;
            return t;
        }
        t.how = S_ISREG(t.old.st_mode) ? target::replace : target::direct;
        return t;
    }
    t.how = target::replace;
    return t;
}

// Creates a new, empty temporary file beside `path`; its name in `temp`.
int create_temp(const std::string& path, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    // Long names are shortened, so that the temporary name stays within NAME_MAX.
    const std::string stem = folder_of(path) + "/." + name_of(path).substr(0, 200) + ".";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned long seed = static_cast<unsigned long>(std::time(nullptr)) * 2654435761UL ^
                             static_cast<unsigned long>(getpid()) << 16 ^ counter.fetch_add(1) * 40503UL ^
                             static_cast<unsigned long>(attempt) * 97UL;
        std::string name = stem;
        for (int i = 0; i < 6; i++) {
            name.push_back(letters[seed % 36]);
            seed /= 36;
        }
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A temporary file's stream. Writes go straight to the descriptor, and after
// every megabyte the kernel is asked to start putting the new part on
// the disk while the writer goes on, so that the sync before the rename
// waits for little more than the last part instead of the whole file.
struct early_writeback {
    int fd;
    off_t written = 0;  // bytes written so far
    off_t started = 0;  // bytes whose writeback has been started
};

constexpr off_t writeback_step = off_t{1} << 20;

// The stream's write function: all of `size` bytes, or as many as could be
// written before an error (0 and errno when none).
ssize_t writeback_write(void* cookie, const char* bytes, size_t size) {
    auto* w = static_cast<early_writeback*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(w->fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    w->written += static_cast<off_t>(done);
    if (w->written - w->started >= writeback_step) {
        sync_file_range(w->fd, w->started, w->written - w->started, SYNC_FILE_RANGE_WRITE);
        w->started = w->written;
    }
    return static_cast<ssize_t>(done);
}

// The stream's close function: closes the descriptor.
int writeback_close(void* cookie) {
    auto* w = static_cast<early_writeback*>(cookie);
    const int status = close(w->fd);
    delete w;
    return status;
}

// A write stream over a temporary file's descriptor (see early_writeback).
std::FILE* open_writeback_stream(int fd) {
    auto* w = new early_writeback{fd};
    cookie_io_functions_t functions{};
    functions.write = writeback_write;
    functions.close = writeback_close;
    std::FILE* stream = fopencookie(w, "wb", functions);
    if (stream == nullptr) {
        delete w;
        return nullptr;
    }
    // Larger pieces than stdio's default: fewer system calls for a song of megabytes.
    setvbuf(stream, nullptr, _IOFBF, 64 * 1024);
    return stream;
}

}  // namespace

file_output::file_output(const char* path) {
    if (path == nullptr || std::strcmp(path, "-") == 0) {
        standard_output_ = true;
        stream_ = stdout;
        fd_ = fileno(stdout);
        return;
    }
    target t = resolve(path);
    int fd = -1;
    if (t.how == target::refused) {
        error_ = t.error;
        return;
    }
    if (t.how == target::direct) {
        fd = open(t.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
        fd = create_temp(t.path, temp_);
        if (fd >= 0 && t.exists) {
            // The new file takes the old one's place with its owner, group and
            // permissions; a user who may not give the file away keeps it.
            if (fchown(fd, t.old.st_uid, t.old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), t.old.st_gid) != 0)
                errno = 0;  // the file stays the user's own
            if (fchmod(fd, t.old.st_mode & 07777) != 0) {
                error_ = errno;
                close(fd);
                discard();
                return;
            }
        }
    }
    if (fd < 0) {
        error_ = errno;
        temp_.clear();
        return;
    }
    stream_ = temp_.empty() ? fdopen(fd, "wb") : open_writeback_stream(fd);
    if (stream_ == nullptr) {
        error_ = errno;
        close(fd);
        discard();
        return;
    }
    fd_ = fd;
    target_ = t.path;
}

file_output::~file_output() {
    if (stream_ != nullptr && !standard_output_) std::fclose(stream_);
    stream_ = nullptr;
    discard();
}

int file_output::fd() const { return stream_ != nullptr ? fd_ : -1; }

void file_output::fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void file_output::discard() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool file_output::commit() {
    if (stream_ == nullptr) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail(errno);
    if (standard_output_) {
        stream_ = nullptr;
        return error_ == 0;
    }
    // A device or FIFO cannot be synced; a file reached through /proc can.
    if (error_ == 0 && fsync(fd_) != 0 && (!temp_.empty() || (errno != EINVAL && errno != EROFS)))
        fail(errno);
    if (std::fclose(stream_) != 0) fail(errno);
    stream_ = nullptr;
    if (error_ != 0) {
        discard();
        return false;
    }
    if (temp_.empty()) return true;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        discard();
        return false;
    }
    temp_.clear();
    // The rename itself reaches the disk with the folder.
    const int folder = open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

std::string file_output::error_text() const { return std::strerror(error_ != 0 ? error_ : EIO); }

bool file_write(const char* path, const std::function<bool(std::FILE*)>& write) {
    file_output out(path);
    if (!out.ok()) {
        errno = out.error();
        return false;
    }
    if (!write(out.stream())) out.fail(errno);
    const bool done = out.commit();
    if (!done) errno = out.error();
    return done;
}

}  // namespace ravlo
