// ravlo-render and the synthesiser library: the program does not link it,
// so none of the libraries that come with it are loaded at its start, and a
// MIDI rendering works whatever state the library is in. A WAV file asked
// for where the library cannot be used is one line naming the library and
// its package, exit status 1 and nothing written.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/app/song_text.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

const std::string render = RAVLO_RENDER;

// The file names of the shared objects that `ldd` lists for `path`.
std::set<std::string> shared_objects(const std::string& path) {
    std::set<std::string> names;
    FILE* p = popen(("ldd '" + path + "' 2>/dev/null").c_str(), "r");
    if (p == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        const auto start = l.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        l = l.substr(start, l.find_first_of(" \t\n", start) - start);
        names.insert(l.substr(l.rfind('/') + 1));
    }
    pclose(p);
    return names;
}

// Where the dynamic loader finds the synthesiser library; empty when it does not.
std::string synthesiser_path() {
    void* handle = dlopen(RAVLO_FLUIDSYNTH_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return {};
    link_map* map = nullptr;
    std::string path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    // Kept loaded: what its libraries allocated when they started stays theirs.
    return path;
}

struct result {
    int status = -1;
    std::string err;
};

// Runs ravlo-render with `args`, the loader first searching `library_dir`.
result run_render(const std::vector<std::string>& args, const std::string& library_dir, const std::string& err_file) {
    std::vector<std::string> environment{"LD_LIBRARY_PATH=" + library_dir};
    for (char** e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(render.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    result r;
    if (posix_spawn(&pid, render.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.err = ravlo_test::read_file(err_file);
    return r;
}

// A short song of two notes.
std::string two_notes() {
    app_test::song_text s;
    s.tracks = 1;
    s.block_lengths = {4};
    s.instruments = {{{""}, 0, 0, 0}};
    s.notes = {{0, 0, 0, 61, 1}, {0, 2, 0, 65, 1}};
    return s.xml();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(RenderLibrary, NoneOfTheSynthesisersLibrariesIsLinked) {
    const std::string synth = synthesiser_path();
    ASSERT_FALSE(synth.empty()) << RAVLO_FLUIDSYNTH_SONAME << " is installed with the build's dependencies";
    const auto renders = shared_objects(render);
    ASSERT_FALSE(renders.empty()) << "ldd lists ravlo-render's libraries";
    ASSERT_TRUE(renders.count("libc.so.6"));
    // The engine's own: what ravlo-list needs (the song files), and the
    // sequencer library of the MIDI layer, which the player reaches.
    auto engine = shared_objects(RAVLO_LIST);
    engine.insert("libasound.so.2");
    // What the synthesiser brings that the engine does not need.
    std::set<std::string> synth_only;
    for (const auto& name : shared_objects(synth))
        if (!engine.count(name)) synth_only.insert(name);
    synth_only.insert(RAVLO_FLUIDSYNTH_SONAME);
    ASSERT_GT(synth_only.size(), 1u) << "the synthesiser brings libraries of its own";
    for (const auto& name : synth_only) EXPECT_FALSE(renders.count(name)) << "ravlo-render links " << name;
    // The render needs nothing beyond the engine's libraries.
    for (const auto& name : renders) EXPECT_TRUE(engine.count(name)) << "ravlo-render links " << name;
}

TEST(RenderLibrary, ABrokenLibraryStopsAWavWithOneLineAndNoMidiFile) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), two_notes());
    // A file under the library's name that is no shared object at all.
    const std::string junk_dir = dir.file("junk");
    ASSERT_EQ(mkdir(junk_dir.c_str(), 0755), 0);
    ravlo_test::write_file(junk_dir + "/" RAVLO_FLUIDSYNTH_SONAME, "not a library\n");
    struct bad {
        const char* name;
        std::string library_dir;
        std::string says;
    };
    const bad cases[] = {
        {"not a shared object", junk_dir, "cannot load the synthesiser library"},
        {"a shared object without the functions", RAVLO_EMPTY_SYNTH_DIR, "has no fluid_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.file("out.wav");
        const auto r = run_render({dir.file("song.xml"), wav}, c.library_dir, dir.file("err"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(RAVLO_FLUIDSYNTH_SONAME), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("package"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(wav)) << "nothing written";
        // --format wav under any name asks for the library too.
        const auto named = run_render({"--format", "wav", dir.file("song.xml"), dir.file("out.bin")}, c.library_dir,
                                      dir.file("err"));
        EXPECT_EQ(named.status, 1) << named.err;
        EXPECT_FALSE(exists(dir.file("out.bin")));
        // A MIDI file never touches the library.
        const std::string mid = dir.file("out.mid");
        const auto m = run_render({dir.file("song.xml"), mid}, c.library_dir, dir.file("err"));
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(ravlo_test::read_file(mid).substr(0, 4), "MThd");
        std::remove(mid.c_str());
    }
}

}  // namespace
