// libfluidsynth, loaded when a WAV file is asked for.
//
// The synthesiser library brings some sixty shared objects with it (audio
// servers, SDL, X11, codecs). ravlo-render does not link it, so that its
// start, its help and every MIDI file it writes pay nothing for them: the
// library is opened with dlopen the first time a WAV rendering needs it, and
// its functions are reached through the table below. The table's entries
// have the types the library's own header gives them, so a call through it is
// checked as a direct call would be.
#pragma once

#include <fluidsynth.h>

#include <string>

// The library's functions that the WAV rendering uses.
struct fluidsynth_library {
    decltype(&::fluid_set_log_function) fluid_set_log_function = nullptr;
    decltype(&::new_fluid_settings) new_fluid_settings = nullptr;
    decltype(&::delete_fluid_settings) delete_fluid_settings = nullptr;
    decltype(&::fluid_settings_setnum) fluid_settings_setnum = nullptr;
    decltype(&::fluid_settings_setint) fluid_settings_setint = nullptr;
    decltype(&::new_fluid_synth) new_fluid_synth = nullptr;
    decltype(&::delete_fluid_synth) delete_fluid_synth = nullptr;
    decltype(&::fluid_is_soundfont) fluid_is_soundfont = nullptr;
    decltype(&::fluid_synth_sfload) fluid_synth_sfload = nullptr;
    decltype(&::fluid_synth_write_s16) fluid_synth_write_s16 = nullptr;
    decltype(&::fluid_synth_sysex) fluid_synth_sysex = nullptr;
    decltype(&::fluid_synth_noteon) fluid_synth_noteon = nullptr;
    decltype(&::fluid_synth_noteoff) fluid_synth_noteoff = nullptr;
    decltype(&::fluid_synth_key_pressure) fluid_synth_key_pressure = nullptr;
    decltype(&::fluid_synth_cc) fluid_synth_cc = nullptr;
    decltype(&::fluid_synth_program_change) fluid_synth_program_change = nullptr;
    decltype(&::fluid_synth_channel_pressure) fluid_synth_channel_pressure = nullptr;
    decltype(&::fluid_synth_pitch_bend) fluid_synth_pitch_bend = nullptr;
};

// The library, opened on the first call and kept for the life of the
// process; null when it cannot be opened or lacks a function, with `error`
// one line saying so and which package provides it. Main thread only.
const fluidsynth_library* fluidsynth_open(std::string& error);
