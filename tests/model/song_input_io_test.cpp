// Song input that is not a regular file, and input shaped to make a reader
// take memory without bound.
//
// Standard input ("-"), a pipe and a FIFO are read as they come, like a
// file; an empty input says so. The hostile shapes (a block holding an
// unknown element of millions of children, a playing sequence of millions
// of positions, an instrument of a million outputs, junk in every list, the
// longest texts libxml2 allows) are generated while ravlo-list reads them
// from a pipe, never stored, and ravlo-list runs with its whole address
// space held to 64 MiB: a reader that kept any of them whole would fail
// there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "model/song_file.h"
#include "tests/model/song_loading.h"
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;

namespace {

// Writes all of `text` to `fd`; false when the reader went away.
bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `piece` `count` times to `fd`, in pieces of about 64 KiB.
bool write_repeated(int fd, const std::string& piece, long long count) {
    const long long per_write = std::max<long long>(1, 65536 / static_cast<long long>(piece.size()));
    std::string many;
    for (long long i = 0; i < per_write; i++) many += piece;
    for (; count >= per_write; count -= per_write)
        if (!write_all(fd, many)) return false;
    for (; count > 0; count--)
        if (!write_all(fd, piece)) return false;
    return true;
}

// A song file: its start, up to where a shape goes, and its end.
const std::string song_start = "<?xml version=\"1.0\"?>\n<song name=\"Shape\" tempo=\"120\" ticksperline=\"6\">";
const std::string song_end =
    "<sections><section number=\"0\">0</section></sections>"
    "<playingsequences><playingsequence number=\"0\"><position number=\"0\">0</position>"
    "</playingsequence></playingsequences></song>\n";

// What a program said and how it ended.
struct outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string errors;
};

// Runs ravlo-list on standard input with its address space held to
// `limit` bytes, while `feed` writes the song into the pipe it reads.
outcome list_from_pipe(rlim_t limit, const std::function<void(int)>& feed) {
    ravlo_test::temp_dir dir;
    const std::string errors = dir.file("errors");
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const std::string program = std::string(RAVLO_BINARY_DIR) + "/tools/ravlo-list";
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || err < 0) _exit(126);
        dup2(null, 1);
        dup2(err, 2);
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[0]);
    // A reader that gives up early must not kill the test with SIGPIPE.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    feed(pipe_fds[1]);
    close(pipe_fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
    outcome o;
    int status = 0;
    if (waitpid(child, &status, 0) == child)
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.errors = ravlo_test::read_file(errors);
    return o;
}

}  // namespace

TEST(SongInput, StandardInputPipesAndFifosAreReadLikeAFile) {
    ravlo_test::temp_dir dir;
    const std::string file = ravlo_test::fixture("songs/every-element.xml");
    const std::string text = ravlo_test::read_file(file);
    song_ptr from_file = song_io_test::load_path(file);
    ASSERT_TRUE(from_file);

    // Each source, given the song by a writer of its own that starts only
    // once the reader waits.
    const auto load_fed = [&](const std::string& path, int write_fd, int close_in_writer) {
        std::thread writer([&] {
            if (close_in_writer >= 0) close(close_in_writer);
            write_all(write_fd, text);
            close(write_fd);
        });
        std::string errors;
        song_ptr s = song_io_test::load_path(path, &errors);
        writer.join();
        EXPECT_EQ(errors, "");
        return s;
    };

    SCOPED_TRACE("a FIFO, which waits for its writer");
    ASSERT_EQ(mkfifo(dir.file("song.fifo").c_str(), 0600), 0);
    {
        std::thread opener([&] {
            const int fd = open(dir.file("song.fifo").c_str(), O_WRONLY);
            write_all(fd, text);
            close(fd);
        });
        std::string errors;
        song_ptr s = song_io_test::load_path(dir.file("song.fifo"), &errors);
        opener.join();
        ASSERT_TRUE(s) << errors;
        EXPECT_EQ(ravlo_test::song_difference(*from_file, *s), "");
    }

    SCOPED_TRACE("a pipe by its /dev/fd name, as <(...) gives it");
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        song_ptr s = load_fed("/dev/fd/" + std::to_string(fds[0]), fds[1], -1);
        close(fds[0]);
        ASSERT_TRUE(s);
        EXPECT_EQ(ravlo_test::song_difference(*from_file, *s), "");
    }

    SCOPED_TRACE("standard input as \"-\"");
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        song_ptr s = load_fed("-", fds[1], -1);
        dup2(saved, 0);
        close(saved);
        ASSERT_TRUE(s);
        EXPECT_EQ(ravlo_test::song_difference(*from_file, *s), "");
    }
}

TEST(SongInput, AnEmptyInputSaysSo) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("empty.xml"), "");
    int error = 0;
    std::string errors = capture_stderr([&] {
        song_ptr s(song_load(dir.file("empty.xml").c_str()));
        error = errno;
        EXPECT_FALSE(s);
    });
    EXPECT_EQ(errors, dir.file("empty.xml") + ": empty file\n");
    EXPECT_EQ(error, ENODATA);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    EXPECT_FALSE(song_io_test::load_path("-", &errors));
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(errors, "standard input: empty file\n");

    ravlo_test::write_file(dir.file("blank.xml"), "\n");
    EXPECT_FALSE(song_io_test::load_path(dir.file("blank.xml"), &errors));
    EXPECT_EQ(errors.rfind(dir.file("blank.xml") + ":1: parser error : ", 0), 0u)
        << "one line break is not empty, but no XML either: " << errors;
}

TEST(SongInput, HostileShapesLoadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
#endif
    constexpr rlim_t limit = rlim_t{64} << 20;
    const struct {
        const char* shape;
        std::function<bool(int)> feed;
        int status;
        std::string errors;  // the whole of standard error, or its start for libxml2's messages
        bool whole;
    } cases[] = {
        {"a block holding an unknown element of 4 million children",
         [](int fd) {
             return write_all(fd, song_start + "<blocks><block number=\"0\"><junk>") &&
                    write_repeated(fd, "<x/>", 4'000'000) &&
                    write_all(fd, "</junk><note line=\"1\" track=\"1\">61</note></block></blocks>" + song_end);
         },
         0, "", true},
        {"a playing sequence of 3 million positions",
         [](int fd) {
             return write_all(fd, song_start + "<blocks><block number=\"0\"/></blocks>"
                                               "<playingsequences><playingsequence number=\"0\">") &&
                    write_repeated(fd, "<position>0</position>", 3'000'000) &&
                    write_all(fd, "</playingsequence></playingsequences>"
                                  "<sections><section number=\"0\">0</section></sections></song>\n");
         },
         0, "", true},
        {"an instrument of a million outputs",
         [](int fd) {
             return write_all(fd, song_start + "<blocks><block number=\"0\"/></blocks>"
                                               "<instruments><instrument number=\"0\" name=\"Wide\">") &&
                    write_repeated(fd, "<output midichannel=\"1\"/>", 1'000'000) &&
                    write_all(fd, "</instrument></instruments>" + song_end);
         },
         0, "XML error: instrument \"Wide\": 999744 outputs past the first 256 skipped\n", true},
        {"junk in every list and at the song's level",
         [](int fd) {
             const std::string junk = "<j a=\"1\"><k>text</k><!-- c --></j>";
             bool ok = write_all(fd, song_start + "<blocks><block number=\"0\"/></blocks>");
             for (const char* list : {"blocks", "sections", "playingsequences", "instruments", "tracks", "messages"}) {
                 ok = ok && write_all(fd, std::string("<") + list + ">");
                 // Inside the first entry of each list, where there is one, then beside it.
                 if (std::string(list) == "instruments")
                     ok = ok && write_all(fd, "<instrument number=\"0\"><output/>") && write_repeated(fd, junk, 300'000) &&
                          write_all(fd, "</instrument>");
                 if (std::string(list) == "messages")
                     ok = ok && write_all(fd, "<message number=\"0\">F0F7") && write_repeated(fd, junk, 300'000) &&
                          write_all(fd, "</message>");
                 ok = ok && write_all(fd, std::string("</") + list + ">");
             }
             return ok && write_repeated(fd, junk, 1'000'000) && write_all(fd, song_end);
         },
         0, "", true},
        {"a message longer than a message may be",
         [](int fd) {
             return write_all(fd, song_start + "<blocks><block number=\"0\"/></blocks><messages>"
                                               "<message number=\"0\" name=\"Dump\">") &&
                    write_repeated(fd, "F0", 4'500'000) && write_all(fd, "</message></messages>" + song_end);
         },
         0, "XML error: message \"Dump\" of 4500000 bytes skipped (a message may hold 4194304 bytes)\n", true},
        {"the longest track name libxml2 takes",
         [](int fd) {
             return write_all(fd, song_start + "<blocks><block number=\"0\"/></blocks><tracks><track number=\"0\">") &&
                    write_repeated(fd, "n", 10'000'000) &&
                    write_all(fd, "</track></tracks>" + song_end);
         },
         0, "XML error: track name of 10000000 bytes cut to 1048576 bytes\n", true},
        {"a text longer than libxml2 takes",
         [](int fd) {
             return write_all(fd, song_start) && write_repeated(fd, "t", 10'000'001) && write_all(fd, song_end);
         },
         1, "ravlo-list: -: not a song file that can be read (standard input:2: xmlSAX2Characters: huge text node)\n",
         true},
        {"elements nested deeper than libxml2 takes",
         [](int fd) { return write_all(fd, song_start) && write_repeated(fd, "<d>", 100'000); },
         1, "ravlo-list: -: not a song file that can be read (standard input:2: Excessive depth in document: 256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const outcome o = list_from_pipe(limit, [&](int fd) { c.feed(fd); });
        EXPECT_EQ(o.status, c.status) << o.errors.substr(0, 2000);
        if (c.whole)
            EXPECT_EQ(o.errors, c.errors);
        else
            EXPECT_EQ(o.errors.rfind(c.errors, 0), 0u) << o.errors.substr(0, 2000);
    }
}
