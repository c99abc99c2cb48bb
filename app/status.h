// The status line: one line on the terminal showing the playing time and
// where the player is (section, position, block, line), redrawn in place.
//
// Each print starts with the escape sequence ESC [ 80 D, which moves the
// cursor 80 columns to the left, so the new text overwrites the old on the
// same terminal line; no newline is printed until the program ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/editor.h"

struct song;

// The status line for the recorded values of `status`, with the song's counts.
std::string status_line(const song& song, const console_status& status);

// While `running` is non-zero: prints the status line whenever the refresh
// flag is up (then clears it), and sleeps 40 microseconds between looks.
// `between`, when given, is called once a pass (the port watch).
void status_loop(const song& song, const std::atomic<int>& running, const std::function<void()>& between = {});
