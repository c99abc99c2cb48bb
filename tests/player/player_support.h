// Helpers for the player tests: small songs built in a few lines, a MIDI
// handle whose outputs are buffer interfaces (no sequencer needed), and
// Standard MIDI File event data written as readable text.
//
// Event text, one event per line or ';'-separated, each at an absolute tick:
//   "@0 on 0 60 127"  note-on  (channel, key, velocity)    also: off, at
//   "@6 cc 0 7 100"   controller (channel, number, value)
//   "@0 pc 0 72"      program change    "@0 cp 0 50" channel pressure
//   "@0 pw 0 64"      pitch wheel, 7-bit position in the high data byte
//   "@0 clock"        timing clock      "@0 tempo 130" set-tempo meta event
//   "@0 raw F0 03 43 10 F7"  bytes as they are (hex)
// `smf` turns such text into the bytes a buffer interface holds, with
// variable-length delta-times, so renderings compare byte for byte;
// `describe` turns bytes back into the text for readable failures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace player_test {

// A song of one block (tracks x lines, pages command pages), one playseq and
// one section; track records match the block. Tempo 130, `tpl` ticks per line.
song_ptr make_song(int tracks, int lines, int pages = 1, int tpl = 6);
// Appends `count` more blocks shaped like block 0 and plays blocks 0..n-1 in order.
void add_positions(song* s, int count);
// Appends an instrument with one output; its 1-based number for note cells.
int add_instrument(song* s, int interface, int channel, int hold = 0, int transpose = 0,
                   int defaultvelocity = 127);
// Adds another output to instrument number `number` (1-based).
void add_output(song* s, int number, int interface, int channel, int hold = 0, int transpose = 0);
// Note cell: note byte n (1 = MIDI key 0) and 1-based instrument k.
void note(song* s, int block, int line, int track, int n, int k);
// Command cell.
void command(song* s, int block, int line, int track, int page, int c, int v);
// Appends a message slot holding `bytes`.
void add_message(song* s, std::vector<std::uint8_t> bytes, bool autosend);

// MIDI key k as a note byte.
constexpr int key(int k) { return k + 1; }

// A MIDI handle without sequencer: output 0 the "No output" placeholder,
// outputs 1..n buffer interfaces.
struct buffer_midi {
    explicit buffer_midi(int buffers);
    ~buffer_midi();
    buffer_midi(const buffer_midi&) = delete;
    buffer_midi& operator=(const buffer_midi&) = delete;
    midi* handle() { return m.get(); }
    // The bytes collected by output i so far.
    std::vector<std::uint8_t> bytes(int i);
    std::unique_ptr<midi> m;
};

// The bytes of a rendering of the song into a fresh buffer interface.
std::vector<std::uint8_t> render(song* s);

// Event text to Standard MIDI File event bytes.
std::vector<std::uint8_t> smf(const std::string& events);
// Event bytes back to event text, one event per line.
std::string describe(const std::vector<std::uint8_t>& bytes);

}  // namespace player_test
