// The install prefix locator against this test program's own memory map, a
// deleted file still mapped, crafted map files, the path operations and the
// per-thread string holder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_files.h"
#include "util/prefix.h"
#include "util/prefix_maps.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
using ravlo_test::temp_dir;
using ravlo_test::write_file;

namespace {

// A string from the locator, released with free.
struct c_string {
    // Takes ownership of `s`, which must come from malloc or be null; free accepts null, so a
    // failed lookup needs no special case.
    explicit c_string(char* s) : p(s) {}
    ~c_string() { std::free(p); }
    // A copy would free the same pointer a second time.
    c_string(const c_string&) = delete;
    c_string& operator=(const c_string&) = delete;
    bool null() const { return p == nullptr; }
    // Building a std::string from a null pointer is undefined, so null becomes a visible text and
    // a comparison fails with a readable message.
    std::string str() const { return p != nullptr ? p : "(null)"; }
    char* p;
};

// Counts its calls and answers with a fixed path.
int fallback_calls = 0;
// Returns a heap copy of the path in `data`, because the result ends up in a c_string, which frees
// it. Handing out `data` itself would free a static array.
char* counting_fallback(const void*, void* data) {
    fallback_calls++;
    return strdup(static_cast<const char*>(data));
}

// The absolute path of this test program, as the kernel knows it.
std::string own_path() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string, which the first test checks for.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Not const, so it lives in a writable mapping and not among the program's code.
int writable_global = 1;

// Switches the fallback off again when a test ends.
struct fallback_guard {
    // The locator's fallback is state shared by the whole process: left set, it would answer in
    // later tests too.
    ~fallback_guard() { br_set_fallback_locator(nullptr, nullptr); }
};

}  // namespace

TEST(BrLocate, FindsThisProgramFromItsOwnCode) {
    const std::string self = own_path();
    ASSERT_FALSE(self.empty());
    ASSERT_EQ(self[0], '/');
    // The address of a function lies in the executable mapping of the file that holds its code,
    // here the test program.
    c_string path(br_locate(reinterpret_cast<const void*>(&own_path)));
    EXPECT_EQ(path.str(), self);
    c_string prefix(br_locate_prefix(reinterpret_cast<const void*>(&own_path)));
    // The prefix is the directory above the one holding the program.
    const std::string expected_prefix = std::filesystem::path(self).parent_path().parent_path().string();
    EXPECT_EQ(prefix.str(), expected_prefix);
    c_string share(br_prepend_prefix(reinterpret_cast<const void*>(&own_path), "/share/ravlo"));
    // When the prefix is the root, the expected path has a single leading slash: "/" and
    // "/share/ravlo" give "/share/ravlo", not "//share/ravlo".
    EXPECT_EQ(share.str(), expected_prefix == "/" ? "/share/ravlo" : expected_prefix + "/share/ravlo");
}

TEST(BrLocate, FindsALibraryFromItsCode) {
    // libxml2's code is mapped from a file of its own; the dynamic linker
    // names that file too.
    const void* code = reinterpret_cast<const void*>(&xmlParseFile);
    Dl_info info{};
    ASSERT_NE(dladdr(code, &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    // The dynamic linker may name the library through a symbolic link, while the memory map names
    // the file itself; realpath resolves the link. With a null second argument it allocates its
    // result, so c_string can free it.
    c_string expected(realpath(info.dli_fname, nullptr));
    ASSERT_FALSE(expected.null());
    c_string path(br_locate(code));
    EXPECT_EQ(path.str(), expected.str());
    // Guards against a locator that names the main program for every address.
    EXPECT_NE(path.str(), own_path());
}

TEST(BrLocate, WritableOrAnonymousMappingsGiveNullWithoutTheFallback) {
    fallback_guard guard;
    static char answer[] = "/fallback/bin/x";
    // A working fallback is installed on purpose. If it were asked, it would give a path instead
    // of null and raise the counter.
    br_set_fallback_locator(counting_fallback, answer);
    fallback_calls = 0;
    // Anonymous code: executable and private, yet no file behind it.
    const long page = sysconf(_SC_PAGESIZE);
    // The page is never run; only its address and its entry in the memory map matter.
    void* code = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(code, MAP_FAILED);
    auto heap = std::make_unique<int>(3);
    int on_stack = 0;
    // One address each from global data, heap, stack and anonymous code. All three lookups must
    // give null for each, since the prefix functions depend on a file being found.
    const void* addresses[] = {&writable_global, heap.get(), &on_stack, code};
    for (const void* a : addresses) {
        c_string path(br_locate(a));
        EXPECT_TRUE(path.null()) << path.str();
        c_string prefix(br_locate_prefix(a));
        EXPECT_TRUE(prefix.null());
        c_string joined(br_prepend_prefix(a, "/x"));
        EXPECT_TRUE(joined.null());
    }
    munmap(code, static_cast<std::size_t>(page));
    EXPECT_EQ(fallback_calls, 0);
}

TEST(BrLocate, AMappedFileRemovedSinceLosesTheDeletedMark) {
    temp_dir dir;
    const std::string file = dir.file("replaced-library.so");
    // 8192 bytes, the same length that is mapped below, so the file backs the whole mapping.
    write_file(file, std::string(8192, '\xc3'));
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, 8192, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    // A mapping keeps its own reference to the file, so the descriptor can go at once, even before
    // the mapping is checked.
    close(fd);
    ASSERT_NE(map, MAP_FAILED) << "an executable mapping of a temporary file";
    // An address 100 bytes into the mapping, so the lookup has to compare against a range and not
    // just its start.
    c_string mapped(br_locate(static_cast<char*>(map) + 100));
    EXPECT_EQ(mapped.str(), file);
    // Removing the name leaves the mapping in place. The second lookup uses the same address, so
    // only the map's text for the path has changed.
    unlink(file.c_str());
    c_string deleted(br_locate(static_cast<char*>(map) + 100));
    EXPECT_EQ(deleted.str(), file) << "the map now marks it \" (deleted)\"";
    munmap(map, 8192);
}

TEST(BrLocate, ReadsMapLinesAsTheyCome) {
    fallback_guard guard;
    temp_dir dir;
    const std::string maps = dir.file("maps");
    const std::string long_path = "/" + std::string(6000, 'p');
    // Each line has the layout of /proc/self/maps: address range, permissions, offset, device,
    // inode and path. The first two share one range, so that address meets two lines and neither
    // is executable.
    write_file(maps,
               "00400000-00500000 r--p 00000000 08:01 1 /usr/bin/data-only\n"
               "00400000-00500000 rw-p 00000000 08:01 1 /usr/bin/writable\n"
               "00500000-00600000 r-xp 00000000 00:00 0 [anon]\n"
               "00600000-00700000 r-xp 00000000 08:01 2 /opt/app/bin/app (deleted)\n"
               "00700000-00800000 r-xp 00000000 08:01 3 /x (deleted)\n"
               "00800000-00900000 r-xp 00000000 08:01 4 /usr/lib/with space.so\n"
               "00900000-00a00000 r-xp 00000000 08:01 5 " + long_path + "\n"
               "00a00000-00b00000 r-xp 00000000 08:01 6 /last/line/no-newline");
    struct row {
        unsigned long address;
        const char* path;  // null: nothing found
    };
    const row rows[] = {
        {0x400000, nullptr},                 // readable only, then writable
        {0x500000, nullptr},                 // no file
        {0x600000, "/opt/app/bin/app"},
        {0x6fffff, "/opt/app/bin/app"},
        {0x700000, "/x"},
        {0x800000, "/usr/lib/with space.so"},
        {0xa00000, "/last/line/no-newline"},
        {0xb00000, nullptr},                 // end is exclusive
    };
    for (const row& r : rows) {
        // locate_in takes the map's file name, so the crafted file can be read in place of the
        // process's own map. The addresses are only compared with the ranges; nothing is mapped
        // there.
        c_string path(br_detail::locate_in(maps.c_str(), reinterpret_cast<const void*>(r.address)));
        if (r.path == nullptr)
            EXPECT_TRUE(path.null()) << std::hex << r.address << ": " << path.str();
        else
            EXPECT_EQ(path.str(), r.path) << std::hex << r.address;
    }
    // A line longer than the buffer is cut into pieces: its path comes out cut short.
    c_string cut(br_detail::locate_in(maps.c_str(), reinterpret_cast<const void*>(0x900000UL)));
    ASSERT_FALSE(cut.null());
    // Comparing with a prefix of the same length checks the content without fixing the buffer's
    // size in the test.
    EXPECT_EQ(cut.str(), long_path.substr(0, cut.str().size()));
    EXPECT_LT(cut.str().size(), long_path.size());

    // Only a map that cannot be opened calls the fallback.
    static char answer[] = "/fallback/bin/x";
    fallback_calls = 0;
    // This name is never created in the fresh folder, so opening it fails.
    const std::string missing = dir.file("no-maps");
    c_string none(br_detail::locate_in(missing.c_str(), &writable_global));
    EXPECT_TRUE(none.null()) << "no fallback set";
    br_set_fallback_locator(counting_fallback, answer);
    c_string fallback(br_detail::locate_in(missing.c_str(), &writable_global));
    EXPECT_EQ(fallback.str(), "/fallback/bin/x");
    EXPECT_EQ(fallback_calls, 1);
    // 0x100 lies below every range in the file. The map opens but nothing matches, which gives
    // null and leaves the count at 1.
    c_string unmatched(br_detail::locate_in(maps.c_str(), reinterpret_cast<const void*>(0x100UL)));
    EXPECT_TRUE(unmatched.null());
    EXPECT_EQ(fallback_calls, 1);
    // A null function switches the fallback off, even though data is still passed.
    br_set_fallback_locator(nullptr, answer);
    c_string off(br_detail::locate_in(missing.c_str(), &writable_global));
    EXPECT_TRUE(off.null());
    EXPECT_EQ(fallback_calls, 1);
}

TEST(BrPaths, ExtractPrefixAndDir) {
    struct row {
        const char* path;
        const char* prefix;
        const char* dir;
    };
    // The directory drops the last component and the prefix drops two: "/usr/local/bin/player"
    // gives "/usr/local/bin" and then "/usr/local". A doubled slash uses up one of the prefix's
    // steps, so "/usr/bin//player" keeps "/usr/bin". Without any slash the directory is "." and
    // the prefix is the name itself; an empty path gives "/" as prefix.
    const row rows[] = {
        {"/usr/local/bin/player", "/usr/local", "/usr/local/bin"},
        {"/usr/bin/player", "/usr", "/usr/bin"},
        {"/usr/bin//player", "/usr/bin", "/usr/bin"},
        {"/bin/player", "/", "/bin"},
        {"/player", "/", "/"},
        {"//player", "/", "/"},
        {"bin/player", "bin", "bin"},
        {"a/bin/player", "a", "a/bin"},
        {"player", "player", "."},
        {"", "/", "."},
    };
    for (const row& r : rows) {
        c_string prefix(br_extract_prefix(r.path));
        c_string dir(br_extract_dir(r.path));
        // The path is quoted in the message so that the empty one can be seen.
        EXPECT_EQ(prefix.str(), r.prefix) << '"' << r.path << '"';
        EXPECT_EQ(dir.str(), r.dir) << '"' << r.path << '"';
    }
}

TEST(BrPaths, CopyAndJoin) {
    struct row {
        const char* str;
        std::size_t max;
        const char* copy;
    };
    // `max` is an upper limit, not a length to fill: 2 cuts "abc" to "ab", 3 and 10 both give all
    // of it, and 0 gives an empty string rather than null.
    const row rows[] = {{"abc", 2, "ab"}, {"abc", 10, "abc"}, {"abc", 3, "abc"}, {"abc", 0, ""}, {"", 5, ""}};
    for (const row& r : rows) {
        c_string copy(br_strndup(r.str, r.max));
        EXPECT_EQ(copy.str(), r.copy) << r.str << ' ' << r.max;
    }
    c_string joined(br_strjoin("/usr", "/share/x"));
    EXPECT_EQ(joined.str(), "/usr/share/x");
    // The strings are joined as they are. A separator has to be part of one of them.
    c_string glued(br_strjoin("/usr", "share"));
    EXPECT_EQ(glued.str(), "/usrshare");
    c_string left(br_strjoin(nullptr, "b"));
    c_string right(br_strjoin("a", nullptr));
    // A null side counts as empty, so two nulls still give an empty string and not null.
    c_string neither(br_strjoin(nullptr, nullptr));
    EXPECT_EQ(left.str(), "b");
    EXPECT_EQ(right.str(), "a");
    EXPECT_EQ(neither.str(), "");
}

TEST(BrAssertions, NullArgumentsAreReportedAndGiveNull) {
    struct row {
        std::function<char*()> call;
        const char* message;
    };
    // Each message names the function that was called, even where it builds on another one. With
    // both arguments null the symbol is reported first; the row after it passes a valid symbol to
    // reach the check of the path.
    const row rows[] = {
        {[] { return br_locate(nullptr); }, "** Prefix locator (br_locate): assertion symbol != NULL failed\n"},
        {[] { return br_locate_prefix(nullptr); }, "** Prefix locator (br_locate_prefix): assertion symbol != NULL failed\n"},
        {[] { return br_prepend_prefix(nullptr, nullptr); }, "** Prefix locator (br_prepend_prefix): assertion symbol != NULL failed\n"},
        {[] { return br_prepend_prefix(&writable_global, nullptr); }, "** Prefix locator (br_prepend_prefix): assertion path != NULL failed\n"},
        {[] { return br_extract_prefix(nullptr); }, "** Prefix locator (br_extract_prefix): assertion path != (char *) NULL failed\n"},
        {[] { return br_extract_dir(nullptr); }, "** Prefix locator (br_extract_dir): assertion path != (char *) NULL failed\n"},
        {[] { return br_strndup(nullptr, 3); }, "** Prefix locator (br_strndup): assertion str != (char *) NULL failed\n"},
    };
    for (const row& r : rows) {
        // A value that is neither null nor ever dereferenced, so the null found afterwards must
        // have come from the call.
        char* result = reinterpret_cast<char*>(1);
        EXPECT_EQ(capture_stderr([&] { result = r.call(); }), r.message);
        EXPECT_EQ(result, nullptr);
    }
}

TEST(BrThreadKeep, HoldsOneStringPerThread) {
    // The first string is released by the second call (the sanitisers would
    // report it otherwise); each thread's last string by the thread's end.
    const char* first = br_thread_keep(strdup("main 1"));
    EXPECT_STREQ(first, "main 1");
    // `first` must not be read from here on, while `mine` stays valid until this thread keeps
    // another string.
    const char* mine = br_thread_keep(strdup("main 2"));
    EXPECT_STREQ(mine, "main 2");
    // Thread b keeps its strings while thread a still holds its own, so a
    // shared holder would release a's string under it.
    std::string seen_a, seen_b;
    // The latches fix the order: a keeps its string, b keeps three of its own, and only then does
    // a read its string again.
    std::latch a_kept(1), b_done(1);
    std::thread a([&] {
        const char* s = br_thread_keep(strdup("thread a"));
        a_kept.count_down();
        b_done.wait();
        // Copied while the thread still runs, because its held string goes away when it ends.
        seen_a = s;
    });
    std::thread b([&] {
        a_kept.wait();
        const char* s = br_thread_keep(strdup("thread b"));
        br_thread_keep(strdup("thread b 2"));
        // `s` is assigned anew because the call before it released "thread b".
        s = br_thread_keep(strdup("thread b 3"));
        seen_b = s;
        b_done.count_down();
    });
    a.join();
    b.join();
    EXPECT_EQ(seen_a, "thread a");
    EXPECT_EQ(seen_b, "thread b 3");
    EXPECT_STREQ(mine, "main 2") << "other threads leave this thread's string alone";
    // Keeping the held string again keeps it valid (the sanitisers would
    // report a use after free or a double free otherwise).
    char* again = strdup("main 3");
    // This releases "main 2", so `mine` is no longer read after it.
    br_thread_keep(again);
    EXPECT_STREQ(br_thread_keep(again), "main 3");
    EXPECT_STREQ(again, "main 3");
    EXPECT_EQ(br_thread_keep(nullptr), nullptr);
}
