// No note left hanging: ravlo-player on the real kernel sequencer, with two
// receiving clients of the test's own as its two interfaces, plays songs
// generated from a table of instrument shapes (one output; two outputs on
// one interface on different channels; a chord of three outputs on one
// channel; two outputs giving the same key; outputs on two interfaces), each
// with and without a hold, and every note must end: by the track's next
// note, by its hold, by a stop command, and when the program is ended by
// SIGINT, SIGTERM or SIGHUP. The receivers count note-ons and note-offs per
// key and channel. The same songs rendered by ravlo-render close every note
// too. Scheduling modes are a column of the table. The README's example
// song, ended by each signal and rendered, leaves nothing on either.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/app/midi_events.h"
#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/seq_sender.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

const std::string player = RAVLO_PLAYER;
const std::string render = RAVLO_RENDER;

// The scheduling modes every case runs in: the real-time clock, sleeping and
// queued (whose notes wait on the sequencer queue when the program ends).
const int modes[] = {1, 2, 4};

// One output of an instrument: which receiver (0 or 1), its channel and transpose.
struct output_shape {
    int port, channel, transpose;
};
struct instrument_shape {
    const char* name;
    std::vector<output_shape> outputs;
};
const instrument_shape shapes[] = {
    {"one output", {{0, 0, 0}}},
    {"two outputs on one interface, channels 0 and 1", {{0, 0, 0}, {0, 1, 0}}},
    {"a chord: three outputs on channel 2, transposes 0 4 7", {{0, 2, 0}, {0, 2, 4}, {0, 2, 7}}},
    {"two outputs giving the same key on channel 3", {{0, 3, 0}, {0, 3, 0}}},
    {"outputs on two interfaces", {{0, 4, 0}, {1, 4, 0}}},
};
constexpr int num_shapes = sizeof shapes / sizeof shapes[0];
// Each shape plays on two tracks: variant 0 and 1 (see `variant_name`).
constexpr int num_tracks = 2 * num_shapes;

enum class ending { next_note, hold, stop_command, interrupt, terminate, hang_up };
const ending endings[] = {ending::next_note,  ending::hold,      ending::stop_command,
                          ending::interrupt,  ending::terminate, ending::hang_up};

const char* ending_name(ending e) {
    switch (e) {
        case ending::next_note: return "the track's next note";
        case ending::hold: return "hold";
        case ending::stop_command: return "stop command";
        case ending::interrupt: return "SIGINT";
        case ending::terminate: return "SIGTERM";
        case ending::hang_up: return "SIGHUP";
    }
    return "?";
}

int signal_of(ending e) {
    switch (e) {
        case ending::interrupt: return SIGINT;
        case ending::terminate: return SIGTERM;
        case ending::hang_up: return SIGHUP;
        default: return 0;
    }
}

// The hold variants: ended by its hold, a note holds by its output's hold
// (variant 0) or by command 9 (variant 1); otherwise it has no hold
// (variant 0) or one of 40 ticks, longer than the line (variant 1).
std::string variant_name(ending e, int variant) {
    if (e == ending::hold) return variant == 0 ? "output hold 3" : "command 9 hold 3";
    return variant == 0 ? "no hold" : "output hold 40";
}

// Track t plays shape t / 2 with keys from this one up (a range of 10 of its own).
int base_key(int track) { return 20 + 10 * track; }
int track_of_key(int key) { return (key - 20) / 10; }

// The keys one note of track t's instrument sounds at once on receiver `port`.
int keys_per_note(int track, int port) {
    std::set<std::pair<int, int>> keys;
    for (const auto& o : shapes[track / 2].outputs)
        if (port < 0 || o.port == port) keys.insert({o.channel, o.transpose});
    return static_cast<int>(keys.size());
}

// The song of one ending. Ticks of 10 ms (tempo 250), lines of 3 ticks.
// Next note and signals: every track strikes a note on line 0 and another
// on line 1, for ever. Hold: one note on line 0, then 31 silent lines.
// Stop command: one note on line 0, a stop at the end of line 1.
std::string song_xml(ending e, const std::string ports[2]) {
    const bool hold_ending = e == ending::hold;
    const int length = hold_ending ? 32 : 2;
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<song name=\"hanging\" tempo=\"250\" ticksperline=\"3\" "
         "mastervolume=\"127\" sendsync=\"0\">\n<blocks>\n<block number=\"0\" tracks=\""
      << num_tracks << "\" length=\"" << length << "\" commandpages=\"1\">\n";
    for (int t = 0; t < num_tracks; t++) {
        // The file holds note bytes: key + 1.
        x << "<note line=\"0\" track=\"" << t << "\" instrument=\"" << t + 1 << "\">" << base_key(t) + 1
          << "</note>\n";
        if (e == ending::next_note || signal_of(e) != 0)
            x << "<note line=\"1\" track=\"" << t << "\" instrument=\"" << t + 1 << "\">" << base_key(t) + 2
              << "</note>\n";
        if (hold_ending && t % 2 == 1)
            x << "<command line=\"0\" track=\"" << t << "\" commandpage=\"0\" value=\"3\">9</command>\n";
    }
    if (e == ending::stop_command)
        x << "<command line=\"1\" track=\"0\" commandpage=\"0\" value=\"0\">15</command>\n";
    x << "</block>\n</blocks>\n<sections>\n<section number=\"0\">0</section>\n</sections>\n"
         "<playingsequences>\n<playingsequence number=\"0\">\n<position number=\"0\">0</position>\n"
         "</playingsequence>\n</playingsequences>\n<instruments>\n";
    for (int t = 0; t < num_tracks; t++) {
        const int hold = hold_ending ? (t % 2 == 0 ? 3 : 0) : (t % 2 == 0 ? 0 : 40);
        x << "<instrument number=\"" << t << "\" name=\"" << shapes[t / 2].name << ", "
          << variant_name(e, t % 2) << "\">\n";
        for (const auto& o : shapes[t / 2].outputs)
            x << "<output midiinterface=\"" << ports[o.port] << "\" midipreset=\"0\" midichannel=\""
              << o.channel << "\" defaultvelocity=\"100\" transpose=\"" << o.transpose << "\" hold=\"" << hold
              << "\"/>\n";
        x << "</instrument>\n";
    }
    x << "</instruments>\n<tracks>\n";
    for (int t = 0; t < num_tracks; t++)
        x << "<track number=\"" << t << "\" volume=\"127\" mute=\"0\" solo=\"0\">Track " << t + 1 << "</track>\n";
    // Sent to both receivers when the player opens: the sign that it is ready.
    x << "</tracks>\n<messages>\n<message number=\"0\" name=\"ready\" autosend=\"1\">F07D00F7</message>\n"
         "</messages>\n</song>\n";
    return x.str();
}

// A note event as the receivers count it: on (velocity above 0) or off.
struct note_event {
    int port, channel, key;
    bool on;
};

// Note-ons and note-offs per receiver, channel and key, event by event.
class key_ledger {
public:
    // Takes one event; false when a note-on strikes a key that already sounds.
    bool take(const note_event& e) {
        int& count = counts_[std::make_tuple(e.port, e.channel, e.key)];
        if (e.on) return ++count == 1;
        if (count > 0) count--;
        return true;
    }
    // How many keys sound now for which `pick(port, channel, key)` holds.
    template <typename Pick>
    int sounding(Pick pick) const {
        int n = 0;
        for (const auto& [k, c] : counts_)
            if (c > 0 && pick(std::get<0>(k), std::get<1>(k), std::get<2>(k))) n++;
        return n;
    }
    // The keys sounding now, as text with `about(key)` for each; empty when none.
    template <typename About>
    std::string sounding_text(About about) const {
        std::string left;
        for (const auto& [k, c] : counts_)
            if (c > 0)
                left += " [port " + std::to_string(std::get<0>(k)) + " ch" + std::to_string(std::get<1>(k)) +
                        " key " + std::to_string(std::get<2>(k)) + about(std::get<2>(k)) + "]";
        return left;
    }

private:
    std::map<std::tuple<int, int, int>, int> counts_;
};

// Counts the note events of the generated songs, and notes what is wrong with the stream so far.
class note_counter {
public:
    // Takes one event; notes what is wrong with the stream so far.
    void take(const note_event& e) {
        const int track = track_of_key(e.key);
        if (track < 0 || track >= num_tracks) {
            fail("a key no track plays: " + std::to_string(e.key));
            return;
        }
        if (e.on) played_.insert(track);
        if (!keys_.take(e))
            fail("key " + std::to_string(e.key) + " on channel " + std::to_string(e.channel) +
                 " struck again while it sounds (" + where(track) + ")");
        if (!e.on) return;
        const int sounding = keys_.sounding([&](int port, int, int key) {
            return (!per_port_ || port == e.port) && track_of_key(key) == track;
        });
        if (sounding > keys_per_note(track, per_port_ ? e.port : -1))
            fail(std::to_string(sounding) + " keys sound at once on one track (" + where(track) +
                 "): an earlier note was not ended");
    }
    // The keys still sounding, as text; empty when none.
    std::string sounding() const {
        return keys_.sounding_text([this](int key) { return ": " + where(track_of_key(key)); });
    }
    bool every_track_played() const { return static_cast<int>(played_.size()) == num_tracks; }
    const std::vector<std::string>& failures() const { return failures_; }

    // In a rendering every interface reaches the one track: keys count across them.
    explicit note_counter(ending e, bool per_port) : ending_(e), per_port_(per_port) {}

private:
    std::string where(int track) const {
        return std::string(shapes[track / 2].name) + ", " + variant_name(ending_, track % 2);
    }
    void fail(const std::string& what) {
        if (failures_.size() < 10) failures_.push_back(what);
    }
    ending ending_;
    bool per_port_;
    key_ledger keys_;
    std::set<int> played_;
    std::vector<std::string> failures_;
};

// The note events of both receivers, receiver 0's first (each in its order of arrival).
std::vector<note_event> note_events(ravlo_test::seq_receiver* rx[2]) {
    std::vector<note_event> out;
    for (int port = 0; port < 2; port++)
        for (const auto& e : rx[port]->events()) {
            if (e.type == SND_SEQ_EVENT_NOTEON) out.push_back({port, e.channel, e.note, e.velocity > 0});
            if (e.type == SND_SEQ_EVENT_NOTEOFF) out.push_back({port, e.channel, e.note, false});
        }
    return out;
}

// Counts what both receivers got so far.
note_counter count_received(ending e, ravlo_test::seq_receiver* rx[2]) {
    note_counter c(e, true);
    for (const auto& n : note_events(rx)) c.take(n);
    return c;
}

// Sends a marker to each receiver and waits for it: once it is in,
// everything the player sent before it is in too.
bool mark(ravlo_test::seq_sender& marker, ravlo_test::seq_receiver* rx[2]) {
    for (int port = 0; port < 2; port++) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ev.type = SND_SEQ_EVENT_USR0;
        if (marker.send(ev, rx[port]->client(), rx[port]->port()) < 0) return false;
        const int me = marker.client();
        if (!rx[port]->wait_until(
                [me](const std::vector<ravlo_test::seq_event>& got) {
                    for (const auto& ev : got)
                        if (ev.type == SND_SEQ_EVENT_USR0 && ev.source_client == me) return true;
                    return false;
                },
                10s))
            return false;
    }
    return true;
}

class HangingNotes : public ::testing::Test {
public:
    void SetUp() override {
        for (auto* r : rx) ASSERT_TRUE(r->ok()) << r->error();
        ASSERT_TRUE(marker.ok());
        ASSERT_TRUE(session.ok()) << session.log();
        ports[0] = a.address();
        ports[1] = b.address();
        for (const ending e : endings) {
            const std::string path = dir.file(std::string("song-") + std::to_string(static_cast<int>(e)) + ".xml");
            ravlo_test::write_file(path, song_xml(e, ports));
            songs[e] = path;
        }
    }
    ravlo_test::seq_receiver a, b;
    ravlo_test::seq_receiver* rx[2] = {&a, &b};
    ravlo_test::seq_sender marker{"marker"};
    app_test::settings_session session;
    ravlo_test::temp_dir dir;
    std::string ports[2];
    std::map<ending, std::string> songs;
};

// Plays the song of ending `e` in scheduling mode `mode` and checks that no
// note was left sounding; the failures found, each naming the case.
std::vector<std::string> run_case(HangingNotes& t, int mode, ending e, std::mt19937& random) {
    std::vector<std::string> failures;
    const std::string what = std::string("mode ") + std::to_string(mode) + ", " + ending_name(e) + ": ";
    auto fail = [&](const std::string& s) { failures.push_back(what + s); };
    for (auto* r : t.rx) r->clear();
    auto ready = [](const std::vector<ravlo_test::seq_event>& got) {
        for (const auto& ev : got)
            if (ev.type == SND_SEQ_EVENT_SYSEX && ev.sysex == std::vector<std::uint8_t>{0xF0, 0x7D, 0x00, 0xF7})
                return true;
        return false;
    };
    app_test::player_process p(t.session, player, {t.songs[e]});
    if (p.pid() <= 0 || !t.a.wait_until(ready, 30s)) {
        fail("the player did not open: " + p.finish(1000).err);
        return failures;
    }
    // Waits until the notes counted so far satisfy `done` (checking on every arrival at either receiver).
    auto wait_for = [&](auto done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (done(count_received(e, t.rx))) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done(count_received(e, t.rx));
    };
    auto strikes = [&](int n) {
        // Every track's first output has struck at least `n` notes on receiver 0.
        return [n, &t](const note_counter&) {
            std::map<int, int> ons;
            for (const auto& ev : note_events(t.rx))
                if (ev.on && ev.port == 0) ons[track_of_key(ev.key)]++;
            for (int track = 0; track < num_tracks; track++)
                if (ons[track] < n * keys_per_note(track, 0)) return false;
            return true;
        };
    };
    if (const int sig = signal_of(e); sig != 0) {
        if (!wait_for(strikes(2), 10s)) fail("the notes did not play");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
        p.signal(sig);
    } else {
        // Ended from inside the song: with every key ended the player still runs.
        const bool all_ended = wait_for(
            [&](const note_counter& c) {
                return strikes(e == ending::next_note ? 4 : 1)(c) && (e == ending::next_note || c.sounding().empty());
            },
            10s);
        if (!all_ended) fail("the notes did not end while the player played:" + count_received(e, t.rx).sounding());
        if (!p.running()) fail("the player ended by itself");
        p.signal(SIGINT);
    }
    const auto r = p.finish(30000);
    if (r.status != 0) fail("exit status " + std::to_string(r.status) + " " + r.err);
    if (r.out.empty() || r.out.back() != '\n') fail("no final newline");
    if (!mark(t.marker, t.rx)) fail("the marker after the run did not arrive");
    const note_counter c = count_received(e, t.rx);
    for (const auto& f : c.failures()) fail(f);
    if (!c.every_track_played()) fail("not every track played");
    if (const std::string left = c.sounding(); !left.empty()) fail("left sounding:" + left);
    return failures;
}

TEST_F(HangingNotes, EveryShapeAndEndingInEveryModeLeavesNoKeySounding) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    for (const int mode : modes) {
        ASSERT_TRUE(session.set({.ints = {{"/apps/ravlo/scheduling_mode", mode}},
                                 .strings = {{"/apps/ravlo/midi_interfaces/out", ports[0] + "," + ports[1] + ","}}}));
        for (const ending e : endings)
            for (const auto& f : run_case(*this, mode, e, random)) ADD_FAILURE() << f << " (seed " << seed << ")";
    }
}

// The note events of `song` as ravlo-render writes them, all on port 0; empty when it failed.
std::vector<note_event> rendered_notes(const std::string& song, const ravlo_test::temp_dir& dir) {
    const std::string mid = dir.file("rendered.mid");
    const auto r = app_test::run_program(render, {song, mid});
    EXPECT_EQ(r.status, 0) << song << ": " << r.err;
    std::vector<note_event> notes;
    if (r.status != 0) return notes;
    for (const std::string& m : app_test::smf_messages(ravlo_test::read_file(mid))) {
        std::istringstream in(m);
        std::string kind;
        int channel = -1, key = -1, velocity = -1;
        in >> kind >> channel >> key >> velocity;
        if (kind == "noteon") notes.push_back({0, channel, key, velocity > 0});
        if (kind == "noteoff") notes.push_back({0, channel, key, false});
    }
    return notes;
}

TEST_F(HangingNotes, TheRenderingOfEverySongClosesEveryNote) {
    for (const ending e : endings) {
        SCOPED_TRACE(ending_name(e));
        note_counter c(e, false);
        int notes = 0;
        for (const note_event& n : rendered_notes(songs[e], dir)) {
            c.take(n);
            notes += n.on;
        }
        EXPECT_GT(notes, 0);
        for (const auto& f : c.failures()) ADD_FAILURE() << f;
        EXPECT_TRUE(c.every_track_played());
        EXPECT_EQ(c.sounding(), "");
    }
}

// The README's example song: its "Electric piano" sounds every note on
// channels 0 and 1 of one interface, its drums on channel 9 with a hold.
const std::string example_song = RAVLO_SOURCE_DIR "/examples/example-song.xml";

// Takes `events` into a ledger; the failures, and the note-ons per channel in `ons`.
std::vector<std::string> ledger_failures(const std::vector<note_event>& events, std::map<int, int>& ons) {
    std::vector<std::string> failures;
    key_ledger keys;
    for (const note_event& e : events) {
        if (e.on) ons[e.channel]++;
        if (!keys.take(e) && failures.size() < 10)
            failures.push_back("key " + std::to_string(e.key) + " on channel " + std::to_string(e.channel) +
                               " struck again while it sounds");
    }
    if (const std::string left = keys.sounding_text([](int) { return ""; }); !left.empty())
        failures.push_back("left sounding:" + left);
    return failures;
}

TEST_F(HangingNotes, TheExampleSongEndedBySignalsAndItsRenderingLeaveNothingOn) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const std::vector<int> channels = {0, 1, 9};
    for (const int mode : modes) {
        ASSERT_TRUE(session.set({.ints = {{"/apps/ravlo/scheduling_mode", mode}},
                                 .strings = {{"/apps/ravlo/midi_interfaces/out", ports[0] + ","}}}));
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", signal " + std::to_string(sig) + ", seed " +
                         std::to_string(seed));
            for (auto* r : rx) r->clear();
            // The example's outputs name no interface: --port gives them the receiver.
            app_test::player_process p(session, player, {"--port", ports[0], example_song});
            // Both of the piano's channels have played a while, then the signal comes at a random moment.
            const bool played = a.wait_until(
                [](const std::vector<ravlo_test::seq_event>& got) {
                    int ch0 = 0, ch1 = 0;
                    for (const auto& ev : got) {
                        if (ev.type != SND_SEQ_EVENT_NOTEON || ev.velocity == 0) continue;
                        ch0 += ev.channel == 0;
                        ch1 += ev.channel == 1;
                    }
                    return ch0 >= 8 && ch1 >= 8;
                },
                30s);
            EXPECT_TRUE(played) << p.out();
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
            p.signal(sig);
            const auto r = p.finish(30000);
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(mark(marker, rx));
            std::map<int, int> ons;
            for (const auto& f : ledger_failures(note_events(rx), ons)) ADD_FAILURE() << f;
            for (const int ch : channels) EXPECT_GT(ons[ch], 0) << "channel " << ch;
        }
    }

    std::map<int, int> ons;
    const auto notes = rendered_notes(example_song, dir);
    for (const auto& f : ledger_failures(notes, ons)) ADD_FAILURE() << "rendering: " << f;
    for (const int ch : channels) EXPECT_GT(ons[ch], 0) << "rendering, channel " << ch;
}

}  // namespace
