// Songs as files and bytes: creating, loading from a path or from memory,
// saving to a file or a buffer, the text listing, and comparing two songs
// by what their files hold.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capi/internal.h"
#include "model/listing.h"
#include "model/song_file.h"

namespace ravlo {

namespace {

// An anonymous file in memory, for the engine's calls that read or write
// a named file; closed with the object.
class memory_file {
public:
    // A failed memfd_create leaves fd_ at -1. The constructor cannot report that, so callers ask
    // ok() before they use the file.
    memory_file() : fd_(memfd_create("ravlo", MFD_CLOEXEC)) {}
    ~memory_file() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same descriptor, and the second destructor would close it again,
    // perhaps after the number had gone to another file.
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;
    // Opening this path gives a new descriptor with its own position at the start, so song_load
    // reads from byte 0 although write_all has left fd_ at the end. The path works only while this
    // object lives.
    bool ok() const { return fd_ >= 0; }
    // A path that opens this file again.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    bool write_all(const void* data, std::size_t length) {
        const auto* p = static_cast<const char*>(data);
        // write may take less than it is given: if 4 of 10 bytes go through, p moves on by 4 and 6
        // remain. A length of 0 skips the loop and succeeds, even with null data.
        while (length > 0) {
            const ssize_t n = ::write(fd_, p, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Everything the file holds.
    bool read_all(std::vector<char>& out) const {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return false;
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out.size()) {
            // pread takes its offset from `done` and leaves the position of fd_ alone, so it
            // doesn't matter where earlier writes ended. A file that ends before the size fstat
            // gave counts as a failure.
            const ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// True when `path` names something that can be read, else false with errno set.
bool readable(const char* path) { return access(path, R_OK) == 0; }

std::string reason(int error) { return std::strerror(error); }

// Wraps a loaded song into a new handle.
int hand_out(song* loaded, ravlo_song** out) {
    // The handle owns the song from here on, and ravlo_song_free is what deletes the handle.
    auto* handle = new ravlo_song;
    handle->song.reset(loaded);
    *out = handle;
    return RAVLO_OK;
}

// The song file's bytes, through a private folder of the temporary
// directory (the writer replaces its file by renaming, so it needs one).
int save_bytes(song* s, std::vector<char>& bytes) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With /var/tmp the template is "/var/tmp/ravlo-save-XXXXXX".
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravlo-save-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so `path` can only be built after this
    // call.
    if (mkdtemp(folder.data()) == nullptr)
        return capi::fail(RAVLO_ERROR_IO, "cannot make a temporary folder: " + reason(errno));
    const std::string path = folder + "/song.xml";
    // Once the folder exists, failures are kept in `status` instead of returned, so that every way
    // out passes the removal at the end.
    int status = RAVLO_OK;
    capi::listen_to_engine();
    if (!song_save(s, path.c_str())) {
        status = capi::fail_with_engine(RAVLO_ERROR_IO, "cannot save the song", {}, errno);
    } else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        bytes.clear();
        if (f == nullptr) {
            status = capi::fail(RAVLO_ERROR_IO, "cannot read the saved song back: " + reason(errno));
        } else {
            // The size need not be known beforehand: a file of 150000 bytes arrives as 65536,
            // 65536 and 18928.
            char chunk[65536];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(f);
        }
    }
    // The file goes first because rmdir removes only an empty folder. After a failed save there
    // may be no file; the result of unlink is ignored, and the error message has already been
    // built.
    unlink(path.c_str());
    rmdir(folder.c_str());
    return status;
}

}  // namespace

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_song_new(ravlo_song** out) {
    if (!capi::given(out, "song")) return RAVLO_ERROR_ARGUMENT;
    return hand_out(song_new(), out);
}

int ravlo_song_load(const char* path, ravlo_song** out) {
    if (!capi::given(path, "path") || !capi::given(out, "song")) return RAVLO_ERROR_ARGUMENT;
    *out = nullptr;
    if (!readable(path)) return capi::fail(RAVLO_ERROR_IO, std::string(path) + ": " + reason(errno));
    // access also grants reading on a folder, so a folder is turned away here with the system's
    // own wording instead of reaching song_load.
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return capi::fail(RAVLO_ERROR_IO, std::string(path) + ": " + reason(EISDIR));
    // Comes directly before the engine call whose failure fail_with_engine reports; the other
    // engine calls in these functions keep the same order.
    capi::listen_to_engine();
    song* loaded = song_load(path);
    if (loaded == nullptr)
        return capi::fail_with_engine(RAVLO_ERROR_FORMAT, std::string(path) + " is not a song file that can be read");
    return hand_out(loaded, out);
}

int ravlo_song_load_memory(const void* data, size_t length, ravlo_song** out) {
    // Null data is accepted with length 0. It makes an empty file, and song_load decides what to
    // say about that.
    if ((data == nullptr && length > 0) || !capi::given(out, "song"))
        return capi::fail(RAVLO_ERROR_ARGUMENT, "null data or song pointer");
    *out = nullptr;
    memory_file file;
    if (!file.ok() || !file.write_all(data, length))
        return capi::fail(RAVLO_ERROR_IO, "cannot hold the song in memory: " + reason(errno));
    capi::listen_to_engine();
    song* loaded = song_load(file.path().c_str());
    if (loaded == nullptr)
        return capi::fail_with_engine(RAVLO_ERROR_FORMAT, "the bytes are not a song file that can be read",
                                      file.path());
    return hand_out(loaded, out);
}

int ravlo_song_free(ravlo_song* s) {
    if (s == nullptr) return RAVLO_OK;
    // The refusal comes before the delete, so the handle stays valid and can be freed once the
    // player is closed.
    if (s->player != nullptr) return capi::fail(RAVLO_ERROR_STATE, "the song has a player open; close it first");
    delete s;
    return RAVLO_OK;
}

int ravlo_song_save(ravlo_song* s, const char* path) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::given(path, "path")) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    capi::listen_to_engine();
    // Cleared so that, if song_save fails without setting errno, the report doesn't carry a value
    // left by some earlier call.
    errno = 0;
    if (!song_save(sp, path)) return capi::fail_with_engine(RAVLO_ERROR_IO, std::string("cannot save ") + path, {}, errno);
    return RAVLO_OK;
}

int ravlo_song_save_buffer(ravlo_song* s, void* buffer, size_t capacity, size_t* size) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    std::vector<char> bytes;
    {
        // The guard ends with this block; copying to the caller needs only `bytes`, not the song.
        capi::edit_guard g(s);
        if (const int status = save_bytes(sp, bytes); status != RAVLO_OK) return status;
    }
    // The song has been saved in full by now, even when the caller passes a null buffer to ask for
    // the size. Asking first and fetching afterwards therefore saves it twice.
    return capi::give(bytes.data(), bytes.size(), buffer, capacity, size);
}

int ravlo_song_list(ravlo_song* s, const char* path) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::given(path, "path")) return RAVLO_ERROR_ARGUMENT;
    // The listing goes over the start of an existing file: make it one, empty.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return capi::fail(RAVLO_ERROR_IO, std::string("cannot write ") + path + ": " + reason(errno));
    // Only the creating and emptying was wanted, as song_print takes the path itself. Without the
    // emptying, a 300-byte listing over a 500-byte file would keep the last 200 old bytes.
    close(fd);
    capi::edit_guard g(s);
    capi::listen_to_engine();
    errno = 0;
    if (!song_print(sp, path))
        return capi::fail_with_engine(RAVLO_ERROR_IO, std::string("cannot list into ") + path, {}, errno);
    return RAVLO_OK;
}

int ravlo_song_list_buffer(ravlo_song* s, char* buffer, size_t capacity, size_t* size) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    memory_file file;
    if (!file.ok()) return capi::fail(RAVLO_ERROR_IO, "cannot hold the listing in memory: " + reason(errno));
    {
        capi::edit_guard g(s);
        capi::listen_to_engine();
        // The memory file already exists and is empty, so the preparation ravlo_song_list does for
        // a path isn't needed. What is written through the path is then read back through the
        // object's own descriptor.
        if (!song_print(sp, file.path().c_str()))
            return capi::fail_with_engine(RAVLO_ERROR_IO, "cannot list the song", file.path());
    }
    std::vector<char> bytes;
    if (!file.read_all(bytes)) return capi::fail(RAVLO_ERROR_IO, "cannot read the listing back: " + reason(errno));
    return capi::give_text(std::string(bytes.begin(), bytes.end()), buffer, capacity, size);
}

int ravlo_song_equal(ravlo_song* a, ravlo_song* b, int* equal) {
    song* sa = capi::song_of(a);
    song* sb = capi::song_of(b);
    if (sa == nullptr || sb == nullptr || !capi::given(equal, "equal")) return RAVLO_ERROR_ARGUMENT;
    std::vector<char> ba, bb;
    {
        // Each song is guarded only while its own bytes are made. The first guard is gone before
        // the second is taken, so the two are never held together, even when both arguments are
        // the same handle.
        capi::edit_guard g(a);
        if (const int status = save_bytes(sa, ba); status != RAVLO_OK) return status;
    }
    {
        capi::edit_guard g(b);
        if (const int status = save_bytes(sb, bb); status != RAVLO_OK) return status;
    }
    *equal = ba == bb ? 1 : 0;
    return RAVLO_OK;
}

}
