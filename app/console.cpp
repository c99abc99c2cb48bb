// The console player from start to end.
//
// Start-up: check the arguments; initialise GLib's threads and GDK's thread
// support; install the signal handlers; allocate the zero-filled editor
// record; load the song; obtain the settings client and register
// "/apps/ravlo"; then, with a song, start playback. While the player thread
// plays, the main thread keeps the status line. Shut-down, once a signal has
// cleared the running flag: close the player and the MIDI layer, free the
// song, release the settings client and the record, and end the status line
// with a newline.
#include "app/console.h"

#include <gconf/gconf-client.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <cstdio>
#include <memory>

#include "app/editor.h"
#include "app/hotplug.h"
#include "app/options.h"
#include "app/playback.h"
#include "app/ports.h"
#include "app/signals.h"
#include "app/status.h"
#include "model/song.h"
#include "model/song_file.h"

namespace {

// GLib's thread system; GLib 2.32 and later always has one, and the call is kept
// for the older libraries that still need it before any thread is made.
void threads_init() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_thread_init(nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_threads_init();
}

// Releases everything the record still owns, then the record, and ends the status line.
int shut_down(std::unique_ptr<console_editor> editor, int status) {
    playback_stop(editor.get());
    if (editor->song != nullptr) song_free(editor->song);
    if (editor->settings != nullptr) g_object_unref(editor->settings);
    editor.reset();
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return status;
}

}  // namespace

int console_main(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "ravlo-player";
    const console_options options = options_parse(argc, argv);
    switch (options.what) {
        case console_options::action::usage_error: return 1;
        case console_options::action::help: options_print_help(program); return 0;
        case console_options::action::version: options_print_version(); return 0;
        case console_options::action::list_ports: return ports_list(program);
        case console_options::action::play: break;
    }
    if (options.song_file == nullptr) {
        std::fprintf(stderr, "%s: Not enough arguments\n", program);
        return 1;
    }

    threads_init();
    signals_install();
    auto editor = std::make_unique<console_editor>();  // all fields null, hooks installed

    editor->song = song_load(options.song_file);
    editor->settings = gconf_client_get_default();
    if (editor->settings != nullptr)
        gconf_client_add_dir(editor->settings, "/apps/ravlo", GCONF_CLIENT_PRELOAD_NONE, nullptr);
    if (editor->song == nullptr) return shut_down(std::move(editor), 0);

    if (const int failed = playback_start(editor.get(), program, options.port); failed != 0)
        return shut_down(std::move(editor), failed);

    port_watch watch{editor.get(), program};
    status_loop(*editor->song, running, [&watch] { port_watch_poll(watch); });
    return shut_down(std::move(editor), 0);
}
