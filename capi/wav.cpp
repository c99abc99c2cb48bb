// The WAV rendering of the C interface, through the engine's own program.
//
// Sound comes from libfluidsynth, which the library does not link (a
// library-only build has none of it): the song goes to ravlo-render, the
// program installed beside the library, which loads the synthesiser only
// for a WAV. So the WAV is byte for byte the one ravlo-render writes. The
// program is RAVLO_RENDER when that is set, else ravlo-render in the
// installed tree's program folder, found from the library's own place.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capi/internal.h"
#include "capi/render.h"
#include "model/song_file.h"
#include "util/prefix.h"

extern char** environ;

namespace ravlo {

namespace {

// The program that renders WAV files; empty when there is none to run.
std::string render_program() {
    if (const char* named = std::getenv("RAVLO_RENDER"); named != nullptr && *named != '\0') return named;
    char* library = br_locate(reinterpret_cast<const void*>(&render_program));
    if (library == nullptr) return {};
    std::string path(library);
    std::free(library);
    path = path.substr(0, path.rfind('/') + 1) + RAVLO_RENDER_FROM_LIBDIR;
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A private folder of the temporary directory, removed with its files.
class scratch_folder {
public:
    scratch_folder() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravlo-wav-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~scratch_folder() {
        if (path_.empty()) return;
        for (const char* name : {"/song.xml", "/song.wav"}) unlink((path_ + name).c_str());
        rmdir(path_.c_str());
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs the program on `song_file` into `out`; its last line on standard error when it fails.
int run_render(const std::string& program, const std::string& song_file, const char* out, const char* soundfont) {
    std::vector<std::string> args = {program, "--format", "wav"};
    if (soundfont != nullptr) args.insert(args.end(), {"--soundfont", soundfont});
    args.insert(args.end(), {song_file, out});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return capi::fail(RAVLO_ERROR_IO, std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    std::string said;
    char chunk[4096];
    ssize_t n;
    while ((n = read(err[0], chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(chunk, static_cast<std::size_t>(n));
    }
    close(err[0]);
    if (spawned != 0)
        return capi::fail(RAVLO_ERROR_UNAVAILABLE, "cannot run " + program + ": " + std::strerror(spawned));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return RAVLO_OK;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    const std::string line = said.substr(said.rfind('\n') + 1);
    const bool write_failed = line.find("cannot write") != std::string::npos;
    return capi::fail(write_failed ? RAVLO_ERROR_IO : RAVLO_ERROR_UNAVAILABLE,
                      line.empty() ? program + " failed" : line);
}

// Renders the song into the WAV file `out`.
int render_wav(ravlo_song* s, const char* out, const char* soundfont) {
    // A song without end is refused here, as the MIDI rendering refuses it.
    capi::rendering r;
    if (const int status = capi::render_track(s, r); status != RAVLO_OK) return status;
    const std::string program = render_program();
    if (program.empty())
        return capi::fail(RAVLO_ERROR_UNAVAILABLE,
                          "WAV rendering needs the program ravlo-render installed beside the library "
                          "(or named by RAVLO_RENDER)");
    scratch_folder folder;
    if (!folder.ok()) return capi::fail(RAVLO_ERROR_IO, std::string("cannot make a temporary folder: ") + std::strerror(errno));
    const std::string song_file = folder.file("song.xml");
    {
        capi::edit_guard g(s);
        if (!song_save(s->song.get(), song_file.c_str()))
            return capi::fail(RAVLO_ERROR_IO, std::string("cannot save the song for rendering: ") + std::strerror(errno));
    }
    return run_render(program, song_file, out, soundfont);
}

}  // namespace

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_song_render_wav(ravlo_song* s, const char* path, const char* soundfont) {
    if (capi::song_of(s) == nullptr || !capi::given(path, "path")) return RAVLO_ERROR_ARGUMENT;
    return render_wav(s, path, soundfont);
}

int ravlo_song_render_wav_buffer(ravlo_song* s, const char* soundfont, void* buffer, size_t capacity, size_t* size) {
    if (capi::song_of(s) == nullptr || !capi::given(size, "size")) return RAVLO_ERROR_ARGUMENT;
    scratch_folder folder;
    if (!folder.ok()) return capi::fail(RAVLO_ERROR_IO, std::string("cannot make a temporary folder: ") + std::strerror(errno));
    const std::string out = folder.file("song.wav");
    if (const int status = render_wav(s, out.c_str(), soundfont); status != RAVLO_OK) return status;
    std::vector<char> bytes;
    std::FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return capi::fail(RAVLO_ERROR_IO, "cannot read the WAV file back: " + std::string(std::strerror(errno)));
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return capi::give(bytes.data(), bytes.size(), buffer, capacity, size);
}

}
