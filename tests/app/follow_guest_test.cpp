// ravlo-player --follow on a real kernel sequencer, heard by a receiving
// client: in the sleeping and the queued mode, a save by rename and a write
// in place each switch the notes to the saved song at the next line, with
// no line lost or doubled and no note left sounding; a shorter song moves
// the place to its nearest line; a broken and a deleted file are one line
// each on standard error while the old song plays on; and many quick saves
// in a row end with the last one playing, the memory not growing with them.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using app_test::player_process;
using ravlo_test::seq_event;

const std::string player = RAVLO_PLAYER;

// One block of `lines` 30 ms lines whose line l plays key `base` + l on `port`.
std::string keys_song(const std::string& port, int base, int lines = 8) {
    app_test::song_text s;
    s.tempo = 250;  // 10 ms ticks
    s.ticksperline = 3;
    s.tracks = 1;
    s.block_lengths = {lines};
    s.instruments = {{{port}, 0, 0, 0}};
    for (int l = 0; l < lines; l++) s.notes.push_back({0, l, 0, base + l + 1, 1});
    return s.xml();
}

// Saves as this project's writer and most editors do: a new file renamed over the old.
void save_by_rename(const std::string& path, const std::string& text) {
    ravlo_test::write_file(path + ".new", text);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

// The keys of the note-ons received.
std::vector<int> keys_of(const std::vector<seq_event>& events) {
    std::vector<int> keys;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) keys.push_back(e.note);
    return keys;
}

// Waits until a note-on of key `from`..`from` + 15 has been received (the
// first song's start includes the settings daemon's, which on an emulated
// guest running a sanitizer build can take seconds).
bool heard(ravlo_test::seq_receiver& rx, int from) {
    return rx.wait_until(
        [from](const std::vector<seq_event>& got) {
            for (int k : keys_of(got))
                if (k >= from && k < from + 16) return true;
            return false;
        },
        10000ms);
}

// The last line of the status lines in `out`.
std::string last_line(std::string out) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.rfind('\n') + 1);
}

// Resident memory of process `pid` in kB.
long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word)
        if (word == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    return -1;
}

class FollowGuest : public ::testing::TestWithParam<const char*> {};

TEST_P(FollowGuest, SavesSwitchTheSongAtTheNextLine) {
    ravlo_test::seq_receiver rx({.name = "follow-test", .queue = true});
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml");
    ravlo_test::write_file(song, keys_song(rx.address(), 20));
    player_process p(session, player, {"--follow", "-m", GetParam(), "-p", rx.address(), song}, true);
    ASSERT_TRUE(heard(rx, 20)) << "the first song never played";

    // A save by rename, then a write in place.
    save_by_rename(song, keys_song(rx.address(), 40));
    ASSERT_TRUE(heard(rx, 40)) << "the renamed save never played";
    EXPECT_TRUE(p.wait_for_output([](const std::string& out) { return out.find(" - reloaded ") != std::string::npos; },
                                  3000))
        << p.out();
    ravlo_test::write_file(song, keys_song(rx.address(), 60));
    ASSERT_TRUE(heard(rx, 60)) << "the save in place never played";
    std::this_thread::sleep_for(100ms);
    {
        // Each switch at a line boundary: no line lost or played twice, no older song after a newer.
        const auto keys = keys_of(rx.events());
        for (std::size_t i = 1; i < keys.size(); i++) {
            EXPECT_GE(keys[i] / 20, keys[i - 1] / 20) << "key " << keys[i] << " after " << keys[i - 1];
            EXPECT_EQ(keys[i] % 20, (keys[i - 1] % 20 + 1) % 8) << "key " << keys[i] << " after " << keys[i - 1];
        }
    }

    // A song of one line: the place moves to it (unless the next line was
    // the first anyway), and the status says whether it moved.
    save_by_rename(song, keys_song(rx.address(), 80, 1));
    ASSERT_TRUE(heard(rx, 80));
    // The first status line of the one-line song carries the reload's note:
    // both come from the thread that reloads.
    EXPECT_TRUE(p.wait_for_output(
        [](const std::string& out) { return last_line(out).find("Line 00/01") != std::string::npos; }, 10000))
        << p.out();
    {
        const auto keys = keys_of(rx.events());
        const auto first = std::find(keys.begin(), keys.end(), 80);
        ASSERT_TRUE(first != keys.begin() && first != keys.end());
        const bool moved = (*(first - 1) % 20 + 1) % 8 != 0;
        const std::string last = last_line(p.out());
        EXPECT_NE(last.find(" - reloaded "), std::string::npos) << last;
        EXPECT_EQ(last.find(", place moved") != std::string::npos, moved) << last;
    }

    // A broken save and a deleted file: one line each, the song plays on.
    // The file is deleted once the broken one was read, as a user would
    // delete it some time later.
    const auto err_lines = [&](long lines) {
        return p.wait_for_err(
            [lines](const std::string& err) { return std::count(err.begin(), err.end(), '\n') >= lines; }, 10000);
    };
    save_by_rename(song, "<song><blocks><block");
    EXPECT_TRUE(err_lines(1)) << "the broken save was not refused";
    ASSERT_EQ(unlink(song.c_str()), 0);
    EXPECT_TRUE(err_lines(2)) << "the deletion was not said";
    rx.clear();
    EXPECT_TRUE(heard(rx, 80)) << "playing stopped after a broken or deleted file";

    // 200 reloads, one a line apart: the memory does not grow with them.
    long after_10 = 0;
    for (int i = 0; i < 200; i++) {
        save_by_rename(song, keys_song(rx.address(), i % 2 ? 20 : 40));
        std::this_thread::sleep_for(35ms);
        if (i == 9) after_10 = rss_kb(p.pid());
    }
    const long after_200 = rss_kb(p.pid());
    ASSERT_GT(after_10, 0);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LE(after_200, after_10 + 256) << "kB resident after 10 and 200 reloads";
#else
    // AddressSanitizer holds freed memory back in its quarantine, so the
    // resident size grows with every free there; its leak check at exit
    // stands in for this comparison.
    (void)after_200;
#endif
    // Quick saves in a row, faster than lines: the last one wins. Only the
    // last holds keys from 100 up, so once one of them is heard, the last
    // save was read; whatever plays from then on, for a whole pass of its
    // lines, is the last save.
    rx.clear();
    for (int i = 0; i < 20; i++) save_by_rename(song, keys_song(rx.address(), i == 19 ? 100 : 60 + 20 * (i % 2)));
    ASSERT_TRUE(heard(rx, 100)) << "the last save is not what plays";
    const auto from_last = [](const std::vector<int>& keys) {
        return std::vector<int>(std::find_if(keys.begin(), keys.end(), [](int k) { return k >= 100; }), keys.end());
    };
    EXPECT_TRUE(rx.wait_until([&](const auto& got) { return from_last(keys_of(got)).size() >= 9; }, 10000ms))
        << "playing stopped after the last save";
    for (int k : from_last(keys_of(rx.events()))) EXPECT_GE(k, 100) << "an earlier save plays after the last";

    p.signal(SIGINT);
    const auto r = p.finish(30000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find("was deleted"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(TimedModes, FollowGuest, ::testing::Values("sleep", "queue"));

}  // namespace
