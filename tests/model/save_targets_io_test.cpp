// Where a save may go, and what each kind of target is left holding.
//
// Every program and operation that writes a file (song_save,
// message_save_binary, ravlo-convert, ravlo-render) writes through the same
// safe output, so each of them is run against one table of targets on the
// real file system: a new file, an old file with its own permissions, a
// symbolic link into another folder, a FIFO, a device, a full device, the
// file size limit reached part-way, "-", /dev/stdout and a directory. A
// target written as asked holds exactly the bytes a plain new file gets; a
// failed save leaves the old file whole and no temporary file beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "model/song_file.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::read_file;
using ravlo_test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string example_song = std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml";
const std::string old_content = "the old file, which a failed save must leave whole\n";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The names in a folder, sorted, as one string.
std::string listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
}

// The file size limit (in bytes) for as long as it lives; SIGXFSZ is ignored
// meanwhile, so a write past the limit fails instead of killing the test.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// Collects whatever is written into a FIFO, from a thread of its own. The
// FIFO is opened for reading at once, so a writer never waits for a reader
// and a writer that never comes (or replaced the FIFO) cannot hang the test.
class fifo_reader {
public:
    explicit fifo_reader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, 20);
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    bytes_.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                // A writer came and went (Linux reports the hang-up only
                // once a writer has been there), or the test is done.
                if ((n == 0 && (p.revents & POLLHUP)) || done_) break;
            }
        });
    }
    // Everything written, once the writer has finished.
    std::string finish() {
        done_ = true;
        thread_.join();
        return bytes_;
    }
    ~fifo_reader() {
        if (thread_.joinable()) finish();
        close(fd_);
    }
    fifo_reader(const fifo_reader&) = delete;
    fifo_reader& operator=(const fifo_reader&) = delete;

private:
    int fd_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::string bytes_;
};

// One way of writing a file: run it with a target, it tells whether it
// said it succeeded and what it wrote to standard output.
struct saver {
    const char* name;
    std::function<bool(const std::string& out, std::string& standard_output)> save;
};

// Runs one of the tools as `tool ARGS >stdout 2>stderr`; true when it exited 0.
bool run_tool(const char* tool, const std::string& args, std::string& standard_output) {
    ravlo_test::temp_dir io;
    const std::string command = quoted(std::string(RAVLO_BINARY_DIR) + "/tools/" + tool) + " " + args + " >" +
                                quoted(io.file("out")) + " 2>" + quoted(io.file("err"));
    const int raw = std::system(command.c_str());
    standard_output = read_file(io.file("out"));
    const std::string errors = read_file(io.file("err"));
    const bool ok = WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    // A tool that fails says why, in one line; one that succeeds says nothing.
    if (ok)
        EXPECT_EQ(errors, "") << tool;
    else
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << tool << ": " << errors;
    return ok;
}

// A message of `bytes` bytes of noise.
message noise_message(std::size_t bytes) {
    message m;
    std::mt19937 random(11);
    m.data.resize(bytes);
    for (auto& b : m.data) b = static_cast<std::uint8_t>(random());
    return m;
}

const std::vector<saver>& savers() {
    static song_ptr song(song_load(example_song.c_str()));
    static message dump = noise_message(48 * 1024);
    static const std::vector<saver> all = {
        {"song_save",
         [](const std::string& out, std::string& standard_output) {
             bool ok = false;
             standard_output = ravlo_test::capture_stdout([&] { ok = song_save(song.get(), out.c_str()); });
             return ok;
         }},
        {"message_save_binary",
         [](const std::string& out, std::string& standard_output) {
             bool ok = false;
             standard_output = ravlo_test::capture_stdout([&] { ok = message_save_binary(&dump, out.c_str()); });
             return ok;
         }},
        {"ravlo-convert",
         [](const std::string& out, std::string& standard_output) {
             return run_tool("ravlo-convert", quoted(example_song) + " " + quoted(out), standard_output);
         }},
        {"ravlo-render",
         [](const std::string& out, std::string& standard_output) {
             return run_tool("ravlo-render", quoted(example_song) + " " + quoted(out), standard_output);
         }},
    };
    return all;
}

// A character device node of the machine's own kind (1, minor), made
// privately in `folder` when this user may, else the system's node `fallback`:
// so that a fault that replaced the node would not take the system's away.
std::string device(const std::string& folder, const char* name, unsigned minor, const char* fallback) {
    const std::string path = folder + "/" + name;
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        unlink(path.c_str());  // a folder on a file system without devices
    }
    return fallback;
}

bool is_char_device(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// What a save of `expected` bytes to one kind of target is checked for.
struct target_case {
    const char* name;
    // Runs `save` against a target made in `dir`; checks what it left.
    std::function<void(const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected)> run;
};

const target_case target_cases[] = {
    {"a new file",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         std::string standard_output;
         EXPECT_TRUE(s.save(dir.file("new"), standard_output));
         EXPECT_TRUE(read_file(dir.file("new")) == expected);
         EXPECT_EQ(listing(dir.path()), "new ");
     }},
    {"an old file with permissions of its own",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         const std::string path = dir.file("old");
         write_file(path, old_content);
         chmod(path.c_str(), 0604);
         std::string standard_output;
         EXPECT_TRUE(s.save(path, standard_output));
         EXPECT_TRUE(read_file(path) == expected);
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0604u) << "the old file's permissions are kept";
         EXPECT_EQ(listing(dir.path()), "old ") << "no temporary file is left";
     }},
    {"a symbolic link into another folder",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         fs::create_directory(dir.file("links"));
         fs::create_directory(dir.file("songs"));
         write_file(dir.file("songs/target"), old_content);
         fs::create_symlink("../songs/target", dir.file("links/link"));
         std::string standard_output;
         EXPECT_TRUE(s.save(dir.file("links/link"), standard_output));
         EXPECT_TRUE(fs::is_symlink(dir.file("links/link"))) << "the link stays a link";
         EXPECT_EQ(fs::read_symlink(dir.file("links/link")), "../songs/target");
         EXPECT_TRUE(read_file(dir.file("songs/target")) == expected) << "its target is replaced";
         EXPECT_EQ(listing(dir.file("links")), "link ");
         EXPECT_EQ(listing(dir.file("songs")), "target ");
     }},
    {"a dangling symbolic link",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         fs::create_symlink("later", dir.file("link"));
         std::string standard_output;
         EXPECT_TRUE(s.save(dir.file("link"), standard_output));
         EXPECT_TRUE(fs::is_symlink(dir.file("link")));
         EXPECT_TRUE(read_file(dir.file("later")) == expected) << "the file the link names is made";
     }},
    {"a FIFO",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         const std::string path = dir.file("fifo");
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         fifo_reader reader(path);
         std::string standard_output;
         EXPECT_TRUE(s.save(path, standard_output));
         EXPECT_TRUE(reader.finish() == expected) << "the reader gets every byte";
         EXPECT_TRUE(fs::is_fifo(path)) << "the FIFO stays a FIFO";
         EXPECT_EQ(listing(dir.path()), "fifo ");
     }},
    {"a device",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string&) {
         const std::string path = device(dir.path(), "null", 3, "/dev/null");
         std::string standard_output;
         EXPECT_TRUE(s.save(path, standard_output));
         EXPECT_TRUE(is_char_device(path)) << "the device stays a device";
     }},
    {"a full disk (a device that is always full)",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string&) {
         const std::string path = device(dir.path(), "full", 7, "/dev/full");
         std::string standard_output;
         EXPECT_FALSE(s.save(path, standard_output)) << "a failed write is reported";
         EXPECT_TRUE(is_char_device(path)) << "the device stays a device";
     }},
    {"the file size limit reached part-way",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         const std::string path = dir.file("old");
         write_file(path, old_content);
         std::string standard_output;
         bool saved = true;
         {
             file_size_limit limit(expected.size() / 2);
             saved = s.save(path, standard_output);
         }
         EXPECT_FALSE(saved);
         EXPECT_TRUE(read_file(path) == old_content) << "the old file is whole";
         EXPECT_EQ(listing(dir.path()), "old ") << "the part written is removed";
     }},
    {"the file size limit with no old file",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         std::string standard_output;
         bool saved = true;
         {
             file_size_limit limit(expected.size() / 2);
             saved = s.save(dir.file("new"), standard_output);
         }
         EXPECT_FALSE(saved);
         EXPECT_EQ(listing(dir.path()), "") << "no stump of the file is left";
     }},
    {"\"-\"",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string& expected) {
         std::string standard_output;
         EXPECT_TRUE(s.save("-", standard_output));
         EXPECT_TRUE(standard_output == expected) << "standard output gets the file";
         EXPECT_EQ(listing(dir.path()), "") << "no file named - is made";
     }},
    {"/dev/stdout",
     [](const ravlo_test::temp_dir&, const saver& s, const std::string& expected) {
         std::string standard_output;
         EXPECT_TRUE(s.save("/dev/stdout", standard_output));
         EXPECT_TRUE(standard_output == expected) << "standard output gets the file";
         EXPECT_TRUE(is_char_device("/dev/null"));
     }},
    {"a directory",
     [](const ravlo_test::temp_dir& dir, const saver& s, const std::string&) {
         fs::create_directory(dir.file("folder"));
         std::string standard_output;
         EXPECT_FALSE(s.save(dir.file("folder"), standard_output));
         EXPECT_TRUE(fs::is_directory(dir.file("folder")));
         EXPECT_EQ(listing(dir.file("folder")), "");
     }},
};

}  // namespace

TEST(SaveTargets, EveryWriterLeavesEachTargetWholeOrWrittenAsAsked) {
    for (const saver& s : savers()) {
        // The bytes the writer gives a plain new file.
        ravlo_test::temp_dir reference;
        std::string standard_output;
        ASSERT_TRUE(s.save(reference.file("plain"), standard_output)) << s.name;
        const std::string expected = read_file(reference.file("plain"));
        ASSERT_GT(expected.size(), 2048u) << s.name << ": too small to be cut by the file size limit";
        for (const target_case& c : target_cases) {
            SCOPED_TRACE(std::string(s.name) + " to " + c.name);
            ravlo_test::temp_dir dir;
            c.run(dir, s, expected);
        }
    }
}

TEST(SaveTargets, RenderingRefusesToWriteOverItsOwnSong) {
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml");
    write_file(song, read_file(example_song));
    fs::create_symlink("song.xml", dir.file("link.mid"));
    for (const std::string& out : {song, dir.file("link.mid"), dir.path() + "/./song.xml"}) {
        SCOPED_TRACE(out);
        std::string standard_output;
        EXPECT_FALSE(run_tool("ravlo-render", quoted(song) + " " + quoted(out), standard_output));
        EXPECT_TRUE(read_file(song) == read_file(example_song)) << "the song is untouched";
        EXPECT_EQ(listing(dir.path()), "link.mid song.xml ");
    }
}

TEST(SaveTargets, ConvertingASongIntoItselfReplacesItWhole) {
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml");
    write_file(song, read_file(std::string(RAVLO_FIXTURES) + "/songs/older-forms.xml"));
    std::string standard_output;
    EXPECT_TRUE(run_tool("ravlo-convert", quoted(song) + " " + quoted(song), standard_output));
    EXPECT_TRUE(read_file(song) == read_file(std::string(RAVLO_FIXTURES) + "/golden/older-forms-converted.xml"));
    EXPECT_EQ(listing(dir.path()), "song.xml ");
}

TEST(SaveTargets, AProgramKilledPartWayLeavesTheOldFileWhole) {
    // A program that keeps SIGXFSZ's default is killed by the file size
    // limit in the middle of its save, as under `ulimit -f`.
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("song.xml");
    write_file(path, old_content);
    song_ptr song(song_load(example_song.c_str()));
    ASSERT_NE(song, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        song_save(song.get(), path.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not cut short";
    EXPECT_TRUE(read_file(path) == old_content) << "the old file is whole";
}
