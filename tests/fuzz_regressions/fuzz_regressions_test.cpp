// Replays the fuzz inputs worth keeping through the fuzz targets' bodies.
//
// fuzz/regressions/<target>/ holds, for each fault a fuzzer found, the
// smallest input that showed it; its file name says what the fault was.
// The seeds (fuzz/seeds/, and for the song targets the test fixtures and
// example songs) go through too: the targets' own checks, such as the
// round trip of a saved song, must hold for every real song. A target
// whose check fails aborts, which fails the test with the check's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "targets/targets.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

struct target {
    const char* name;
    int (*body)(const uint8_t*, size_t);
    bool reads_songs;  // fed the fixture and example songs too
};

const target targets[] = {
    {"song_reader", fuzz_song_reader, true},
    {"song_roundtrip", fuzz_song_roundtrip, true},
    {"render_song", fuzz_render_song, true},
    {"song_editing", fuzz_song_editing, false},
    {"connection_lists", fuzz_connection_lists, false},
    {"buffer_output", fuzz_buffer_output, false},
    {"smf_reader", fuzz_smf_reader, false},
};

// Every regular file under `dir` (none when it does not exist), sorted.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One input for one target: a kept regression input or a seed.
struct input {
    const target* t;
    fs::path path;
    std::string kind;  // "regression" or "seed"
};

std::vector<input> all_inputs() {
    const fs::path source = RAVLO_SOURCE_DIR;
    std::vector<input> out;
    for (const target& t : targets) {
        for (const auto& p : files_in(source / "fuzz" / "regressions" / t.name)) out.push_back({&t, p, "regression"});
        for (const auto& p : files_in(source / "fuzz" / "seeds" / (t.reads_songs ? "song" : t.name)))
            out.push_back({&t, p, "seed"});
        if (!t.reads_songs) continue;
        for (const auto& dir : {source / "tests" / "fixtures", source / "examples"}) {
            for (const auto& p : files_in(dir)) {
                if (p.extension() == ".xml") out.push_back({&t, p, "seed"});
            }
        }
    }
    return out;
}

// A test name from the target, the kind and the file name: letters, digits and '_'.
std::string test_name(const input& in, std::size_t index) {
    std::string name = std::string(in.t->name) + "_" + in.kind + "_" + in.path.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_" + std::to_string(index);
}

// How gtest shows an input: the target and the file.
[[maybe_unused]] void PrintTo(const input& in, std::ostream* os) { *os << in.t->name << " " << in.path.string(); }

class FuzzInput : public ::testing::TestWithParam<input> {};

// The target returns normally; its own checks and the sanitizers find the rest.
TEST_P(FuzzInput, RunsClean) {
    const input& in = GetParam();
    const std::string bytes = ravlo_test::read_file(in.path.string());
    ASSERT_TRUE(!bytes.empty() || fs::file_size(in.path) == 0) << "cannot read " << in.path;
    EXPECT_EQ(in.t->body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzInput, ::testing::ValuesIn(all_inputs()),
                         [](const auto& info) { return test_name(info.param, info.index); });

// Every folder of kept inputs belongs to a target that replays it.
TEST(FuzzRegressions, EveryFolderNamesATarget) {
    const fs::path dir = fs::path(RAVLO_SOURCE_DIR) / "fuzz" / "regressions";
    ASSERT_TRUE(fs::is_directory(dir));
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool known = std::any_of(std::begin(targets), std::end(targets),
                                       [&](const target& t) { return name == t.name; });
        EXPECT_TRUE(known) << "fuzz/regressions/" << name << " is replayed by no target";
    }
}

}  // namespace
