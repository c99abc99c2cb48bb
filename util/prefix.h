// The install prefix locator: finds where the program is installed without
// any configuration. Given an address inside the running program or a
// library loaded into it, it reads the process's own memory map, finds the
// executable mapping that holds the address and returns the path of the file
// behind it; the installation prefix is the directory above the one holding
// that file (/usr/local for /usr/local/bin/player).
//
// Every string returned is newly allocated with malloc and owned by the
// caller, who releases it with free; the one exception is the string held by
// br_thread_keep. A null argument where one is needed prints
// "** Prefix locator (NAME): assertion CONDITION failed" as an error message
// (<ravlo/log.h>; standard error by default) and gives null.
#pragma once

#include <cstddef>

#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// A locator consulted when the memory map cannot be read: returns a newly
// allocated path for the address, or null.
using br_locator = char* (*)(const void* symbol, void* data);

// The full path of the file mapped executable at the address, or null.
char* br_locate(const void* symbol);
// The installation prefix of the file holding the address, or null.
char* br_locate_prefix(const void* symbol);
// The installation prefix followed by `path`, or null.
char* br_prepend_prefix(const void* symbol, const char* path);
// The path without its last two components ("/" when nothing is left).
char* br_extract_prefix(const char* path);
// The directory part of a path ("." when it has none).
char* br_extract_dir(const char* path);
// A copy of at most `size` characters of a string.
char* br_strndup(const char* str, std::size_t size);
// A new string: `str1` followed by `str2` (null counts as empty).
char* br_strjoin(const char* str1, const char* str2);
// Holds `str` for the calling thread, releasing the one it held before; the
// string stays valid until the thread's next call, its end or the process exit.
const char* br_thread_keep(char* str);
// Sets the locator br_locate falls back on (null switches it off).
void br_set_fallback_locator(br_locator func, void* data);

}  // namespace ravlo
RAVLO_API_END
