// The C interface's changing calls made from other threads while a player
// plays the song on a real sequencer: each takes the player's lock as the
// engine's own callers do, so the ThreadSanitizer run of this test finds no
// race between them and the player's thread, and the song plays on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capi/ravlo_c.h"
#include "tests/support/seq_receiver.h"

namespace {

using namespace std::chrono_literals;

// Loops over a table of labelled changing calls from one thread while a second thread reads the
// song and the player's place and the player itself plays on, for two seconds. The calls act on
// one song handle and one player. The table is built so that its calls stay valid whatever order
// they come in: blocks 0 to 3 and sections 0 to 2 are never deleted, block 0 keeps its size, and
// block 3 has 8 lines or more. A refused call is therefore a failure and not chance.
const std::string example_song = RAVLO_SOURCE_DIR "/examples/example-song.xml";

TEST(CApiStress, ChangingCallsFromOtherThreadsWhileAPlayerPlays) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = nullptr;
    ASSERT_EQ(ravlo_song_load(example_song.c_str(), &s), RAVLO_OK) << ravlo_last_error();
    ASSERT_EQ(ravlo_song_set_tempo(s, 900), RAVLO_OK);
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    ASSERT_EQ(ravlo_player_start(p), RAVLO_OK);

    std::mt19937 random(7);
    // Advances one generator without a lock, so once the threads run the changer alone calls it,
    // and the reader has a generator of its own. The fixed seed repeats the sequence of picks.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    struct change {
        const char* what;
        std::function<int()> call;
    };
    // Block 0 keeps its 32 lines and 2 pages; block 3 changes shape.
    const std::vector<change> changes = {
        {"player tempo", [&] { return ravlo_player_set_tempo(p, 300 + pick(900)); }},
        {"song tempo", [&] { return ravlo_song_set_tempo(s, 300 + pick(900)); }},
        {"ticks per line", [&] { return ravlo_song_set_ticks_per_line(s, 2 + pick(5)); }},
        {"player mute", [&] { return ravlo_player_set_mute(p, pick(4), pick(2)); }},
        {"player solo", [&] { return ravlo_player_set_solo(p, pick(4), pick(2)); }},
        {"track mute", [&] { return ravlo_track_set_mute(s, pick(4), pick(2)); }},
        {"track volume", [&] { return ravlo_track_set_volume(s, pick(4), pick(128)); }},
        {"master volume", [&] { return ravlo_song_set_master_volume(s, pick(128)); }},
        {"send sync", [&] { return ravlo_song_set_send_sync(s, pick(2)); }},
        {"note", [&] { return ravlo_block_set_note(s, 0, pick(32), pick(4), 30 + pick(40), 1 + pick(2)); }},
        {"tempo command", [&] { return ravlo_block_set_command(s, 0, pick(32), pick(4), pick(2), 15, 200 + pick(50)); }},
        {"controller command", [&] { return ravlo_block_set_command(s, 0, pick(32), pick(4), pick(2), 135, pick(256)); }},
        {"clear", [&] { return ravlo_block_clear(s, 0, pick(32), 0, pick(32), 3); }},
        {"block shape", [&] { return ravlo_block_set_size(s, 3, 2 + pick(6), 8 + pick(40), 1 + pick(3)); }},
        {"transpose", [&] { return ravlo_block_transpose(s, 0, 0, pick(3) - 1, 0, 0, 31, 3); }},
        {"output", [&] {
             // Channel 0 to 15, preset and velocity 0 to 127, transpose -12 to 12 and hold 0 to 7,
             // so each pick is within the accepted range.
             const ravlo_output o{pick(16), pick(128), pick(128), pick(25) - 12, pick(8)};
             return ravlo_instrument_set_output(s, 1 + pick(2), 0, &o);
         }},
        {"new instrument", [&] { return ravlo_song_make_instrument(s, 1 + pick(8)); }},
        {"names", [&] { return ravlo_song_set_name(s, pick(2) ? "A" : "B"); }},
        {"playseq position", [&] { return ravlo_playseq_set(s, 1, pick(2), 2 + pick(2)); }},
        {"new block", [&] { return ravlo_song_insert_block(s, 4); }},
        {"block gone", [&] {
             // The last block is removed, and just when a fifth exists, so the blocks the other
             // entries name stay in place. The count cannot go stale before the delete, since one
             // thread makes both the inserts and the deletes.
             int blocks = 0;
             ravlo_song_count(s, RAVLO_COUNT_BLOCKS, &blocks);
             return blocks > 4 ? ravlo_song_delete_block(s, blocks - 1) : RAVLO_OK;
         }},
        {"new section", [&] { return ravlo_song_insert_section(s, 3); }},
        {"section gone", [&] {
             // The same rule for sections: with four, section 3 goes; with three, nothing is done
             // and the entry reports success.
             int sections = 0;
             ravlo_song_count(s, RAVLO_COUNT_SECTIONS, &sections);
             return sections > 3 ? ravlo_song_delete_section(s, sections - 1) : RAVLO_OK;
         }},
        {"once", [&] { return ravlo_player_set_once(p, 0); }},
        {"scheduler", [&] { return ravlo_player_set_scheduler(p, pick(2) ? RAVLO_SCHEDULING_SLEEP : RAVLO_SCHEDULING_QUEUED); }},
        {"jump", [&] { return ravlo_player_jump(p, pick(3), pick(2), pick(8)); }},
    };
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::thread changer([&] {
        while (std::chrono::steady_clock::now() < until) {
            const change& c = changes[static_cast<std::size_t>(pick(static_cast<int>(changes.size())))];
            EXPECT_EQ(c.call(), RAVLO_OK) << c.what << ": " << ravlo_last_error();
            std::this_thread::sleep_for(200us);
        }
    });
    std::thread reader([&] {  // the readers take the lock as well
        std::mt19937 mine(11);
        while (std::chrono::steady_clock::now() < until) {
            int tempo = 0, note = 0, instrument = 0;
            ravlo_position where{};
            EXPECT_EQ(ravlo_song_get_tempo(s, &tempo), RAVLO_OK);
            // The tempo is changing under this read, by calls and by the song's own tempo
            // commands, so a lower bound is all that can be asked of it.
            EXPECT_GE(tempo, 1);
            EXPECT_EQ(ravlo_block_get_note(s, 0, static_cast<int>(mine() % 32), 0, &note, &instrument), RAVLO_OK);
            EXPECT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
            std::this_thread::sleep_for(300us);
        }
    });
    changer.join();
    reader.join();

    // The song played on through it all, to the receiver.
    ravlo_position where{};
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    // No entry of the table stops the player and once stays 0, so the song loops and has to be
    // playing still.
    EXPECT_EQ(where.playing, 1);
    EXPECT_FALSE(rx.events_of(SND_SEQ_EVENT_NOTEON).empty());
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

}  // namespace
