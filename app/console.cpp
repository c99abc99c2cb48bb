// The console player from start to end.
//
// Start-up: install the signal handlers (first of all, so that a signal at
// any later moment ends the program in order); read the command line;
// initialise GLib's threads and GDK's thread support; allocate the
// zero-filled editor record; load the song (one line and status 1 when it
// cannot be loaded); obtain the settings client and read the settings; then
// open the control pipe (--control); then start playback. While the player
// thread plays, the main thread keeps the status line, reads the
// sequencer's input, and takes steering keys (when standard input is a
// terminal, in cbreak mode until the loop ends, left for a Ctrl-Z with the
// player paused and taken up again at fg) and control lines. Shut-down, once a signal has
// cleared the running flag (or, with --once, the player has ended by
// itself, or at the end that --end or --loop set): close the player and the MIDI layer, free the song, release the
// settings client and the record, and end the status line with a newline.
#include "app/console.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <gconf/gconf-client.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/editor.h"
#include "app/follow.h"
#include "app/gone_ports.h"
#include "app/hotplug.h"
#include "app/job_control.h"
#include "app/control_pipe.h"
#include "app/options.h"
#include "app/playback.h"
#include "app/ports.h"
#include "app/settings.h"
#include "app/signals.h"
#include "cli/song_loading.h"
#include "cli/steering_options.h"
#include "app/status.h"
#include "app/steer_player.h"
#include "app/steering.h"
#include "app/sync.h"
#include "app/terminal.h"
#include "app/wakeup.h"
#include "app/wanted_ports.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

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

// The descriptors on which the sequencer's input arrives.
std::vector<pollfd> input_descriptors(midi* midi) {
    std::vector<pollfd> fds;
    if (midi == nullptr || midi->seq == nullptr) return fds;
    const int count = snd_seq_poll_descriptors_count(midi->seq, POLLIN);
    if (count <= 0) return fds;
    fds.resize(static_cast<std::size_t>(count));
    fds.resize(static_cast<std::size_t>(snd_seq_poll_descriptors(midi->seq, fds.data(), count, POLLIN)));
    return fds;
}

// Takes the keys typed so far, if any, without waiting.
void read_keys(key_reader& keys, console_editor* editor, const char* program) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0 || (in.revents & POLLIN) == 0) return;
    char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) return;
    for (const auto& command : keys.feed(std::string_view(bytes, static_cast<std::size_t>(got))))
        steer_apply(editor, command, program);
}

// Takes the control lines that came; an unknown one is one line on standard error.
void read_control(control_pipe& control, console_editor* editor, const char* program) {
    for (const std::string& line : control.read_lines()) {
        if (const auto command = steer_parse_line(line))
            steer_apply(editor, *command, program);
        else if (!options_trimmed(line).empty())
            std::fprintf(stderr, "%s: unknown control line '%s'\n", program, line.c_str());
    }
}

}  // namespace

int console_main(int argc, char** argv) {
    wakeup_open();
    signals_install();
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "ravlo-player";
    const console_options options = options_parse(argc, argv);
    switch (options.what) {
        case console_options::action::exit: return options.exit_status;
        case console_options::action::list_ports: return ports_list(program);
        case console_options::action::play: break;
    }

    threads_init();
    auto editor = std::make_unique<console_editor>();  // all fields null, hooks installed
    editor->song = song_loading_load(program, options.song_file);
    if (editor->song == nullptr) return 1;
    if (options.start) {
        if (const std::string problem = playback_start_problem(*editor->song, *options.start); !problem.empty()) {
            std::fprintf(stderr, "%s: cannot start at %d:%d: %s\n", program, options.start->section + 1,
                         options.start->position + 1, problem.c_str());
            song_free(editor->song);
            return 1;
        }
    }
    const start_place start = options.start.value_or(start_place{});
    if (!cli::steering_fits_song(options.steering, *editor->song, program, start.section, start.position)) {
        song_free(editor->song);
        return 1;
    }
    control_pipe control;
    if (options.control && !control.open(program, *options.control)) {
        song_free(editor->song);
        return 1;
    }
    if (running.load() == 0) return shut_down(std::move(editor), 0);
    const console_settings settings = settings_read(editor->settings, program);
    if (running.load() == 0) return shut_down(std::move(editor), 0);

    wanted_ports wanted;
    if (const int failed = playback_start(editor.get(), program, settings, options, wanted); failed != 0)
        return shut_down(std::move(editor), failed);

    // Input (transport, port announcements) is taken when it arrives.
    gone_ports gone;
    gone_ports_note_connected(gone, editor->midi);
    port_watch watch{editor.get(), program, &wanted, &gone};
    status_loop_options loop;
    loop.plain = isatty(STDOUT_FILENO) == 0;
    loop.inputs = input_descriptors(editor->midi);
    loop.read_input = [&watch] { port_watch_check(watch); };
    song_follow follow;
    follow.overrides = options.steering;
    if (options.follow && song_follow_open(follow, program, options.song_file, editor.get(), &wanted)) {
        loop.inputs.push_back({follow.fd, POLLIN, 0});
        loop.read_input = [&watch, &follow] {
            port_watch_check(watch);
            song_follow_check(follow);
        };
        loop.current = &editor->song;
        loop.note = song_follow_note;
    }
    if (options.ends_by_itself()) loop.finished = [] { return sync_player_ended(); };

    // Steering: keys on the terminal, lines on the control pipe; the status
    // line shows what they changed after the --follow note. The keys' entry
    // among the loop's descriptors is off (-1) while the terminal is not in
    // cbreak mode under us (the background of a shell, or stopped).
    auto keys_mode = std::make_unique<terminal_keys>();
    key_reader keys;
    const bool terminal_in = isatty(STDIN_FILENO) != 0;
    std::size_t keys_entry = 0;  // in the loop's descriptors, after the wake-up's
    if (terminal_in) {
        loop.inputs.push_back({keys_mode->active() ? STDIN_FILENO : -1, POLLIN, 0});
        keys_entry = loop.inputs.size();
    }
    if (control.fd() >= 0) loop.inputs.push_back({control.fd(), POLLIN, 0});
    // What the steering shows changes only with what the main thread itself
    // reads (keys, control lines, the sequencer's transport): it is worked
    // out again after input, not for every status print, which would take
    // the player lock while the player thread holds it for its tick.
    std::string steering = steer_status(editor->player);
    const std::function<void()> read_ports = loop.read_input;
    const bool steered = terminal_in || control.fd() >= 0;
    loop.read_input = [&, read_ports, steered] {
        read_ports();
        if (steered) {
            if (keys_mode->active()) read_keys(keys, editor.get(), program);
            read_control(control, editor.get(), program);
        }
        steering = steer_status(editor->player);
    };
    // Ctrl-Z: the terminal as it was and no note sounding while stopped;
    // fg: the keys again (in the foreground) and the song goes on.
    if (terminal_in) {
        job_control_install(keys_mode->active());
        loop.stop_wanted = [] { return job_control_stop_wanted() != 0; };
        loop.job_control = [&, keys_entry](std::vector<pollfd>& fds) {
            const int signal = job_control_stop_wanted();
            if (signal != 0) {
                keys_mode->leave();
                player* p = editor->player;
                const player_place at = p != nullptr ? player_where(p) : player_place{};
                const bool was_playing = at.playing && !at.paused;
                if (was_playing) sync_pause_player(editor.get(), true);
                job_control_stop(signal);
                if (was_playing && running.load() != 0) sync_pause_player(editor.get(), false);
            }
            if ((job_control_take_continue() || signal != 0) && running.load() != 0) {
                keys_mode->enter();
                fds[keys_entry].fd = keys_mode->active() ? STDIN_FILENO : -1;
                job_control_install(keys_mode->active());
            }
            return signal != 0;
        };
    }
    const std::function<std::string()> follow_note = loop.note;
    loop.note = [&steering, follow_note] {
        const std::string first = follow_note ? follow_note() : std::string();
        return first.empty() || steering.empty() ? first + steering : first + " - " + steering;
    };
    status_loop(*editor->song, running, loop);
    if (terminal_in) job_control_remove();
    keys_mode.reset();  // the terminal as it was, before the player's shut-down
    song_follow_close(follow);
    return shut_down(std::move(editor), 0);
}
