// The status line: the playing time and where the player is (section,
// position, block, line), kept up to date by the main thread.
//
// On a terminal, each print starts with the escape sequence ESC [ 80 D,
// which moves the cursor 80 columns to the left, so the new text overwrites
// the old on the same terminal line; no newline is printed until the
// program ends. Where standard output is not a terminal (a pipe, a log
// file), each change is written as a plain line of its own, without the
// escape sequence, so that the output reads well. Either way a status
// whose text is the one last printed is not printed again, and on a
// terminal a line shorter than the last is padded with spaces over the
// old text's end. The text ends with the loop's note (--follow's news,
// then what the keys and control lines changed: "Paused", "Mute 1,3",
// "Solo 2", "Tempo 110%").
//
// The main thread sleeps until there is something to do (app/loop_wait.h):
// the player raised the refresh flag (the hooks wake it through an eventfd),
// a signal came, or input is waiting on a descriptor the loop was given.
// A print is made in buffers kept from one print to the next and leaves in
// one write(2) to standard output.
#pragma once

#include <poll.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/editor.h"

namespace ravlo {
struct song;
}  // namespace ravlo
using namespace ravlo;

// Appends the status text for the recorded values of `status` to `text`.
void status_append(std::string& text, const song& song, const console_status& status);
// The status text for the recorded values of `status`, with the song's counts.
std::string status_text(const song& song, const console_status& status);
// The terminal's status line: the text after ESC [ 80 D.
std::string status_line(const song& song, const console_status& status);

// How the status loop runs.
struct status_loop_options {
    bool plain = false;                // one line per change instead of redrawing in place
    std::vector<pollfd> inputs;        // further descriptors to wait on (events: POLLIN)
    std::function<void()> read_input;  // called when one of them is readable
    std::function<bool()> finished;    // true: end the loop although `running` is still set
    const song* const* current = nullptr;  // the song now played, when it can change (--follow)
    std::function<std::string()> note;     // text after the status, " - " between, when not empty
    // Job control (Ctrl-Z, fg, bg): called at each wake-up with the loop's
    // descriptors (the wake-up's first, then `inputs`), which it may switch
    // off and on again (fd -1); true when it stopped the program and it has
    // been continued. When `stop_wanted` holds, the loop first ends its
    // terminal line, so the shell writes on a clean one; after a stop the
    // status is printed afresh.
    std::function<bool()> stop_wanted;
    std::function<bool(std::vector<pollfd>&)> job_control;
};

// Until `running` is cleared (or `finished` holds): prints the status when
// the refresh flag is up (clearing it), and reads input when it comes. When
// `finished` ends it, a status not yet printed is printed last.
void status_loop(const song& song, const std::atomic<int>& running, const status_loop_options& options);
