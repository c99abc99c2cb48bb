// The C interface's player on a real sequencer: what it plays reaches a
// receiving client as the engine's rendering of the same song, the position
// callback follows every line, and the transport calls work from any thread,
// the callback's own included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "capi/ravlo_c.h"
#include "tests/capi/position_reports.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using note_on = std::tuple<int, int, int>;  // channel, key, velocity

// Plays a shortened example song through the C player and compares the note-ons a sequencer client
// receives with those decoded from the library's own MIDI rendering. short_song makes the handle,
// rendered_note_ons walks the rendered bytes, and received_note_ons reduces the client's events to
// the same tuples, so the two lists compare without times. A receiver is opened before the player
// because its address is the port the player is opened on, and an opened player is closed before
// its song is freed. Further tests move the transport about and check where it says it is.
const std::string example_song = RAVLO_SOURCE_DIR "/examples/example-song.xml";

// The example song cut to its first section (two positions of 32 lines) at a fast tempo.
ravlo_song* short_song(int tempo) {
    ravlo_song* s = nullptr;
    EXPECT_EQ(ravlo_song_load(example_song.c_str(), &s), RAVLO_OK) << ravlo_last_error();
    // Section 2 goes before section 1: with 1 gone first, the old 2 would become 1 and index 2
    // would be out of range.
    EXPECT_EQ(ravlo_song_delete_section(s, 2), RAVLO_OK);
    EXPECT_EQ(ravlo_song_delete_section(s, 1), RAVLO_OK);
    EXPECT_EQ(ravlo_song_set_tempo(s, tempo), RAVLO_OK);
    return s;
}

// A variable-length quantity of track data at `i`, moving `i` past it.
std::uint32_t varlen(const std::string& d, std::size_t& i) {
    // Each byte adds seven bits, high ones first, until a byte with its top bit clear: 81 48 gives
    // 1, then 1 * 128 + 72 = 200. Data that ends early gives what was read so far.
    std::uint32_t v = 0;
    while (i < d.size()) {
        const auto b = static_cast<std::uint8_t>(d[i++]);
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) break;
    }
    return v;
}

// The note-ons of a rendered format 0 file (the player writes every status byte).
std::vector<note_on> rendered_note_ons(ravlo_song* s) {
    size_t size = 0;
    EXPECT_EQ(ravlo_song_render_mid_buffer(s, nullptr, 0, &size), RAVLO_OK);
    std::string file(size, '\0');
    EXPECT_EQ(ravlo_song_render_mid_buffer(s, file.data(), size, &size), RAVLO_OK);
    std::vector<note_on> notes;
    // 14 bytes of header chunk (4 of name, 4 of length, 6 of data) and 8 of the track chunk's name
    // and length.
    std::size_t i = 22;  // past the header chunk and the track chunk's header
    while (i < file.size()) {
        varlen(file, i);
        const auto status = static_cast<std::uint8_t>(file[i++]);
        if (status == 0xFF) {
            i++;
            // The right side is evaluated first: varlen moves i past the length bytes, then the
            // length it returns is added. With i at 10 and a length byte of 3, i becomes 11 and
            // then 14.
            i += varlen(file, i);
        } else if (status == 0xF0 || status == 0xF7) {
            i += varlen(file, i);
        } else if (status == 0xF8) {
        } else {
            const int kind = status & 0xF0;
            // Program change (C0) and channel pressure (D0) carry one data byte, the other channel
            // messages two. A wrong count here would make the next data byte read as a delta time.
            const int data = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            // A note-on with velocity 0 is a note-off in MIDI and is left out, as
            // received_note_ons leaves it out.
            if (kind == 0x90 && static_cast<std::uint8_t>(file[i + 1]) != 0)
                notes.emplace_back(status & 0x0F, static_cast<std::uint8_t>(file[i]), static_cast<std::uint8_t>(file[i + 1]));
            i += static_cast<std::size_t>(data);
        }
    }
    return notes;
}

std::vector<note_on> received_note_ons(const std::vector<ravlo_test::seq_event>& events) {
    std::vector<note_on> notes;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) notes.emplace_back(e.channel, e.note, e.velocity);
    return notes;
}

using capi_test::reports;

// The two lists must agree in order as well as in content, and the callback's reports must cover
// the song.
TEST(CApiPlayer, PlaysOnceToAReceiverAsTheRenderingDoes) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = short_song(600);
    const std::vector<note_on> want = rendered_note_ons(s);
    ASSERT_GT(want.size(), 20u);

    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    EXPECT_EQ(ravlo_song_free(s), RAVLO_ERROR_STATE);  // not while a player is open on it
    ravlo_player* second = nullptr;
    EXPECT_EQ(ravlo_player_open(s, rx.address().c_str(), &second), RAVLO_ERROR_STATE);
    reports r;
    ASSERT_EQ(ravlo_player_set_position_callback(p, reports::take, &r), RAVLO_OK);
    // With once set the player ends with the song, so the wait below can come back with ended 1
    // inside its 30 seconds.
    ASSERT_EQ(ravlo_player_set_once(p, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_player_start(p), RAVLO_OK);
    int ended = 0;
    ASSERT_EQ(ravlo_player_wait(p, 30000, &ended), RAVLO_OK);
    ASSERT_EQ(ended, 1);
    const auto events = rx.settle(300ms);
    EXPECT_EQ(received_note_ons(events), want);
    EXPECT_EQ(ravlo_test::notes_left_sounding(events), "");

    // The callback writes to r, which lives on this stack, so the player has to be closed before r
    // is read or goes away.
    ASSERT_EQ(ravlo_player_close(p), RAVLO_OK);  // delivers nothing after it returns
    const auto seen = r.copy();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().playing, 0);
    // A set, since a line may be reported more than once. The loop stops one short because the
    // last report is the stop, with playing 0. Two positions of 32 lines make 64 pairs.
    std::set<std::pair<int, int>> lines;
    for (std::size_t i = 0; i + 1 < seen.size(); i++) {
        EXPECT_EQ(seen[i].playing, 1);
        lines.emplace(seen[i].position, seen[i].line);
    }
    EXPECT_EQ(lines.size(), 64u) << "every line of both positions reported";
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

// Every place the player goes to, asked from the owner's thread, is where it then plays.
TEST(CApiPlayer, JumpPlayFromStopAndWhere) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = short_song(60);  // a line lasts 250 ms
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    ravlo_position where{};
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 0);

    ASSERT_EQ(ravlo_player_play_from(p, 0, 1, 8), RAVLO_OK);
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 1);
    EXPECT_EQ(where.position, 1);
    EXPECT_EQ(where.block, 1);  // the first playseq's second position plays block 1
    EXPECT_GE(where.line, 8);
    EXPECT_LE(where.line, 10);

    ASSERT_EQ(ravlo_player_jump(p, 0, 0, 20), RAVLO_OK);
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.position, 0);
    EXPECT_EQ(where.block, 0);
    EXPECT_GE(where.line, 20);
    EXPECT_LE(where.line, 22);
    EXPECT_EQ(ravlo_player_jump(p, 0, 2, 0), RAVLO_ERROR_ARGUMENT);
    EXPECT_NE(std::string(ravlo_last_error()).find("position 2"), std::string::npos);
    EXPECT_EQ(ravlo_player_jump(p, 0, 0, 32), RAVLO_ERROR_ARGUMENT);

    ASSERT_EQ(ravlo_player_set_tempo(p, 600), RAVLO_OK);
    int tempo = 0;
    ASSERT_EQ(ravlo_song_get_tempo(s, &tempo), RAVLO_OK);
    EXPECT_EQ(tempo, 600);
    // Every track muted: nothing more starts.
    for (int t = 0; t < 4; t++) ASSERT_EQ(ravlo_player_set_mute(p, t, 1), RAVLO_OK);
    // Notes sent before the mutes took hold may still be arriving; they are let in first and then
    // cleared, so that what comes in the next 600 ms started after muting.
    rx.settle(100ms);
    rx.clear();
    std::this_thread::sleep_for(600ms);  // about 24 lines at tempo 600
    EXPECT_TRUE(received_note_ons(rx.events()).empty());
    for (int t = 0; t < 4; t++) ASSERT_EQ(ravlo_player_set_mute(p, t, 0), RAVLO_OK);
    ASSERT_TRUE(rx.wait_until([](const auto& e) { return !received_note_ons(e).empty(); }, 3000ms));

    ASSERT_EQ(ravlo_player_stop(p), RAVLO_OK);
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 0);
    int ended = 0;
    ASSERT_EQ(ravlo_player_wait(p, 0, &ended), RAVLO_OK);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

// Two threads start and stop at random while a third edits, and the
// callback itself stops the player now and then: no hang, and closing
// ends it all.
TEST(CApiPlayer, TransportFromSeveralThreads) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = short_song(900);
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    std::atomic<int> calls{0};
    // The callback is a plain function pointer, so its lambda cannot capture; the player and the
    // counter reach it through the data pointer. ctx must outlive the player.
    struct context {
        ravlo_player* player;
        std::atomic<int>* calls;
    } ctx{p, &calls};
    ASSERT_EQ(ravlo_player_set_position_callback(
                  p,
                  [](const ravlo_position* where, void* data) {
                      auto* c = static_cast<context*>(data);
                      // The count goes up on each report, and a count divisible by 50 stops the
                      // player. The playing test keeps the report of a stop from asking for
                      // another stop.
                      if (++*c->calls % 50 == 0 && where->playing) {
                          EXPECT_EQ(ravlo_player_stop(c->player), RAVLO_OK);
                      }
                  },
                  &ctx),
              RAVLO_OK);
    const auto until = std::chrono::steady_clock::now() + 3s;
    auto keys = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (std::chrono::steady_clock::now() < until) {
            switch (random() % 4) {
                case 0: EXPECT_EQ(ravlo_player_start(p), RAVLO_OK); break;
                case 1: EXPECT_EQ(ravlo_player_stop(p), RAVLO_OK); break;
                case 2: EXPECT_EQ(ravlo_player_play_from(p, 0, 1, static_cast<int>(random() % 16)), RAVLO_OK); break;
                default: EXPECT_EQ(ravlo_player_jump(p, 0, 0, static_cast<int>(random() % 32)), RAVLO_OK); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        }
    };
    std::thread a(keys, 1), b(keys, 2);
    std::thread editor([&] {  // block 1 keeps at least 16 lines
        std::mt19937 random(3);
        while (std::chrono::steady_clock::now() < until) {
            EXPECT_EQ(ravlo_block_set_note(s, 0, static_cast<int>(random() % 32), 1, 40 + static_cast<int>(random() % 20), 1),
                      RAVLO_OK);
            EXPECT_EQ(ravlo_player_set_solo(p, static_cast<int>(random() % 4), static_cast<int>(random() % 2)), RAVLO_OK);
            EXPECT_EQ(ravlo_block_set_size(s, 1, 4, 16 + static_cast<int>(random() % 32), 2), RAVLO_OK);
        }
    });
    a.join();
    b.join();
    editor.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

// The Python package plays the same song to the receiver, in a Python of its own.
TEST(CApiPlayer, PythonPlaysToAReceiver) {
#ifndef RAVLO_PYTHON3
    GTEST_SKIP() << "no Python in a sanitizer build: the sanitized library needs its runtimes loaded first";
#else
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = short_song(600);
    const std::vector<note_on> want = rendered_note_ons(s);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
    const std::string command = "PYTHONPATH=" RAVLO_SOURCE_DIR "/python RAVLO_LIBRARY=" RAVLO_SHARED_LIBRARY
                                " PYTHONDONTWRITEBYTECODE=1 " RAVLO_PYTHON3 " " RAVLO_SOURCE_DIR
                                "/tests/python/play_to_port.py " + example_song + " " + rx.address() + " 600";
    std::FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string printed;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) printed.append(chunk, n);
    ASSERT_EQ(pclose(out), 0) << printed;
    const auto events = rx.settle(300ms);
    EXPECT_EQ(received_note_ons(events), want);
    EXPECT_EQ(ravlo_test::notes_left_sounding(events), "");
    std::set<std::string> lines;
    std::size_t start = 0;
    // Splits the output at newlines; a last piece without one is dropped. The set folds repeated
    // reports, leaving 64 lines and the word ended.
    for (std::size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
        lines.insert(printed.substr(start, end - start));
    EXPECT_EQ(lines.count("ended"), 1u);
    EXPECT_EQ(lines.size(), 65u) << "each of the 64 lines reported once or more, then the end:\n" << printed;
#endif
}

// An output that names a port that is there plays there; the rest go to the port the player was given.
TEST(CApiPlayer, OutputsNamingAPortPlayThere) {
    ravlo_test::seq_receiver given, named(ravlo_test::seq_receiver::options{"ravlo-test named port"});
    ASSERT_TRUE(given.ok()) << given.error();
    ASSERT_TRUE(named.ok()) << named.error();
    ravlo_song* s = short_song(600);
    ASSERT_EQ(ravlo_instrument_set_output_port(s, 2, 0, named.address().c_str()), RAVLO_OK);  // the drums
    std::vector<note_on> want = rendered_note_ons(s);
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, given.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    ASSERT_EQ(ravlo_player_set_once(p, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_player_start(p), RAVLO_OK);
    int ended = 0;
    ASSERT_EQ(ravlo_player_wait(p, 30000, &ended), RAVLO_OK);
    ASSERT_EQ(ended, 1);
    auto at_given = received_note_ons(given.settle(300ms));
    const auto at_named = received_note_ons(named.settle(300ms));
    ASSERT_FALSE(at_named.empty());
    for (const auto& n : at_named) EXPECT_EQ(std::get<0>(n), 9) << "only the drums' channel";
    for (const auto& n : at_given) EXPECT_NE(std::get<0>(n), 9);
    // Nothing orders the events of one receiver against those of the other, so the joined list and
    // the rendering are both sorted; a missing or doubled note still shows.
    at_given.insert(at_given.end(), at_named.begin(), at_named.end());
    std::sort(at_given.begin(), at_given.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(at_given, want);
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

// The name is matched against the ports at hand, and a failed open must leave p null and the song
// without a player, which the successful free at the end shows.
TEST(CApiPlayer, PortThatFitsNothingIsRefused) {
    ravlo_song* s = short_song(120);
    ravlo_player* p = nullptr;
    EXPECT_EQ(ravlo_player_open(s, "No Such Synthesiser", &p), RAVLO_ERROR_MIDI);
    EXPECT_NE(std::string(ravlo_last_error()).find("no output port is named 'No Such Synthesiser'"), std::string::npos)
        << ravlo_last_error();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);  // no player stayed open on it
}

}  // namespace
