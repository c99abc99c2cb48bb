// Where the engine's messages go: one handler that the owner installs.
//
// Every line the engine has to say (a null argument, a refused edit, a song
// file it had to repair or could not read, a sequencer client it could not
// create) is one message: a level and a text without its newline. The
// engine hands each message to the installed handler; until the owner
// installs one, and after it installs none (a null function), the default
// handler `log_to_stderr` writes the text and a newline to standard error.
//
// Levels: `log_level::error` when the operation that wrote the message did
// not do what it was asked (it refused, failed or returned a null result);
// `log_level::warning` when it went on, repairing or skipping something (a
// song file read with a part left out, a sequencer client opened without
// its announce connection).
//
// Threads: a message reaches the handler on the thread that wrote it, at
// once, before the operation returns. That is the caller's thread for the
// editing, file and MIDI operations; for messages written while the song
// plays, the player thread, with the player lock held (so a handler must
// not take the player lock or call an operation that takes it, and should
// return quickly: the next tick waits for it); for MIDI input, the thread
// that reads the input. A message that a handler causes itself (it calls an
// engine operation that writes one) goes to `log_to_stderr`, never back into
// the handler.
#pragma once

#include "util/api.h"

RAVLO_API_BEGIN

namespace ravlo {

// How serious a message is (the values are fixed, for bindings).
enum class log_level : int {
    error = 0,
    warning = 1,
};

// Receives one message: its level, its text (no newline at the end; valid
// only during the call) and the data given to set_log_handler. It must not
// throw: it runs inside engine operations, on the player thread too.
using log_handler = void (*)(log_level level, const char* text, void* data);

// Installs `function`, called with `data` for every message from now on; a
// null function brings back the default handler (and `data` is unused).
// Any thread may call it at any time, also from inside a handler. A message
// being delivered on another thread while it runs may still reach the
// previous handler, so keep the previous handler's data alive until the
// threads that may write (the player thread: stop the player first) have
// stopped, or use data that lives as long as the program.
void set_log_handler(log_handler function, void* data);

// The default handler: writes `text` and a newline to standard error. An
// owner's handler may pass messages on to it.
void log_to_stderr(log_level level, const char* text, void* data);

}  // namespace ravlo

RAVLO_API_END
