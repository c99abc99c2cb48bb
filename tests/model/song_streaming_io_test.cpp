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
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RAVLO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RAVLO_SANITIZED 1
#endif
#endif

namespace {

constexpr rlim_t address_space_limit = rlim_t{256} << 20;

// A song of `blocks` blocks of 32 tracks by 256 lines with one command page:
// every other line of each track holds a note, every fourth one a command;
// four instruments.
song_ptr generated_song(int blocks) {
    song_ptr s(song_new());
    s->blocks.clear();
    s->playseqs[0]->blocknumbers.clear();
    for (int b = 0; b < blocks; b++) {
        block* blk = block_new(32, 256, 1);
        blk->name = "Block " + std::to_string(b);
        for (int t = 0; t < 32; t++)
            for (int l = 0; l < 256; l += 2) {
                block_set_note(blk, l, t, 0, static_cast<std::uint8_t>(1 + (b * 3 + t * 7 + l) % 120),
                               static_cast<std::uint8_t>(1 + (t + b) % 4));
                if (l % 4 == 0)
                    block_set_command_full(blk, l, t, 0, static_cast<std::uint8_t>(1 + (t + l) % 15),
                                           static_cast<std::uint8_t>((b + l) % 128));
            }
        s->blocks.emplace_back(blk);
        s->playseqs[0]->blocknumbers.push_back(b);
    }
    s->tracks.clear();
    for (int t = 0; t < 32; t++) s->tracks.emplace_back(track_new(("Track " + std::to_string(t + 1)).c_str()));
    for (int i = 0; i < 4; i++) {
        s->instruments.emplace_back(instrument_new());
        s->instruments.back()->name = "Instrument " + std::to_string(i + 1);
    }
    return s;
}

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
    song_ptr original = generated_song(300);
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
