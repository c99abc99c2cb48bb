// Rendering a song to audio offline: the timed MIDI messages of a
// rendering played into FluidSynth's synthesiser with a General MIDI
// SoundFont, and the sound it makes written as a WAV file (16-bit PCM,
// stereo). Nothing waits for a clock: the synthesiser computes the frames
// between one event and the next as fast as it can, so a song takes a small
// part of its playing time to render.
//
// The sound lasts from the song's first tick to the end of its last line,
// and then as long as the synthesiser still sounds (the notes' release,
// the reverb): until 10 ms of it stay below -90 dBFS, at most
// `tail_seconds` past the end. The last 10 ms fade out, so the sound never
// ends on a click; with no tail the sound is exactly as long as the song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/audio/timed_events.h"

// The SoundFont used when none is named: the first of these that exists.
// The system's default General MIDI font comes first, then the fonts of the
// Debian packages fluid-soundfont-gm and timgm6mb-soundfont.
inline const std::vector<std::string> wav_default_soundfonts = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
};
// The default SoundFont that exists here; empty when there is none.
std::string wav_find_soundfont();

// The largest 16-bit sample below -90 dBFS (32768 * 10^(-90/20) is 1.04).
constexpr std::int16_t wav_quiet_sample = 1;

struct wav_options {
    std::string soundfont;
    int sample_rate = 44100;
    double tail_seconds = 3.0;  // the longest sound past the song's end; 0 cuts it there
};

// Where the WAV file's bytes go, piece by piece; false stops the rendering.
using wav_sink = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

// Empty when a WAV file can be made here (the synthesiser library loads);
// otherwise one line saying why not. Loads the library on its first call.
std::string wav_unavailable();

// Renders `song` (frames at `options.sample_rate`) and hands the WAV file to
// `sink`. Empty on success; otherwise one line saying what failed.
std::string wav_render(const timed_song& song, const wav_options& options, const wav_sink& sink);
