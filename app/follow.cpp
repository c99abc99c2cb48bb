// Following the song file: the inotify watch on its folder and the reload.
#include "app/follow.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/song_overrides.h"
#include "cli/song_loading.h"
#include "app/wakeup.h"
#include "app/wanted_ports.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace {

// Written by reload and read by the status loop, both on the main thread, so it needs no lock.
std::string last_note;

// Loads the file again and, when it loads, plays it from the next line.
void reload(song_follow& f) {
    song* fresh = song_loading_load(f.program, f.path.c_str());
    if (fresh == nullptr) return;  // its one line is out; the song playing goes on
    console_editor* e = f.editor;
    player_lock(e->player);
    song_bind_outputs(fresh, e->midi);
    if (f.wanted != nullptr) wanted_ports_route(*f.wanted, fresh);
    player_unlock(e->player);
    bool clamped = false;
    // The old song comes back to the caller, who must free it.
    song* old_song = player_replace_song(e->player, fresh, &clamped);
    // The overrides fitted to the new song, when its shape changes them.
    const player_settings current = player_get_settings(e->player);
    // Only the fitted copy goes to the player; f.overrides keeps the unfitted wishes, so a later
    // reload is fitted from them and not from an earlier song's limits.
    f.overrides = overrides_wanted(current, f.overrides);
    const player_settings fitted = overrides_for_song(f.overrides, *fresh);
    if (!overrides_same(fitted, current)) player_set_settings(e->player, fitted);
    // The status loop reads the song through this field, so it must point to the new song before
    // the old one is freed.
    e->song = fresh;
    song_free(old_song);
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    last_note = std::string("reloaded ") + stamp + (clamped ? ", place moved" : "");
    status_values.refresh.store(1);
    wakeup_raise();
}

}  // namespace

bool song_follow_open(song_follow& f, const char* program, const char* path, console_editor* editor,
                      wanted_ports* wanted) {
    // The pointer is kept, not the text, so the string must outlive the watch.
    f.program = program;
    f.path = path;
    f.editor = editor;
    f.wanted = wanted;
    const std::string p = path;
    const auto slash = p.rfind('/');
    // "songs/a" gives folder "songs" and name "a"; "a" gives "." and "a"; "/a" gives "/" and "a".
    f.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    f.name = slash == std::string::npos ? p : p.substr(slash + 1);
    f.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (f.fd < 0 || inotify_add_watch(f.fd, f.folder.c_str(),
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
        std::fprintf(stderr, "%s: cannot follow %s: %s\n", program, path, std::strerror(errno));
        song_follow_close(f);
        return false;
    }
    return true;
}

void song_follow_check(song_follow& f) {
    if (f.fd < 0) return;
    bool saved = false, gone = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(f.fd, buffer, sizeof buffer);
        // The descriptor does not block, so an emptied queue gives -1 and ends the loop.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            // Stepping on before the name test lets skipped events advance too; len counts the
            // name with its padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->len == 0 || f.name != ev->name) continue;
            // The last event for the name decides: a delete followed by a rename into place in one
            // batch gives one reload and no deletion message.
            if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) saved = true, gone = false;
            if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) gone = true, saved = false;
        }
    }
    if (saved) reload(f);
    if (gone) std::fprintf(stderr, "%s: %s was deleted: the song playing goes on\n", f.program, f.path.c_str());
}

// Setting fd to -1 makes a second call, or one after a failed open, do nothing.
void song_follow_close(song_follow& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
}

std::string song_follow_note() { return last_note; }
