// Song files far larger than the memory the program may take: a generated
// song of more than 100 MB loads in a child process whose address space is
// held to 256 MiB, which the file's whole document tree alone would exceed
// many times over. The song that loads is the song that was saved.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/song_file.h"
#include "sample_songs/large_songs.h"
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"

using namespace ravlo;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RAVLO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RAVLO_SANITIZED 1
#endif
#endif

namespace {

constexpr rlim_t address_space_limit = rlim_t{256} << 20;

// The address space this process takes now, in bytes.
std::size_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

}  // namespace

TEST(SongLoad, AFileFarLargerThanTheMemoryAllowedLoads) {
#ifdef RAVLO_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
#endif
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("large.xml");
    song_ptr original = ravlo_samples::playable_song(300);
    ASSERT_TRUE(song_save(original.get(), path.c_str()));
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 100'000'000u);
    const std::size_t in_use = address_space_in_use();
    ASSERT_LT(in_use, address_space_limit / 2) << "the test process alone is too large for the limit to tell";

    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit status: 0 loaded and equal, 2 not loaded, 3 loaded but different.
        const rlimit limit{address_space_limit, address_space_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        song* loaded = song_load(path.c_str());
        if (loaded == nullptr) _exit(2);
        const std::string difference =
            ravlo_test::song_difference(*original, *loaded, ravlo_test::song_match::reloaded);
        if (difference.empty()) _exit(0);
        std::fprintf(stderr, "%s\n", difference.c_str());
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the loading child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not loaded, 3: loaded a different song (a file of " << size / 1000000
                                      << " MB, " << in_use / (1 << 20) << " MiB in use before loading)";
}
