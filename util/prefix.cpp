// The install prefix locator. Each line of the memory map reads
//   start-end perms offset dev inode   /path/of/file
// and only readable, executable, private, non-writable mappings of a file
// (" r-xp " with a path) can hold the program's code. The path operations
// work on plain C strings, since their results belong to C-style callers.
#include "util/prefix.h"
#include "util/prefix_maps.h"

#include "util/logging.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ravlo {

namespace {

// Prints the locator's assertion message and tells whether it failed.
bool assertion_failed(bool ok, const char* operation, const char* condition) {
    if (!ok) ravlo::log_error("** Prefix locator (%s): assertion %s failed", operation, condition);
    return !ok;
}

#define BR_REQUIRE(cond, text)                                     \
    do {                                                           \
        if (assertion_failed((cond), __func__, text)) return nullptr; \
    } while (0)

// A malloc'd copy of a piece of text.
char* copy_of(std::string_view s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

br_locator fallback_func = nullptr;
void* fallback_data = nullptr;

// The path in one map line, when its mapping is executable and holds the address.
char* match_line(char* line, const void* symbol) {
    if (std::strstr(line, " r-xp ") == nullptr) return nullptr;
    char* path = std::strchr(line, '/');
    if (path == nullptr) return nullptr;
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) != 2) return nullptr;
    const auto address = reinterpret_cast<unsigned long>(symbol);
    if (address < start || address >= end) return nullptr;
    std::string_view p(path);
    if (const auto nl = p.rfind('\n'); nl != std::string_view::npos) p = p.substr(0, nl);
    constexpr std::string_view deleted = " (deleted)";
    if (p.size() > 10 && p.ends_with(deleted)) p.remove_suffix(deleted.size());
    return copy_of(p);
}

pthread_once_t keep_once = PTHREAD_ONCE_INIT;
pthread_key_t keep_key = 0;

// Releases a thread's held string as the thread ends.
void release_kept(void* str) { std::free(str); }

// At process exit: releases the exiting thread's string and the key.
void keep_at_exit() {
    std::free(pthread_getspecific(keep_key));
    pthread_setspecific(keep_key, nullptr);
    pthread_key_delete(keep_key);
    keep_key = 0;
}

// Creates the key once per process, with its exit handler.
void keep_init() {
    if (pthread_key_create(&keep_key, release_kept) == 0) std::atexit(keep_at_exit);
}

}  // namespace

char* br_detail::locate_in(const char* maps, const void* symbol) {
    std::FILE* f = std::fopen(maps, "r");
    if (f == nullptr) return fallback_func != nullptr ? fallback_func(symbol, fallback_data) : nullptr;
    // A line longer than the buffer arrives in pieces, each taken as a line.
    char line[5000];
    char* found = nullptr;
    while (found == nullptr && std::fgets(line, sizeof line, f) != nullptr)
        found = match_line(line, symbol);
    std::fclose(f);
    return found;
}

char* br_locate(const void* symbol) {
    BR_REQUIRE(symbol != nullptr, "symbol != NULL");
    return br_detail::locate_in("/proc/self/maps", symbol);
}

char* br_locate_prefix(const void* symbol) {
    BR_REQUIRE(symbol != nullptr, "symbol != NULL");
    char* path = br_locate(symbol);
    if (path == nullptr) return nullptr;
    char* prefix = br_extract_prefix(path);
    std::free(path);
    return prefix;
}

char* br_prepend_prefix(const void* symbol, const char* path) {
    BR_REQUIRE(symbol != nullptr, "symbol != NULL");
    BR_REQUIRE(path != nullptr, "path != NULL");
    char* prefix = br_locate_prefix(symbol);
    if (prefix == nullptr) return nullptr;
    char* result = std::strcmp(prefix, "/") == 0 ? copy_of(path) : br_strjoin(prefix, path);
    std::free(prefix);
    return result;
}

char* br_extract_prefix(const char* path) {
    BR_REQUIRE(path != nullptr, "path != (char *) NULL");
    const std::string_view p(path);
    if (p.empty()) return copy_of("/");
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return copy_of(p);
    const std::string_view dir = p.substr(0, slash);
    if (dir.empty()) return copy_of("/");
    slash = dir.rfind('/');
    if (slash == std::string_view::npos) return copy_of(dir);
    const std::string_view prefix = dir.substr(0, slash);
    return copy_of(prefix.empty() ? "/" : prefix);
}

char* br_extract_dir(const char* path) {
    BR_REQUIRE(path != nullptr, "path != (char *) NULL");
    const std::string_view p(path);
    auto end = p.rfind('/');
    if (end == std::string_view::npos) return copy_of(".");
    // Back over the run of slashes that ends at the last one, keeping at
    // least the path's first character.
    while (end > 0 && p[end] == '/') end--;
    return copy_of(p.substr(0, end + 1));
}

char* br_strndup(const char* str, std::size_t size) {
    BR_REQUIRE(str != nullptr, "str != (char *) NULL");
    const std::string_view s(str);
    return copy_of(s.substr(0, std::min(size, s.size())));
}

char* br_strjoin(const char* str1, const char* str2) {
    const std::string_view a(str1 != nullptr ? str1 : "");
    const std::string_view b(str2 != nullptr ? str2 : "");
    char* out = static_cast<char*>(std::malloc(a.size() + b.size() + 1));
    std::memcpy(out, a.data(), a.size());
    std::memcpy(out + a.size(), b.data(), b.size());
    out[a.size() + b.size()] = '\0';
    return out;
}

const char* br_thread_keep(char* str) {
    pthread_once(&keep_once, keep_init);
    // Handing over the string already held keeps it rather than freeing it.
    void* held = pthread_getspecific(keep_key);
    if (held != str) std::free(held);
    pthread_setspecific(keep_key, str);
    return str;
}

void br_set_fallback_locator(br_locator func, void* data) {
    fallback_func = func;
    fallback_data = data;
}

}  // namespace ravlo
