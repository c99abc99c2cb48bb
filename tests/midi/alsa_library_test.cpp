// libasound opened on the engine's first call, and the engine without it.
//
// This program links the engine and not libasound, as ravlo-render does.
// Each test runs it again as a child (the loader reads LD_LIBRARY_PATH only
// at start, and the library is opened once a process), which opens the
// sequencer through the engine and reports what it saw: the engine's
// messages, what the calls returned, and whether libasound was mapped
// before and after. One child finds the real library; one finds, first on
// its library path, a file named libasound.so.2 that is not a library; one
// a libasound.so.2 that has only snd_strerror.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "midi/midi.h"
#include "util/log.h"

using namespace ravlo;

namespace {

constexpr const char* child_flag = "--alsa-child";

// True when a libasound (any file of that name) is mapped into this process.
bool libasound_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libasound.so") != std::string::npos) return true;
    return false;
}

// The child's side: `missing` says whether the library is expected to be
// unloadable (then the stand-ins are called directly as well: with the
// real library, null handles would be the library's to crash on).
int child(bool missing) {
    static std::vector<std::string> said;
    set_log_handler([](log_level level, const char* text, void*) {
        said.push_back(std::string(level == log_level::error ? "error: " : "warning: ") + text);
    }, nullptr);
    std::printf("mapped before: %s\n", libasound_mapped() ? "yes" : "no");
    errno = 0;
    midi* m = midi_open(nullptr, text("20:0,"), std::nullopt, std::nullopt, std::nullopt);
    const int opened_errno = errno;
    if (m != nullptr) {
        std::printf("midi_open: a handle\n");
        midi_close(m);
    } else {
        std::printf("midi_open: none, errno %d\n", opened_errno);
    }
    if (missing) {
        snd_seq_t* seq = reinterpret_cast<snd_seq_t*>(&said);
        const int seq_opened = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
        std::printf("snd_seq_open: %d, handle %s\n", seq_opened, seq == nullptr ? "null" : "set");
        snd_midi_event_t* coder = reinterpret_cast<snd_midi_event_t*>(&said);
        const int coder_made = snd_midi_event_new(64, &coder);
        std::printf("snd_midi_event_new: %d, coder %s\n", coder_made, coder == nullptr ? "null" : "set");
        std::printf("snd_strerror: %s\n", snd_strerror(-ENOENT));
        std::printf("snd_seq_client_id: %d\n", snd_seq_client_id(seq));
        std::printf("snd_seq_event_output: %d\n", snd_seq_event_output(seq, nullptr));
        std::printf("snd_seq_drain_output: %d\n", snd_seq_drain_output(seq));
        std::printf("snd_seq_poll_descriptors: %d\n", snd_seq_poll_descriptors(seq, nullptr, 0, POLLIN));
        std::printf("snd_midi_event_encode: %ld\n", snd_midi_event_encode(coder, nullptr, 0, nullptr));
        snd_midi_event_free(coder);
        snd_seq_port_info_t* port;
        snd_seq_port_info_alloca(&port);
        snd_seq_port_info_set_port(port, 3);
        std::printf("snd_seq_port_info: sized %zu, port %d, name \"%s\"\n", snd_seq_port_info_sizeof(),
                    snd_seq_port_info_get_port(port), snd_seq_port_info_get_name(port));
        snd_seq_queue_status_t* status;
        snd_seq_queue_status_alloca(&status);
        const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
        std::printf("snd_seq_queue_status_get_real_time: %u.%09u\n", t->tv_sec, t->tv_nsec);
        std::printf("snd_seq_close: %d\n", snd_seq_close(seq));
    }
    std::printf("mapped after: %s\n", libasound_mapped() ? "yes" : "no");
    for (const std::string& line : said) std::printf("log %s\n", line.c_str());
    return 0;
}

// Runs this program as a child with `library_path` as its LD_LIBRARY_PATH
// (none when empty): its standard output, and its exit status in `status`.
std::string run_child(const std::string& library_path, bool missing, int& status) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // libasound's own complaints about a missing sequencer
        if (library_path.empty())
            unsetenv("LD_LIBRARY_PATH");
        else
            setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
        execl("/proc/self/exe", "alsa_library_tests", child_flag, missing ? "missing" : "found",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    waitpid(pid, &status, 0);
    return text;
}

// A fresh folder removed at the end of the test.
struct temporary_folder {
    std::filesystem::path path;
    temporary_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ravlo-alsa.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~temporary_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

TEST(AlsaLibrary, IsMappedOnlyOnceTheEngineCallsIt) {
    int status = -1;
    const std::string report = run_child("", false, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_NE(report.find("mapped before: no\n"), std::string::npos) << report;
    EXPECT_NE(report.find("mapped after: yes\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("ALSA library"), std::string::npos) << report;
}

TEST(AlsaLibrary, ThatCannotBeLoadedIsNamedOnceAndEveryCallFailsSafely) {
    temporary_folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string fake = (folder.path / "libasound.so.2").string();
    {
        std::ofstream f(fake);
        for (int i = 0; i < 20; i++) f << "This is a text file, not a shared library.\n";
    }
    // The loader's own words for this file, as the child's loader will say them.
    ASSERT_EQ(dlopen(fake.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string why = dlerror();
    ASSERT_NE(why.find(fake), std::string::npos) << why;

    int status = -1;
    const std::string report = run_child(folder.path.string(), true, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    const std::string no_such_file = std::strerror(ENOENT);
    const std::string unavailable = std::to_string(-ENOSYS);
    const std::string expected =
        "mapped before: no\n"
        "midi_open: none, errno " + std::to_string(ENOENT) + "\n"
        "snd_seq_open: " + std::to_string(-ENOENT) + ", handle null\n"
        "snd_midi_event_new: " + std::to_string(-ENOMEM) + ", coder null\n"
        "snd_strerror: " + no_such_file + "\n"
        "snd_seq_client_id: " + unavailable + "\n"
        "snd_seq_event_output: " + unavailable + "\n"
        "snd_seq_drain_output: " + unavailable + "\n"
        "snd_seq_poll_descriptors: 0\n"
        "snd_midi_event_encode: " + unavailable + "\n"
        "snd_seq_port_info: sized 0, port -1, name \"\"\n"
        "snd_seq_queue_status_get_real_time: 0.000000000\n"
        "snd_seq_close: " + unavailable + "\n"
        "mapped after: no\n"
        "log error: Cannot load the ALSA library libasound.so.2 (package libasound2), so no MIDI sequencer can be "
        "used: " + why + "\n"
        "log error: Couldn't create client: " + no_such_file + "\n";
    EXPECT_EQ(report, expected);
}

TEST(AlsaLibrary, WithoutSomeFunctionsIsNamedOnceAndTheOthersAreUsed) {
    int status = -1;
    const std::string report = run_child(RAVLO_PARTIAL_ALSA_DIR, false, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    // No snd_seq_open: the client cannot be made, and the library's own
    // snd_strerror says why.
    EXPECT_EQ(report,
              "mapped before: no\n"
              "midi_open: none, errno " + std::to_string(ENOENT) + "\n"
              "mapped after: yes\n"
              "log error: The ALSA library libasound.so.2 has no snd_midi_event_decode, which the MIDI sequencer "
              "needs\n"
              "log error: Couldn't create client: said by the partial library\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], child_flag) == 0) return child(std::strcmp(argv[2], "missing") == 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
