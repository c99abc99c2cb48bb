// ravlo-player and ravlo-render run as processes, on a machine without a
// sequencer: the command line, a file that is not a song, a missing
// sequencer, and the render tool's files and failures. Every ravlo-player
// run has its own D-Bus session and settings store, so the settings client
// really reaches a GConf daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
#include "tests/support/test_files.h"

namespace {

using app_test::run_program;

const std::string player = RAVLO_PLAYER;
const std::string render = RAVLO_RENDER;

bool host_has_sequencer() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

// A playable song: one block of 16 lines with a note on line 0.
app_test::song_text small_song() {
    app_test::song_text s;
    s.instruments.push_back({{"14:0"}});
    s.notes.push_back({0, 0, 0, 60, 1});
    return s;
}

TEST(PlayerProcess, NoArgumentIsAnErrorWithStatusOne) {
    const auto r = run_program(player, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, player + ": Not enough arguments\n");
    EXPECT_EQ(r.out, "");
}

// The argument lists that make each program load `path` as its song.
struct loading_program {
    std::string path;
    std::string name;  // how its lines start
    bool imports_midi;  // a Standard MIDI File is imported, not refused as no song
    std::vector<std::string> (*args)(const std::string& song, const std::string& dir);
};

const loading_program loading_programs[] = {
    {player, player, false, [](const std::string& song, const std::string&) { return std::vector<std::string>{song, "ignored"}; }},
    {render, render, false, [](const std::string& song, const std::string& dir) { return std::vector<std::string>{song, dir + "/out.mid"}; }},
    {RAVLO_LIST, "ravlo-list", false, [](const std::string& song, const std::string&) { return std::vector<std::string>{song}; }},
    {RAVLO_CONVERT, "ravlo-convert", true, [](const std::string& song, const std::string& dir) { return std::vector<std::string>{song, dir + "/out.xml"}; }},
};

TEST(ProgramsProcess, ASongThatCannotBeLoadedIsOneLineAndStatusOneInEveryProgram) {
    ravlo_test::temp_dir dir;
    ::mkdir(dir.file("folder").c_str(), 0700);
    ::mkdir(dir.file("out").c_str(), 0755);
    const struct {
        const char* name;
        const char* content;  // null: not written
        const char* reason;
    } cases[] = {
        {"missing.xml", nullptr, "No such file or directory"},
        {"folder", nullptr, "Is a directory"},
        {"empty.xml", "", "the file is empty"},
        {"unreadable.xml", "<?xml version=\"1.0\"?>\n<song/>\n", "Permission denied"},
        {"not-xml.xml", "this is not XML at all\n", "not an XML file (line 1: "},
        {"cut.xml", "<?xml version=\"1.0\"?>\n<song name=\"x\"", "not an XML file (line 2: "},
        {"other-root.xml", "<?xml version=\"1.0\"?>\n<playlist/>\n",
         "not a song file (its root element is \"playlist\", not \"song\")"},
        {"late-error.xml", "<?xml version=\"1.0\"?>\n<song>\n<blocks>\n</song>\n", "(line 4: "},
        {"song.mid", "MThd\0\0\0\6\0\0\0\1\0\x18MTrk", "a Standard MIDI File, not a song file"},
    };
    // Root reads every file: the unreadable one is then read as an unprivileged user.
    const bool root = ::geteuid() == 0;
    if (root) ::chmod(dir.path().c_str(), 0755);
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.content) ravlo_test::write_file(path, std::string(c.content, c.name == std::string("song.mid") ? 18 : std::strlen(c.content)));
        const bool unreadable = c.name == std::string("unreadable.xml");
        if (unreadable) ::chmod(path.c_str(), 0);
        for (const auto& program : loading_programs) {
            const std::string what = program.path + " " + c.name;
            std::vector<std::string> args = program.args(path, dir.file("out"));
            std::string runs = program.path;
            if (unreadable && root) {
                args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program.path});
                runs = "/usr/bin/setpriv";
            }
            app_test::player_process process(runs, args);
            const auto r = process.finish();
            EXPECT_EQ(r.status, 1) << what << r.err;
            EXPECT_EQ(r.out, "") << what;
            // One line: the program, the file and the reason; nothing of libxml2's own.
            // ravlo-convert imports a MIDI file: this one is cut short, which its import says.
            const bool imported = program.imports_midi && c.name == std::string("song.mid");
            EXPECT_EQ(r.err.rfind(program.name + ": ", 0), 0u) << what << r.err;
            if (!imported) {
                EXPECT_EQ(r.err.rfind(program.name + ": " + path + ": ", 0), 0u) << what << r.err;
                EXPECT_NE(r.err.find(c.reason), std::string::npos) << what << r.err;
            }
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << r.err;
            // The song is loaded first: settings are not asked for a song that does not load.
            EXPECT_EQ(r.session.find("org.gnome.GConf"), std::string::npos) << what << r.session;
            EXPECT_EQ(process.processes_left(), std::vector<pid_t>{}) << what;
        }
        // Nothing is written for a song that did not load.
        EXPECT_NE(::access((dir.file("out") + "/out.mid").c_str(), F_OK), 0) << c.name;
        EXPECT_NE(::access((dir.file("out") + "/out.xml").c_str(), F_OK), 0) << c.name;
    }
}

TEST(PlayerProcess, WithoutADesktopSessionOneLineSaysTheSettingsAreUnavailable) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), small_song().xml());
    ::mkdir(dir.file("home").c_str(), 0700);
    // No session bus at all, as on a console login or over ssh.
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // --mode none and --once: with a sequencer the song plays once and the program ends.
    const pid_t pid = app_test::start_in_environment(
        {player, "--mode", "none", "--once", "--port", "14:0", dir.file("song.xml")},
        app_test::session_environment(dir.file("home"), ""), -1, out, err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ::close(out);
    ::close(err);
    const std::string said = ravlo_test::read_file(dir.file("err"));
    const std::string first = said.substr(0, said.find('\n') + 1);
    EXPECT_EQ(first.rfind(player + ": settings unavailable: ", 0), 0u) << said;
    EXPECT_NE(first.find("; using the defaults\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("GConf"), std::string::npos) << said;
    EXPECT_EQ(said.find("settings unavailable", said.find("settings unavailable") + 1), std::string::npos) << said;
    if (host_has_sequencer()) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_EQ(said, first);
    } else {
        EXPECT_NE(said.find("no ALSA sequencer"), std::string::npos) << said;
    }
}

TEST(PlayerProcess, WithoutASequencerItSaysSoAndExitsOne) {
    if (host_has_sequencer()) GTEST_SKIP() << "this machine has a sequencer";
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), small_song().xml());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir.file("song.xml")},
          std::vector<std::string>{"--port", "14:0", dir.file("song.xml")}}) {
        const auto r = run_program(player, args,
                                   {.ints = {{"/apps/ravlo/scheduling_mode", 2}},
                                    .strings = {{"/apps/ravlo/midi_interfaces/out", "14:0,"}}});
        // The MIDI layer's message, ended on its line, then what it means for this run.
        EXPECT_NE(r.err.find("Couldn't create client: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n" + player + ": no ALSA sequencer to play on; nothing was played\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.status, 1) << r.err;  // under the sanitizers, also: nothing leaked
        EXPECT_EQ(r.out, "\n");
    }
    const auto ports = run_program(player, {"--list-ports"});
    EXPECT_EQ(ports.status, 1);
    EXPECT_NE(ports.err.find("no ALSA sequencer"), std::string::npos) << ports.err;
}

// A --control path that is no named pipe is refused before anything else
// is opened: one line, status 1, the file left alone.
TEST(PlayerProcess, AControlPathThatIsNoPipeIsRefused) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), small_song().xml());
    ravlo_test::write_file(dir.file("plain"), "pause\n");
    const auto r = run_program(player, {"--control", dir.file("plain"), dir.file("song.xml")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, player + ": the control pipe '" + dir.file("plain") + "' is not a named pipe\n");
    EXPECT_EQ(ravlo_test::read_file(dir.file("plain")), "pause\n");
}

TEST(Programs, ShareOneCommandLine) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), small_song().xml());
    const std::string song = dir.file("song.xml");
    const std::string list = RAVLO_LIST;
    const std::string convert = RAVLO_CONVERT;
    const struct {
        std::string program;
        std::vector<std::string> args;
        int status;
        const char* out_starts;  // null: no output
        const char* err_has;     // null: nothing on standard error; else the one line holds it
    } cases[] = {
        {player, {"--help"}, 0, "Usage: ", nullptr},
        {player, {"-h", "song.xml"}, 0, "Usage: ", nullptr},
        {player, {"--version"}, 0, "ravlo-player (Ravlo) ", nullptr},
        {player, {"--bogus", "song.xml"}, 1, nullptr, "unrecognized option '--bogus'"},
        {player, {"--mode", "fast", "song.xml"}, 1, nullptr, "invalid mode 'fast'"},
        {player, {"--start", "x", "song.xml"}, 1, nullptr, "invalid start 'x'"},
        {player, {"--start", "2", song}, 1, nullptr, "cannot start at 2:1: the song has 1 section"},
        {player, {"--start", "1:2", song}, 1, nullptr, "cannot start at 1:2: section 1 has 1 position"},
        {player, {"--port", "14:0"}, 1, nullptr, ": Not enough arguments\n"},
        {player, {"--port"}, 1, nullptr, "option '--port' needs a value"},
        {render, {"--help"}, 0, "Usage: ", nullptr},
        {render, {"--version"}, 0, "ravlo-render (Ravlo) ", nullptr},
        {render, {"--bogus", song, "x.mid"}, 1, nullptr, "unrecognized option '--bogus'"},
        {render, {song}, 1, nullptr, ": Not enough arguments\n"},
        {render, {"--format", "ogg", song, "x.wav"}, 1, nullptr, ": unknown format 'ogg' (mid or wav)\n"},
        {render, {song, "x.wav", "-f"}, 1, nullptr, ": option '-f' needs a value\n"},
        {render, {"--max-ticks=0", song, "x.mid"}, 1, nullptr, ": invalid tick limit '0'\n"},
        {list, {"--help"}, 0, "Usage: ravlo-list ", nullptr},
        {list, {"--version"}, 0, "ravlo-list (Ravlo) ", nullptr},
        {list, {"-V"}, 0, "ravlo-list (Ravlo) ", nullptr},
        {list, {"--bogus"}, 1, nullptr, "ravlo-list: unrecognized option '--bogus' (try 'ravlo-list --help')\n"},
        {list, {song, "--version"}, 0, "ravlo-list (Ravlo) ", nullptr},
        {list, {}, 1, nullptr, "ravlo-list: Not enough arguments\n"},
        {convert, {"--help"}, 0, "Usage: ravlo-convert ", nullptr},
        {convert, {"--version"}, 0, "ravlo-convert (Ravlo) ", nullptr},
        {convert, {"--bogus", song, "-"}, 1, nullptr, "ravlo-convert: unrecognized option '--bogus'"},
        {convert, {song, "-", "more"}, 1, nullptr, "ravlo-convert: too many arguments, from 'more' on"},
        {convert, {song}, 1, nullptr, "ravlo-convert: Not enough arguments\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_program(c.program, c.args);
        const std::string what = c.program + " " + ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        if (c.out_starts)
            EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << what << r.out;
        else
            EXPECT_EQ(r.out, "") << what;
        if (c.err_has) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << what << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << r.err;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
    }
}

// The bytes of a Standard MIDI File.
std::vector<unsigned char> bytes_of(const std::string& path) {
    const std::string s = ravlo_test::read_file(path);
    return {s.begin(), s.end()};
}

TEST(RenderProcess, WritesAFormatZeroFileWithTempoNotesAndEndOfTrack) {
    ravlo_test::temp_dir dir;
    app_test::song_text s;
    s.tempo = 120;
    s.ticksperline = 6;
    s.block_lengths = {4};
    s.instruments.push_back({{""}, 2, 0, 0});  // channel 2, hold 0: the note sounds until stopped
    s.notes.push_back({0, 0, 0, 60, 1});
    s.commands.push_back({0, 2, 1, 15, 100});  // tempo 100 on line 2
    ravlo_test::write_file(dir.file("song.xml"), s.xml());
    const auto r = run_program(render, {dir.file("song.xml"), dir.file("out.mid")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto f = bytes_of(dir.file("out.mid"));
    ASSERT_GE(f.size(), 22u + 4u);
    const std::vector<unsigned char> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 24,
                                               'M', 'T', 'r', 'k'};
    EXPECT_EQ(std::vector<unsigned char>(f.begin(), f.begin() + 18), header);
    const std::size_t length = (f[18] << 24) | (f[19] << 16) | (f[20] << 8) | f[21];
    EXPECT_EQ(length, f.size() - 22);
    const std::vector<unsigned char> track(f.begin() + 22, f.end());
    // Opening tempo 120, the note-on at tick 0, tempo 100 at line 2 (tick 12), the
    // final note-off after the last line (tick 24), the end of the track.
    const std::vector<unsigned char> tempo120 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    EXPECT_EQ(std::vector<unsigned char>(track.begin(), track.begin() + 7), tempo120);
    auto find = [&](std::vector<unsigned char> event) {
        return std::search(track.begin(), track.end(), event.begin(), event.end()) != track.end();
    };
    EXPECT_TRUE(find({0x00, 0x92, 59, 100}));  // note byte 60 is MIDI key 59
    EXPECT_TRUE(find({0x0C, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0}));  // 600000 us at tick 12
    EXPECT_TRUE(find({0x82, 59, 127}));  // the note-off of the end of the rendering
    const std::vector<unsigned char> end = {0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(track.end() - 4, track.end()), end);
}

// One event of a rendering as the song gives it: at `tick`, a "tempo"
// (microseconds per quarter note), a note "on" or "off" (channel, key,
// velocity) or a "sysex" (the bytes between F0 and F7).
struct song_event {
    int tick;
    std::string kind;
    std::vector<int> values;
};

// `values` joined by `separator`.
std::string joined(const std::vector<int>& values, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); i++) out += (i ? separator : "") + std::to_string(values[i]);
    return out;
}

// The event as midicsv writes it on a line of track 1.
std::string midicsv_line(const song_event& e) {
    std::string line = "1, " + std::to_string(e.tick) + ", ";
    if (e.kind == "tempo") return line + "Tempo, " + joined(e.values, ", ");
    if (e.kind == "on") return line + "Note_on_c, " + joined(e.values, ", ");
    if (e.kind == "off") return line + "Note_off_c, " + joined(e.values, ", ");
    std::vector<int> data = e.values;
    data.push_back(0xF7);  // midicsv counts and shows the closing F7
    return line + "System_exclusive, " + std::to_string(data.size()) + ", " + joined(data, ", ");
}

// Runs `command` through the shell; its exit status, with its standard output and error.
int run_shell(const std::string& command, const ravlo_test::temp_dir& dir, std::string& out, std::string& err) {
    const std::string redirected =
        command + " > '" + dir.file("reader.out") + "' 2> '" + dir.file("reader.err") + "'";
    const int status = std::system(redirected.c_str());
    out = ravlo_test::read_file(dir.file("reader.out"));
    err = ravlo_test::read_file(dir.file("reader.err"));
    return status;
}

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RenderProcess, FilesAreReadByIndependentReadersWithTheSongsEvents) {
    ravlo_test::temp_dir dir;
    app_test::song_text s;
    s.tempo = 120;
    s.ticksperline = 6;
    s.tracks = 2;
    s.block_lengths = {8};
    s.instruments.push_back({{""}, 2, 0, 0});  // channel 2, hold 0: notes sound until the end
    s.notes = {{0, 0, 0, 61, 1}, {0, 4, 1, 65, 1}};
    s.commands = {{0, 2, 1, 15, 100},  // tempo 100, on every tick of line 2
                  {0, 6, 0, 8, 0}};    // message 0 again on line 6
    s.autosend_messages = {"F0431000F7"};
    ravlo_test::write_file(dir.file("song.xml"), s.xml());
    const std::string mid = dir.file("song.mid");
    const auto r = run_program(render, {dir.file("song.xml"), mid});
    ASSERT_EQ(r.status, 0) << r.err;

    // 24 ticks a beat, 6 a line; note byte 61 is key 60; the final note-offs come after line 7.
    std::vector<song_event> expected = {
        {0, "sysex", {0x43, 0x10, 0x00}}, {0, "tempo", {500000}}, {0, "on", {2, 60, 100}}};
    // The tempo command acts on every tick of line 2; the file says it once.
    expected.push_back({12, "tempo", {600000}});
    expected.insert(expected.end(), {{24, "on", {2, 64, 100}},
                                     {36, "sysex", {0x43, 0x10, 0x00}},
                                     {48, "off", {2, 60, 127}},
                                     {48, "off", {2, 64, 127}}});

    // midicsv: the whole file, header and track end included.
    std::string out, err;
    ASSERT_EQ(run_shell("midicsv '" + mid + "'", dir, out, err), 0) << "midicsv (Debian package midicsv): " << err;
    EXPECT_EQ(err, "");
    std::vector<std::string> want = {"0, 0, Header, 0, 1, 24", "1, 0, Start_track"};
    for (const auto& e : expected) want.push_back(midicsv_line(e));
    want.insert(want.end(), {"1, 48, End_track", "0, 0, End_of_file"});
    EXPECT_EQ(lines_of(out), want);

    // mido: format, division and tracks, then every message at its absolute tick.
    const std::string script =
        "import sys, mido\n"
        "f = mido.MidiFile(sys.argv[1])\n"
        "print('file', f.type, f.ticks_per_beat, len(f.tracks))\n"
        "tick = 0\n"
        "for m in f.tracks[0]:\n"
        "    tick += m.time\n"
        "    if m.type == 'set_tempo': print(tick, 'tempo', m.tempo)\n"
        "    elif m.type in ('note_on', 'note_off'): print(tick, m.type[5:], m.channel, m.note, m.velocity)\n"
        "    elif m.type == 'sysex': print(tick, 'sysex', *m.data)\n"
        "    elif m.type == 'end_of_track': print(tick, 'end')\n"
        "    else: print(tick, 'other', m)\n";
    ravlo_test::write_file(dir.file("read.py"), script);
    ASSERT_EQ(run_shell("/usr/bin/python3 '" + dir.file("read.py") + "' '" + mid + "'", dir, out, err), 0)
        << "python3-mido (Debian package python3-mido): " << err;
    EXPECT_EQ(err, "");
    want = {"file 0 24 1"};
    for (const auto& e : expected) want.push_back(std::to_string(e.tick) + " " + e.kind + " " + joined(e.values, " "));
    want.push_back("48 end");
    EXPECT_EQ(lines_of(out), want);
}

TEST(RenderProcess, ASongThatNeverEndsIsBoundedAndNothingIsWritten) {
    ravlo_test::temp_dir dir;
    app_test::song_text s;
    s.block_lengths = {4, 4};
    s.playseqs = {{0, 1}};
    s.instruments.push_back({{""}});
    s.notes.push_back({1, 0, 0, 64, 1});
    s.commands.push_back({1, 3, 0, 3, 0});  // the last line of position 1 goes back to position 0
    ravlo_test::write_file(dir.file("loop.xml"), s.xml());
    const auto r = run_program(render, {"--max-ticks=20000", dir.file("loop.xml"), dir.file("out.mid")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not end within 20000 ticks"), std::string::npos) << r.err;
    EXPECT_FALSE(ravlo_test::read_file(dir.file("out.mid")).size() > 0);
    EXPECT_FALSE(access(dir.file("out.mid").c_str(), F_OK) == 0);
    EXPECT_FALSE(access(dir.file("out.mid.partial").c_str(), F_OK) == 0);
}

// A song whose rendering is some 160 KB: four tracks of notes on every line
// of twenty 64-line blocks, each note with a controller slide.
app_test::song_text long_song() {
    app_test::song_text s;
    s.block_lengths.assign(20, 64);
    s.playseqs = {{}};
    for (int b = 0; b < 20; b++) s.playseqs[0].push_back(b);
    s.instruments.push_back({{""}});
    for (int b = 0; b < 20; b++)
        for (int line = 0; line < 64; line++)
            for (int t = 0; t < 4; t++) {
                s.notes.push_back({b, line, t, 40 + (b + line + t) % 40, 1});
                s.commands.push_back({b, line, t, 128 + 7, 128 + (line * 2) % 128});
            }
    return s;
}

TEST(RenderProcess, ALongRenderingStreamsIntoTheFileAsStandardOutputGetsItWhole) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), long_song().xml());
    ravlo_test::write_file(dir.file("old.mid"), "the old file");
    const auto to_file = run_program(render, {dir.file("song.xml"), dir.file("old.mid")});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    const auto to_stdout = run_program(render, {dir.file("song.xml"), "-"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    const auto file = bytes_of(dir.file("old.mid"));
    ASSERT_GT(file.size(), 150000u);
    EXPECT_TRUE(file == std::vector<unsigned char>(to_stdout.out.begin(), to_stdout.out.end()));
    // The track's length, written last into the head, is what follows it.
    const std::uint32_t length = (file[18] << 24) | (file[19] << 16) | (file[20] << 8) | file[21];
    EXPECT_EQ(length, file.size() - 22);
    EXPECT_EQ(std::vector<unsigned char>(file.end() - 4, file.end()), (std::vector<unsigned char>{0, 0xFF, 0x2F, 0}));

    // A write refused half-way (the file size limit, 64 KB) leaves the old file as it was.
    ravlo_test::write_file(dir.file("old.mid"), "the old file");
    const auto limited = run_program("/bin/sh", {"-c", "ulimit -f 128; exec '" + render + "' '" + dir.file("song.xml") +
                                                           "' '" + dir.file("old.mid") + "'"});
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("cannot write"), std::string::npos) << limited.err;
    EXPECT_EQ(std::count(limited.err.begin(), limited.err.end(), '\n'), 1) << limited.err;
    EXPECT_EQ(ravlo_test::read_file(dir.file("old.mid")), "the old file");
    // Nor is the temporary file left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "song.xml" || entry.path().filename() == "old.mid") << entry.path();
}

TEST(RenderProcess, Failures) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), small_song().xml());
    ravlo_test::write_file(dir.file("bad.xml"), "<notasong/>");
    const struct {
        std::vector<std::string> args;
        const char* err_has;
    } cases[] = {
        {{dir.file("song.xml")}, "Not enough arguments"},
        {{dir.file("bad.xml"), dir.file("a.mid")}, "bad.xml: not a song file (its root element is \"notasong\""},
        // A SoundFont shapes only the sound: with a MIDI file it is refused, not ignored.
        {{"--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", dir.file("song.xml"), dir.file("a.mid")},
         "--soundfont has no effect on a MIDI file"},
        {{"--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-f", "mid", dir.file("song.xml"), dir.file("a.wav")},
         "--soundfont has no effect on a MIDI file"},
        {{"--tail", "1", dir.file("song.xml"), dir.file("a.mid")}, "--tail has no effect on a MIDI file"},
        {{"--tail", "-1", dir.file("song.xml"), dir.file("a.wav")}, "invalid tail '-1' (seconds from 0 to 60)"},
        {{"--tail=soon", dir.file("song.xml"), dir.file("a.wav")}, "invalid tail 'soon'"},
        {{"--tail", "61", dir.file("song.xml"), dir.file("a.wav")}, "invalid tail '61'"},
        {{dir.file("song.xml"), dir.file("no/such/folder/a.mid")}, "cannot write"},
        {{"--max-ticks=lots", dir.file("song.xml"), dir.file("a.mid")}, "invalid tick limit"},
    };
    for (const auto& c : cases) {
        const auto r = run_program(render, c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_NE(access(dir.file("a.mid").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("a.wav").c_str(), F_OK), 0);
}

TEST(InstallTree, ProgramsAndManPagesGoUnderThePrefix) {
    ravlo_test::temp_dir prefix;
    const std::string command = std::string("'") + RAVLO_CMAKE + "' --install '" + RAVLO_BINARY_DIR +
                                "' --prefix '" + prefix.path() + "' > '" + prefix.file("log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ravlo_test::read_file(prefix.file("log"));
    for (const char* program : {"ravlo-player", "ravlo-render"}) {
        EXPECT_EQ(access((prefix.path() + "/bin/" + program).c_str(), X_OK), 0) << program;
        EXPECT_EQ(access((prefix.path() + "/share/man/man1/" + program + ".1").c_str(), R_OK), 0) << program;
    }
    for (const char* page : {"ravlo-list.1", "ravlo-convert.1"})
        EXPECT_EQ(access((prefix.path() + "/share/man/man1/" + page).c_str(), R_OK), 0) << page;
    const auto installed = run_program(prefix.path() + "/bin/ravlo-player", {"--version"});
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.out.rfind("ravlo-player (Ravlo) ", 0), 0u) << installed.out;
}

}  // namespace
