// Writing a message from inside the engine (the handler side is util/log.h).
//
// Each print site of the engine says what it has to say in one call, in the
// printf form, without the newline: log_error("Song not saved: %s", why).
// The text is formatted once and handed to the installed handler. Any
// thread may call these; the handler runs on the calling thread.
#pragma once

#include "util/log.h"

namespace ravlo {

// A message of level error: the operation did not do what it was asked.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message of level warning: the operation went on, repairing or skipping.
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True while the default handler is installed (so that a library with its
// own reports, libxml2, may keep printing them itself).
bool log_handler_is_default();

}  // namespace ravlo
