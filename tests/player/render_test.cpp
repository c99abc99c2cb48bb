// Deterministic playback: songs rendered into a buffer interface and
// compared byte for byte with the Standard MIDI File event data they must
// give. One small song per behaviour of the tick's work and the command set.
#include <algorithm>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "player/internal.h"
#include "tests/player/player_support.h"
#include "util/editor_hooks.h"

using namespace player_test;

namespace {

// Each row of the two tables pairs the size of a song and a function that fills it with the events
// it must give. rendered() makes a fresh song per row, lets build fill it and plays it; the table
// tests turn the expected text into event data with smf() and compare through describe(), so a
// mismatch reads as events rather than bytes. The tests after the tables set up their own songs,
// because they render twice, edit during playback or limit the ticks. Tick numbers follow from the
// song's size: line l starts at tick l times the ticks per line, and notes still held get their
// note-offs where the song ends.
struct render_case {
    const char* name;
    int tracks, lines, pages, tpl;
    std::function<void(song*)> build;
    const char* expected;  // event text, tempo event first (see player_support.h)
};

// Every song starts with the set-tempo event of its tempo, 130 unless changed.
const render_case cases[] = {
    {"note-offs of every track come before new notes", 2, 2, 1, 6,
     [](song* s) {
         // The arguments after the song are the interface and the channel; hold, transpose and
         // velocity may follow. The number returned is what the notes carry, and 0 in its place
         // means a note without an instrument.
         const int i = add_instrument(s, 1, 0);
         // The arguments are block, line, track, key and instrument. Track 1 holds key 60 when
         // track 0 strikes the same key on tick 6. Were each track's note-off sent just before its
         // own note, track 1's would come after track 0's new note-on and cut it.
         note(s, 0, 0, 1, key(60), i);
         note(s, 0, 1, 0, key(60), i);
         note(s, 0, 1, 1, key(64), i);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127; @6 on 0 60 127; @6 on 0 64 127;"
     "@12 off 0 60 127; @12 off 0 64 127"},
    {"command 11 delays the note and its note-off of the old one", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, key(62), i);
         command(s, 0, 1, 0, 0, 11, 3);
     },
     "@0 tempo 130; @0 on 0 60 127; @9 off 0 60 127; @9 on 0 62 127; @12 off 0 62 127"},
    {"command 10 retriggers every 2 ticks", 1, 1, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         // Restrikes fall on ticks 2 and 4. Tick 6 is past the line, so it brings the closing
         // note-off without another strike.
         command(s, 0, 0, 0, 0, 10, 2);
     },
     "@0 tempo 130; @0 on 0 60 127; @2 off 0 60 127; @2 on 0 60 127; @4 off 0 60 127;"
     "@4 on 0 60 127; @6 off 0 60 127"},
    {"a delay past the line starts nothing and keeps the old note", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, key(62), i);
         // The line's ticks run from 0 to 5, so a delay of 7 is never reached. Key 60 must then
         // sound on to the song's end at tick 12 instead of ending at tick 6.
         command(s, 0, 1, 0, 0, 11, 7);
     },
     "@0 tempo 130; @0 on 0 60 127; @12 off 0 60 127"},
    {"hold 4 from the output ends the note on tick 4", 1, 2, 1, 6,
     [](song* s) { note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0, 4)); },
     "@0 tempo 130; @0 on 0 60 127; @4 off 0 60 127"},
    {"hold 4 from command 9 ends the note on tick 4", 1, 2, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         command(s, 0, 0, 0, 0, 9, 4);
     },
     "@0 tempo 130; @0 on 0 60 127; @4 off 0 60 127"},
    {"holds of 3 and 9 on a line of 12 ticks end each note on its own tick", 2, 2, 1, 12,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         // Tracks 0 and 1 count their holds separately within one line. Track 0's note is over at
         // tick 3, so the note at tick 12 must not bring a second note-off for key 60.
         command(s, 0, 0, 0, 0, 9, 3);
         note(s, 0, 0, 1, key(64), i);
         command(s, 0, 0, 1, 0, 9, 9);
         note(s, 0, 1, 0, key(67), i);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 0 64 127; @3 off 0 60 127; @9 off 0 64 127; @12 on 0 67 127;"
     "@24 off 0 67 127"},
    {"a bare instrument lengthens a counting hold by its output's hold", 1, 4, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0, 10);
         note(s, 0, 0, 0, key(60), i);
         // A key of 0 with an instrument strikes nothing. At tick 6 the hold of 10 has 4 ticks
         // left; adding the output's 10 gives 14, so the note ends at tick 20.
         note(s, 0, 1, 0, 0, i);
     },
     "@0 tempo 130; @0 on 0 60 127; @20 off 0 60 127"},
    {"a bare value runs the track's last command", 1, 2, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         command(s, 0, 0, 0, 0, 135, 100);
         // Command 0 with a value stands for the track's previous command, here 135, which is 128
         // + 7: controller 7 gets 40.
         command(s, 0, 1, 0, 0, 0, 40);
     },
     "@0 tempo 130; @0 cc 0 7 100; @0 on 0 60 127; @6 cc 0 7 40; @12 off 0 60 127"},
    {"controller set on tick 0, then a slide to 0 over the line", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         // The bare instrument gives the track an output for its commands without sounding a note,
         // which keeps note events out of the expected text.
         note(s, 0, 0, 0, 0, i);
         note(s, 0, 1, 0, 0, i);
         command(s, 0, 0, 0, 0, 135, 100);
         // A value from 128 up means a slide to the value less 128, here 0. The line's first tick
         // repeats the current 100 and the other five share the distance, 100 / 5 = 20 a tick, so
         // the target is met on the last tick.
         command(s, 0, 1, 0, 0, 135, 128);
     },
     "@0 tempo 130; @0 cc 0 7 100; @6 cc 0 7 100; @7 cc 0 7 80; @8 cc 0 7 60; @9 cc 0 7 40;"
     "@10 cc 0 7 20; @11 cc 0 7 0"},
    {"pitch wheel set, then a slide from 64 to 0 in steps of -12", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, 0, i);
         note(s, 0, 1, 0, 0, i);
         command(s, 0, 0, 0, 0, 1, 64);
         // The distance of -64 over five steps is -12.8, cut to -12. Four steps reach 16 and a
         // fifth would give 4, so the last tick has to send the target itself.
         command(s, 0, 1, 0, 0, 1, 128);
     },
     "@0 tempo 130; @0 pw 0 64; @6 pw 0 64; @7 pw 0 52; @8 pw 0 40; @9 pw 0 28; @10 pw 0 16;"
     "@11 pw 0 0"},
    {"channel pressure slides from an untouched channel's 0, then is set", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, 0, i);
         note(s, 0, 1, 0, 0, i);
         // Nothing has set the pressure yet, so the slide counts up from 0 to 100 by 20 a tick.
         // The 50 on the next line is below 128 and is sent once, on tick 6.
         command(s, 0, 0, 0, 0, 13, 128 + 100);
         command(s, 0, 1, 0, 0, 13, 50);
     },
     "@0 tempo 130; @0 cp 0 0; @1 cp 0 20; @2 cp 0 40; @3 cp 0 60; @4 cp 0 80; @5 cp 0 100;"
     "@6 cp 0 50"},
    {"a slide on a line of one tick sends its target at once", 1, 1, 1, 1,
     [](song* s) {
         note(s, 0, 0, 0, 0, add_instrument(s, 1, 0));
         // With one tick there are no later ticks to share the distance, and dividing by the ticks
         // less one would divide by 0.
         command(s, 0, 0, 0, 0, 128 + 10, 128 + 100);
     },
     "@0 tempo 130; @0 cc 0 10 100"},
    {"program change 200 sends 72, before the line's note", 1, 1, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         command(s, 0, 0, 0, 0, 7, 200);
     },
     "@0 tempo 130; @0 pc 0 72; @0 on 0 60 127; @6 off 0 60 127"},
    {"stored messages: to the instrument's pairs, without one to the interfaces in use, none past the list",
     1, 3, 1, 6,
     [](song* s) {
         // In the file's event data the F0 is followed by the count of the bytes after it, so
         // these four bytes appear as F0 03 43 10 F7.
         add_message(s, {0xF0, 0x43, 0x10, 0xF7}, false);
         note(s, 0, 0, 0, 0, add_instrument(s, 1, 0));
         command(s, 0, 0, 0, 0, 8, 0);
         command(s, 0, 1, 0, 0, 8, 0);
         // The list holds one message, number 0. Number 5 lies past it and must send nothing on
         // tick 12.
         command(s, 0, 2, 0, 0, 8, 5);
     },
     "@0 tempo 130; @0 raw F0 03 43 10 F7; @6 raw F0 03 43 10 F7"},
    {"command 12 with a note sets its velocity", 1, 1, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         // The command replaces the note-on's velocity of 127; the note-off keeps 127.
         command(s, 0, 0, 0, 0, 12, 90);
     },
     "@0 tempo 130; @0 on 0 60 90; @6 off 0 60 127"},
    {"command 12 without a note: aftertouch set and slide, then 0 ends the note, then nothing", 1, 5,
     1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         command(s, 0, 1, 0, 0, 12, 100);
         command(s, 0, 2, 0, 0, 12, 128);
         // The slide before this reaches 0 on tick 17 and still leaves the note held. It is the
         // plain value 0 on this line that sends the note-off, at tick 18.
         command(s, 0, 3, 0, 0, 12, 0);
         // No note is held any more, so a second 0 must not give another note-off on tick 24.
         command(s, 0, 4, 0, 0, 12, 0);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 at 0 60 100; @12 at 0 60 100; @13 at 0 60 80;"
     "@14 at 0 60 60; @15 at 0 60 40; @16 at 0 60 20; @17 at 0 60 0; @18 off 0 60 127"},
    {"commands without a meaning, and 14 with value 0, send and change nothing", 1, 1, 6, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
         const int none[] = {4, 5, 6, 16, 127};
         for (int page = 0; page < 5; page++) command(s, 0, 0, 0, page, none[page], 99);
         // If the value 0 were taken as a line length, the note-off would move away from tick 6.
         command(s, 0, 0, 0, 5, 14, 0);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127"},
    {"tempo command acts on every tick of its line", 1, 1, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, 0, add_instrument(s, 1, 0));
         command(s, 0, 0, 0, 0, 15, 140);
     },
     "@0 tempo 130; @0 tempo 140; @1 tempo 140; @2 tempo 140; @3 tempo 140; @4 tempo 140;"
     "@5 tempo 140"},
    {"ticks-per-line command shortens the line at once", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, 0, i);
         command(s, 0, 0, 0, 0, 14, 3);
         note(s, 0, 1, 0, key(60), i);
     },
     "@0 tempo 130; @3 on 0 60 127; @6 off 0 60 127"},
    {"jump 2 goes on at that line of the next position", 1, 2, 1, 6,
     [](song* s) {
         add_positions(s, 1);
         const int i = add_instrument(s, 1, 0);
         for (int b = 0; b < 2; b++)
             for (int l = 0; l < 2; l++) note(s, b, l, 0, key(60 + 2 * b + l), i);
         command(s, 0, 0, 0, 0, 2, 1);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127; @6 on 0 63 127; @12 off 0 63 127"},
    {"jump 2 past the next block's end starts that block from its top", 1, 2, 1, 6,
     [](song* s) {
         add_positions(s, 1);
         const int i = add_instrument(s, 1, 0);
         for (int b = 0; b < 2; b++)
             for (int l = 0; l < 2; l++) note(s, b, l, 0, key(60 + 2 * b + l), i);
         command(s, 0, 0, 0, 0, 2, 9);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127; @6 on 0 62 127; @12 off 0 62 127;"
     "@12 on 0 63 127; @18 off 0 63 127"},
    {"jump 3 goes on at that position", 1, 1, 1, 6,
     [](song* s) {
         add_positions(s, 2);
         const int i = add_instrument(s, 1, 0);
         for (int b = 0; b < 3; b++) note(s, b, 0, 0, key(60 + b), i);
         // Positions count from 0: value 2 is the third one, and key 61 of position 1 is skipped.
         command(s, 0, 0, 0, 0, 3, 2);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127; @6 on 0 62 127; @12 off 0 62 127"},
    {"jump 3 past the playseq's end goes on at the next section", 1, 1, 1, 6,
     [](song* s) {
         add_positions(s, 1);
         // Both sections play the same playseq, so the second one starts with block 0 and key 60
         // again. There the same jump finds no further section and the song ends at tick 12,
         // before key 62 is heard.
         s->sections = {0, 0};
         const int i = add_instrument(s, 1, 0);
         for (int b = 0; b < 2; b++) note(s, b, 0, 0, key(60 + 2 * b), i);
         command(s, 0, 0, 0, 0, 3, 9);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127; @6 on 0 60 127; @12 off 0 60 127"},
    {"stop command plays its line to the end", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, key(61), i);
         command(s, 0, 0, 0, 0, 15, 0);
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127"},
    {"a muted track plays no notes and runs no commands", 2, 1, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 0, 1, key(64), i);
         // This would show as tempo events of 140 if the muted track still ran its commands.
         command(s, 0, 0, 1, 0, 15, 140);
         s->tracks[1]->mute = 1;
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127"},
    {"with a soloed track only soloed tracks play", 3, 1, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         for (int t = 0; t < 3; t++) note(s, 0, 0, t, key(60 + t), i);
         s->tracks[1]->solo = 1;
     },
     "@0 tempo 130; @0 on 0 61 127; @6 off 0 61 127"},
    {"an instrument's outputs each get the note and each command", 1, 1, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         // The second output is on another interface, yet its events end up in the same rendered
         // data; channel 1 tells them apart.
         add_output(s, i, 2, 1);
         note(s, 0, 0, 0, key(60), i);
         command(s, 0, 0, 0, 0, 135, 100);
     },
     "@0 tempo 130; @0 cc 0 7 100; @0 cc 1 7 100; @0 on 0 60 127; @0 on 1 60 127;"
     "@6 off 0 60 127; @6 off 1 60 127"},
    {"a channel above 15 takes notes and commands in its low 4 bits", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 17);
         note(s, 0, 0, 0, key(60), i);
         command(s, 0, 0, 0, 0, 135, 100);
         note(s, 0, 1, 0, 0, i);
         command(s, 0, 1, 0, 0, 135, 128 + 50);
     },
     "@0 tempo 130; @0 cc 1 7 100; @0 on 1 60 127; @6 cc 1 7 100; @7 cc 1 7 90; @8 cc 1 7 80;"
     "@9 cc 1 7 70; @10 cc 1 7 60; @11 cc 1 7 50; @12 off 1 60 127"},
    {"autosend messages come first, then the tempo", 1, 1, 1, 6,
     [](song* s) {
         add_message(s, {0xF0, 0x43, 0x10, 0xF7}, true);
         // This message is not marked for autosend and must be missing from the output, while the
         // ones around it keep their order.
         add_message(s, {0xF0, 0x01, 0xF7}, false);
         add_message(s, {0xF0, 0x7E, 0xF7}, true);
     },
     "@0 raw F0 03 43 10 F7; @0 raw F0 02 7E F7; @0 tempo 130"},
    {"sendsync sends one clock per tick and interface in use, before the tick's notes", 1, 1, 1, 3,
     [](song* s) {
         // The clocks fall on ticks 0, 1 and 2. Tick 3 is where the song ends, so it has the
         // note-off but no clock.
         s->sendsync = 1;
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0));
     },
     "@0 tempo 130; @0 clock; @0 on 0 60 127; @1 clock; @2 clock;"
     "@3 off 0 60 127"},
    {"transpose and the default velocity, track and master volumes", 1, 1, 1, 6,
     [](song* s) {
         note(s, 0, 0, 0, key(60), add_instrument(s, 1, 0, 0, 12, 100));
         // Track volume 64 brings the output's velocity of 100 down to 50, and the transpose of 12
         // turns key 60 into 72. The note-off has the transposed key too, or key 72 would hang.
         s->tracks[0]->volume = 64;
     },
     "@0 tempo 130; @0 on 0 72 50; @6 off 0 72 127"},
    {"a key that transposes to 255 still gets its note-off", 1, 1, 1, 6,
     [](song* s) { note(s, 0, 0, 0, key(128), add_instrument(s, 1, 0, 0, 127)); },
     "@0 tempo 130; @0 on 0 127 127; @6 off 0 127 127"},
    {"a note without instrument plays the track's last one, none before the first", 1, 3, 1, 6,
     [](song* s) {
         // This instrument on channel 0 is not used by the notes. It is there so that a wrong
         // fallback to the first instrument would show as a note on channel 0 at tick 0.
         add_instrument(s, 1, 0);
         const int second = add_instrument(s, 1, 5);
         note(s, 0, 0, 0, key(59), 0);
         note(s, 0, 1, 0, key(60), second);
         note(s, 0, 2, 0, key(62), 0);
     },
     "@0 tempo 130; @6 on 5 60 127; @12 off 5 60 127; @12 on 5 62 127; @18 off 5 62 127"},
    {"block tracks beyond the song's track records stay silent", 3, 1, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         for (int t = 0; t < 3; t++) note(s, 0, 0, t, key(60 + t), i);
         // The block still has three tracks while the song now has two records, so the player has
         // to stop at the smaller count instead of indexing past the records.
         s->tracks.pop_back();
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 0 61 127; @6 off 0 60 127; @6 off 0 61 127"},
    {"tempo 0 renders as 1 and 0 ticks per line as 1", 1, 2, 1, 0,
     [](song* s) {
         s->tempo = 0;
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, key(62), i);
     },
     "@0 tempo 1; @0 on 0 60 127; @1 off 0 60 127; @1 on 0 62 127; @2 off 0 62 127"},
    // The ticks after a line's first visit only the tracks whose cells may
    // act then: these cases are the cells that look idle but are not.
    {"a bare slide value before a controller command slides that controller from the second tick", 1, 1, 2, 6,
     [](song* s) {
         note(s, 0, 0, 0, 0, add_instrument(s, 1, 0));
         // On tick 0 the track has no last command yet, so this value does nothing and page 1 sets
         // controller 7 to 100. From tick 1 on, that command is the last one, and this cell slides
         // the controller down to 0 by 20 a tick.
         command(s, 0, 0, 0, 0, 0, 128);      // value only: the track's last command
         command(s, 0, 0, 0, 1, 128 + 7, 100);
     },
     "@0 tempo 130; @0 cc 0 7 100; @1 cc 0 7 80; @2 cc 0 7 60; @3 cc 0 7 40; @4 cc 0 7 20; @5 cc 0 7 0"},
    {"a bare value after a delay command on an earlier line delays the note", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         command(s, 0, 0, 0, 0, 11, 0);
         note(s, 0, 1, 0, key(62), i);
         command(s, 0, 1, 0, 0, 0, 4);
     },
     "@0 tempo 130; @10 on 0 62 127; @12 off 0 62 127"},
    {"velocity with a note records the aftertouch on every tick, the last one too", 2, 3, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 0, key(64), i);
         note(s, 0, 1, 0, 0, i);
         command(s, 0, 1, 0, 0, 12, 128 + 20);  // aftertouch of key 64 slides to 20...
         note(s, 0, 1, 1, key(60), i);
         command(s, 0, 1, 1, 0, 12, 100);       // ...while track 1 records 100 after it, every tick
         note(s, 0, 2, 0, 0, i);
         command(s, 0, 2, 0, 0, 12, 128);       // so this slide starts from 100
     },
     "@0 tempo 130; @0 on 0 64 127; @6 at 0 64 0; @6 on 0 60 100; @7 at 0 64 84; @8 at 0 64 68;"
     "@9 at 0 64 52; @10 at 0 64 36; @11 at 0 64 20; @12 at 0 64 100; @13 at 0 64 80; @14 at 0 64 60;"
     "@15 at 0 64 40; @16 at 0 64 20; @17 at 0 64 0; @18 off 0 64 127; @18 off 0 60 127"},
    {"a note's velocity is recorded again on the later ticks after a track without a note set the aftertouch", 2, 3, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 1, key(64), i);
         note(s, 0, 1, 0, key(60), i);
         command(s, 0, 1, 0, 0, 12, 100);       // records 100 on every tick...
         command(s, 0, 1, 1, 0, 12, 50);        // ...around this aftertouch of key 64, set on the first
         command(s, 0, 2, 1, 0, 12, 128 + 20);  // so this slide starts from 100
     },
     "@0 tempo 130; @0 on 0 64 127; @6 on 0 60 100; @6 at 0 64 50; @12 at 0 64 100; @13 at 0 64 84;"
     "@14 at 0 64 68; @15 at 0 64 52; @16 at 0 64 36; @17 at 0 64 20; @18 off 0 60 127; @18 off 0 64 127"},
    {"a delayed note's velocity record is followed by the other notes' records on every tick", 3, 3, 2, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 2, key(64), i);
         note(s, 0, 1, 0, key(60), i);
         command(s, 0, 1, 0, 0, 11, 2);         // starts on tick 2, records 100 on every tick...
         command(s, 0, 1, 0, 1, 12, 100);
         note(s, 0, 1, 1, key(62), i);
         command(s, 0, 1, 1, 0, 12, 90);        // ...and 90 after it, on every tick too
         command(s, 0, 2, 2, 0, 12, 128 + 30);  // so this slide starts from 90
     },
     "@0 tempo 130; @0 on 0 64 127; @6 on 0 62 90; @8 on 0 60 100; @12 at 0 64 90; @13 at 0 64 78;"
     "@14 at 0 64 66; @15 at 0 64 54; @16 at 0 64 42; @17 at 0 64 30; @18 off 0 60 127; @18 off 0 62 127;"
     "@18 off 0 64 127"},
    {"a retriggered note on a later line with the first tick's notes elsewhere", 2, 2, 1, 4,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         note(s, 0, 0, 1, key(50), i);
         note(s, 0, 1, 0, key(60), i);
         command(s, 0, 1, 0, 0, 10, 2);
     },
     "@0 tempo 130; @0 on 0 50 127; @4 on 0 60 127; @6 off 0 60 127; @6 on 0 60 127;"
     "@8 off 0 60 127; @8 off 0 50 127"},
};

// The event data of the case's song, built and rendered.
std::vector<std::uint8_t> rendered(const render_case& c) {
    // The song is new on each call and owned here; build borrows the pointer, so nothing one case
    // sets can reach the next.
    song_ptr s = make_song(c.tracks, c.lines, c.pages, c.tpl);
    c.build(s.get());
    return render(s.get());
}

// The described texts are compared first for a readable failure, then the raw bytes, which must
// match as well. The expectations do not stop the loop, so one failing case leaves the others
// running, and the trace names the case.
TEST(RenderSong, EachBehaviourGivesItsEventData) {
    for (const render_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = rendered(c);
        EXPECT_EQ(describe(bytes), describe(smf(c.expected)));
        EXPECT_EQ(bytes, smf(c.expected));
    }
}

// Instruments of several outputs and keys that several notes hold: every
// note-on gets its note-off, a key struck again while held is ended first,
// and a key ends when the last note holding it ends.
const render_case shared_key_cases[] = {
    {"two outputs on one interface: the next note ends both, the song's end both again", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         // Both outputs share the interface and differ in channel. Both note-offs must come before
         // either new note.
         add_output(s, i, 1, 1);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, key(62), i);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 1 60 127; @6 off 0 60 127; @6 off 1 60 127;"
     "@6 on 0 62 127; @6 on 1 62 127; @12 off 0 62 127; @12 off 1 62 127"},
    {"a chord of three outputs on one channel ends whole by its hold", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0, 3);
         // The outputs add 0, 4 and 7 to key 60, giving 60, 64 and 67 on the same channel. Each
         // has its own hold of 3, and none may be ended again at tick 12.
         add_output(s, i, 1, 0, 3, 4);
         add_output(s, i, 1, 0, 3, 7);
         note(s, 0, 0, 0, key(60), i);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 0 64 127; @0 on 0 67 127; @3 off 0 60 127;"
     "@3 off 0 64 127; @3 off 0 67 127"},
    {"two outputs giving one key strike it once each and end it once", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         // This output has the same interface, channel and key as the first. The second strike
         // finds the key held and ends it first, hence on, off, on within tick 0, and then a
         // single note-off at tick 6.
         add_output(s, i, 1, 0);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, key(62), i);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 off 0 60 127; @0 on 0 60 127; @6 off 0 60 127;"
     "@6 on 0 62 127; @6 off 0 62 127; @6 on 0 62 127; @12 off 0 62 127"},
    {"a key another track strikes again sounds until the last of them ends", 2, 2, 1, 6,
     [](song* s) {
         const int held = add_instrument(s, 1, 0);
         const int short_one = add_instrument(s, 1, 0, 3);
         note(s, 0, 0, 0, key(60), held);
         note(s, 0, 1, 1, key(60), short_one);  // its hold ends on tick 9: track 0 still holds the key
     },
     "@0 tempo 130; @0 on 0 60 127; @6 off 0 60 127; @6 on 0 60 127; @12 off 0 60 127"},
    {"command 12 with value 0 ends the notes of every output on the interface", 1, 3, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         add_output(s, i, 1, 1);
         // The third output lies on interface 2, and its note has to end on tick 6 along with the
         // two on interface 1.
         add_output(s, i, 2, 2);
         note(s, 0, 0, 0, key(60), i);
         command(s, 0, 1, 0, 0, 12, 0);
         note(s, 0, 2, 0, 0, i);
         // All three notes are already over, so the same command with the instrument set again
         // sends nothing on tick 12.
         command(s, 0, 2, 0, 0, 12, 0);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 1 60 127; @0 on 2 60 127; @6 off 0 60 127;"
     "@6 off 1 60 127; @6 off 2 60 127"},
    {"aftertouch without a note reaches each output's note once", 1, 2, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0);
         // This output adds 4 to the key, so the aftertouch must go out for key 64 on channel 1
         // and not for the written key 60.
         add_output(s, i, 1, 1, 0, 4);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, 0, i);
         command(s, 0, 1, 0, 0, 12, 90);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 1 64 127; @6 at 0 60 90; @6 at 1 64 90;"
     "@12 off 0 60 127; @12 off 1 64 127"},
    {"a bare instrument lengthens each output's note by its hold once", 1, 4, 1, 6,
     [](song* s) {
         const int i = add_instrument(s, 1, 0, 8);
         // At tick 6 each note has 2 of its 8 ticks left and gains 8, ending at tick 16. Adding
         // the hold once per output to every note would end them at tick 24.
         add_output(s, i, 1, 1, 8);
         note(s, 0, 0, 0, key(60), i);
         note(s, 0, 1, 0, 0, i);
     },
     "@0 tempo 130; @0 on 0 60 127; @0 on 1 60 127; @16 off 0 60 127; @16 off 1 60 127"},
};

TEST(RenderSong, SeveralOutputsAndSharedKeysLeaveNoNoteHanging) {
    for (const render_case& c : shared_key_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(rendered(c)), describe(smf(c.expected)));
    }
}

// The commands act on the rendering (the set-tempo of 140 beats per minute,
// the lines of 3 ticks), yet the song keeps its own tempo and ticks per
// line: a second rendering is the first again, and a save after a rendering
// writes what the song held before.
TEST(RenderSong, CommandsActOnTheRenderingAndLeaveTheSongAsItWas) {
    // Two pages let the tempo and the ticks-per-line commands stand in the same cell.
    song_ptr s = make_song(1, 2, 2, 6);
    note(s.get(), 0, 0, 0, 0, add_instrument(s.get(), 1, 0));
    command(s.get(), 0, 0, 0, 0, 15, 140);
    command(s.get(), 0, 0, 0, 1, 14, 3);
    const int tempo = s->tempo;
    const std::vector<std::uint8_t> first = render(s.get());
    EXPECT_EQ(s->tempo, tempo);
    EXPECT_EQ(s->ticksperline, 6);
    // 60000000 / 140 is 428571, or 0x068A1B, written high byte first after the set-tempo event's
    // type 0x51 and length 3.
    const std::uint8_t set_tempo_140[] = {0xff, 0x51, 0x03, 0x06, 0x8a, 0x1b};  // 60000000 / 140 us a beat
    EXPECT_NE(std::search(first.begin(), first.end(), std::begin(set_tempo_140), std::end(set_tempo_140)),
              first.end());
    // A tempo or line length left behind in the song would change the start or the timing of this
    // second rendering.
    EXPECT_EQ(describe(render(s.get())), describe(first));

    // Without the ticks per line command the lines keep their 6 ticks.
    song_ptr plain = make_song(1, 2, 2, 6);
    note(plain.get(), 0, 0, 0, 0, add_instrument(plain.get(), 1, 0));
    command(plain.get(), 0, 0, 0, 0, 15, 140);
    // The two songs differ in the ticks-per-line command alone, so equal renderings would mean
    // that it had no effect and that the checks above proved nothing about it.
    EXPECT_NE(describe(render(plain.get())), describe(render(s.get())));
}

// An owner that edits the line being played from its tick hook, as the
// tracker's editor does under the player lock between two ticks.
struct editing_owner : editor {
    // The song is borrowed and must outlive the playback. The hook is a plain function pointer
    // that can capture nothing, so the song and the count of finished ticks travel in the owner.
    song* s = nullptr;
    int ticks = 0;
};

TEST(RenderSong, AnEditOfTheLineWhilePlayingActsFromTheNextTick) {
    song_ptr s = make_song(1, 1);
    note(s.get(), 0, 0, 0, 0, add_instrument(s.get(), 1, 0));
    command(s.get(), 0, 0, 0, 0, 128 + 7, 100);
    static const editor_hooks hooks = {
        .tick_end =
            [](editor* e) {
                // The cast back is valid because the player is opened with an editing_owner as its
                // editor.
                auto* owner = static_cast<editing_owner*>(e);
                // After the second tick the set becomes a slide to 0.
                if (++owner->ticks == 2) command(owner->s, 0, 0, 0, 0, 128 + 7, 128);
            },
    };
    editing_owner owner;
    owner.hooks = &hooks;
    owner.s = s.get();
    buffer_midi m(1);
    // Declared after the song, the owner and the buffer, the player is destroyed before them and
    // never outlives what it was given.
    player_ptr p(player_open(s.get(), &owner, m.handle()));
    p->scheduling = PLAYER_SCHEDULING_NONE;
    p->mode = PLAYER_MODE_SONG;
    // Called as an ordinary function, playback runs on the test's own thread and is finished when
    // the bytes are read below.
    player_thread(p.get());
    // Tick 1 sends nothing, as the cell is still a plain set. The edit comes after it, and tick 2
    // sends 100 - 2 * 20 = 60: the slide's value follows the tick's place in the line, not the
    // moment of the edit.
    EXPECT_EQ(describe(m.bytes(1)), describe(smf("@0 cc 0 7 100; @2 cc 0 7 60; @3 cc 0 7 40; @4 cc 0 7 20; @5 cc 0 7 0")));
}

// Renders `s` with a bound of `max_ticks`; `ended` tells whether it came to its end.
std::vector<std::uint8_t> render_within(song* s, unsigned max_ticks, bool& ended) {
    // Each call renders into a new buffer, so results of different bounds can be compared; a
    // buffer without data gives an empty vector.
    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    ended = player_render_song_within(s, buffer.get(), max_ticks);
    return midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
}

TEST(RenderSong, ATickBoundEndsASongThatNeverEndsAndKeepsOneThatDoes) {
    // Two lines of 6 ticks: the song takes 12 ticks.
    song_ptr s = make_song(1, 2);
    note(s.get(), 0, 0, 0, key(60), add_instrument(s.get(), 1, 0));
    bool ended = false;
    // A bound equal to the song's length still counts as reaching the end.
    EXPECT_EQ(render_within(s.get(), 12, ended), render(s.get()));
    EXPECT_TRUE(ended);
    // One tick short of 12 has to report the song as cut off.
    render_within(s.get(), 11, ended);
    EXPECT_FALSE(ended);
    // A bound of 0 means no bound, so the whole song is rendered.
    EXPECT_EQ(render_within(s.get(), 0, ended), render(s.get()));
    EXPECT_TRUE(ended);

    // A jump back to position 0 on every pass: the song never wraps.
    song_ptr loop = make_song(1, 1);
    note(loop.get(), 0, 0, 0, key(60), add_instrument(loop.get(), 1, 0));
    command(loop.get(), 0, 0, 0, 0, 3, 0);
    // The bound of 60 is ten passes of 6 ticks, so the tick just beyond it begins a new pass and
    // strikes the note once more.
    const auto bytes = render_within(loop.get(), 60, ended);
    EXPECT_FALSE(ended);
    // Ten passes and the tick beyond the bound, each with its note, then the closing note-off.
    std::string want = "@0 tempo 130; @0 on 0 60 127;";
    for (int t = 6; t <= 60; t += 6) want += " @" + std::to_string(t) + " off 0 60 127; @" + std::to_string(t) + " on 0 60 127;";
    // The note struck on tick 60 is still held when rendering is cut off, and its note-off follows
    // one tick later.
    want += " @61 off 0 60 127";
    EXPECT_EQ(describe(bytes), describe(smf(want)));
}

}  // namespace
