// The synthesiser and the WAV file.
#include "tools/audio/wav_render.h"

#include "tools/audio/fluidsynth_library.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace {

constexpr int channels = 2;
constexpr int bytes_per_sample = 2;
// 4096 frames of two channels are 8192 samples or 16384 bytes. The file is handed to the sink in
// pieces of this size too.
constexpr std::size_t block_frames = 4096;  // frames computed per call between events

// The last message FluidSynth logged, for the one line that says what failed.
std::string& last_log() {
    static std::string message;
    return message;
}
// Copies the text, so it can still be read when wav_render builds its error line. A null message
// is stored as empty.
void keep_log(int, const char* message, void*) { last_log() = message != nullptr ? message : ""; }
// Installed for the levels below an error, so that FluidSynth's default handler does not print
// them.
void drop_log(int, const char*, void*) {}

// Writes the low byte first: 44100 is 0xAC44 and gives 44 AC 00 00 with a count of 4. The count
// must not exceed 4, as a shift by 32 bits is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; i++) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 44-byte header of a 16-bit PCM WAV file of `frames` frames.
std::vector<std::uint8_t> wav_header(std::uint32_t data_bytes, int rate) {
    std::vector<std::uint8_t> h = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 plus the data.
    // wav_render limits the data so that this sum fits 32 bits.
    put_le(h, 36 + data_bytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, channels, 2);
    put_le(h, static_cast<std::uint32_t>(rate), 4);
    // Bytes per second: 44100 frames of 2 channels with 2 bytes each make 176400.
    put_le(h, static_cast<std::uint32_t>(rate * channels * bytes_per_sample), 4);
    put_le(h, channels * bytes_per_sample, 2);
    put_le(h, 8 * bytes_per_sample, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put_le(h, data_bytes, 4);
    return h;
}

// Hands one message to the synthesiser.
void play(const fluidsynth_library& fl, fluid_synth_t* synth, const timed_event& e) {
    // The bytes come without F0 and F7, which is the form fluid_synth_sysex takes. The null
    // arguments say that no reply is wanted.
    if (e.sysex) {
        fl.fluid_synth_sysex(synth, reinterpret_cast<const char*>(e.bytes.data()), static_cast<int>(e.bytes.size()),
                          nullptr, nullptr, nullptr, 0);
        return;
    }
    // A channel message must hold at least its status byte; the low four bits are the channel, 0
    // to 15. Data bytes that a message does not have are read as 0 below.
    const int ch = e.bytes[0] & 0x0F;
    const int a = e.bytes.size() > 1 ? e.bytes[1] : 0;
    const int b = e.bytes.size() > 2 ? e.bytes[2] : 0;
    switch (e.bytes[0] & 0xF0) {
        case 0x80: fl.fluid_synth_noteoff(synth, ch, a); break;
        // In MIDI a note-on with velocity 0 means note-off.
        case 0x90: if (b == 0) fl.fluid_synth_noteoff(synth, ch, a); else fl.fluid_synth_noteon(synth, ch, a, b); break;
        case 0xA0: fl.fluid_synth_key_pressure(synth, ch, a, b); break;
        case 0xB0: fl.fluid_synth_cc(synth, ch, a, b); break;
        case 0xC0: fl.fluid_synth_program_change(synth, ch, a); break;
        case 0xD0: fl.fluid_synth_channel_pressure(synth, ch, a); break;
        // Two 7-bit halves, the low one first, make a 14-bit value: bytes 0 and 64 give 64 << 7 =
        // 8192, the centre position.
        case 0xE0: fl.fluid_synth_pitch_bend(synth, ch, a | (b << 7)); break;
        default: break;
    }
}

// The deleters carry the function table because the library is not linked. The table lives as long
// as the process, so the pointer stays valid.
struct settings_deleter {
    const fluidsynth_library* fl;
    void operator()(fluid_settings_t* s) const { fl->delete_fluid_settings(s); }
};
struct synth_deleter {
    const fluidsynth_library* fl;
    void operator()(fluid_synth_t* s) const { fl->delete_fluid_synth(s); }
};

}  // namespace

// The order of the list decides: the first readable file wins, and an empty string means there is
// none.
std::string wav_find_soundfont() {
    for (const auto& path : wav_default_soundfonts)
        if (access(path.c_str(), R_OK) == 0) return path;
    return {};
}

// fluidsynth_open writes to `error` only when it fails, so an empty result means WAV output can be
// used. Asking opens the library if that has not happened yet.
std::string wav_unavailable() {
    std::string error;
    fluidsynth_open(error);
    return error;
}

// Renders the whole song into memory before the first call of `sink`, because the header needs the
// final size. A synthesiser failure therefore writes nothing. Returns an empty string on success,
// otherwise one line with the reason.
std::string wav_render(const timed_song& song, const wav_options& options, const wav_sink& sink) {
    const std::uint64_t data_bytes = song.frames * channels * bytes_per_sample;
    // The header's size fields have 32 bits and one of them adds 36. At 44100 Hz the limit is
    // about 6 hours 45 minutes. Checking first avoids loading the library and reserving memory for
    // nothing.
    if (data_bytes > 0xFFFFFFFFull - 36) return "the song is too long for a WAV file (more than 4 GiB of sound)";
    std::string unavailable;
    const fluidsynth_library* library = fluidsynth_open(unavailable);
    if (library == nullptr) return unavailable;
    const fluidsynth_library& fl = *library;
    fl.fluid_set_log_function(FLUID_PANIC, keep_log, nullptr);
    fl.fluid_set_log_function(FLUID_ERR, keep_log, nullptr);
    for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG}) fl.fluid_set_log_function(level, drop_log, nullptr);

    // Declared before the synthesiser and so destroyed after it, as the synthesiser uses these
    // settings while it lives.
    std::unique_ptr<fluid_settings_t, settings_deleter> settings(fl.new_fluid_settings(), settings_deleter{&fl});
    if (!settings) return "cannot set up the synthesiser";
    fl.fluid_settings_setnum(settings.get(), "synth.sample-rate", options.sample_rate);
    fl.fluid_settings_setint(settings.get(), "synth.threadsafe-api", 0);
    fl.fluid_settings_setint(settings.get(), "synth.lock-memory", 0);
    std::unique_ptr<fluid_synth_t, synth_deleter> synth(fl.new_fluid_synth(settings.get()), synth_deleter{&fl});
    if (!synth) return "cannot start the synthesiser: " + last_log();
    if (!fl.fluid_is_soundfont(options.soundfont.c_str()))
        return "cannot load the SoundFont " + options.soundfont + ": not a SoundFont file";
    // Drops earlier messages, so that a failure below is not explained with an unrelated one.
    last_log().clear();
    if (fl.fluid_synth_sfload(synth.get(), options.soundfont.c_str(), 1) == FLUID_FAILED)
        return "cannot load the SoundFont " + options.soundfont + (last_log().empty() ? "" : ": " + last_log());

    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    std::vector<std::int16_t> sound;
    sound.reserve(static_cast<std::size_t>(song.frames) * channels);
    std::vector<std::int16_t> samples(block_frames * channels);
    // Appends `n` frames of the synthesiser's output; false when it failed.
    auto compute = [&](int n) {
        // Both channels go into one buffer, left from index 0 and right from index 1, each in
        // steps of 2, which gives the interleaved order a WAV file needs.
        if (fl.fluid_synth_write_s16(synth.get(), n, samples.data(), 0, channels, samples.data(), 1, channels) != FLUID_OK)
            return false;
        sound.insert(sound.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n) * channels);
        return true;
    };
    std::uint64_t frame = 0;
    std::size_t next = 0;
    // Plays the events that are due, then computes up to the next one, at most a block at a time:
    // with the next event at frame 10000 the steps are 4096, 4096 and 1808. Whatever is still
    // waiting lies after `frame`, so each step has at least one frame.
    while (frame < song.frames) {
        while (next < song.events.size() && song.events[next].frame <= frame) play(fl, synth.get(), song.events[next++]);
        std::uint64_t until = next < song.events.size() ? std::min(song.events[next].frame, song.frames) : song.frames;
        const auto n = static_cast<int>(std::min<std::uint64_t>(until - frame, block_frames));
        if (!compute(n)) return "the synthesiser failed: " + last_log();
        frame += static_cast<std::uint64_t>(n);
    }
    // The note-offs at the song's end start the notes' release.
    while (next < song.events.size()) play(fl, synth.get(), song.events[next++]);
    // The tail: the notes' release and the reverb after the song's end, in
    // steps of 10 ms, until a step stays below -90 dBFS (or the tail's bound).
    const int step = std::max(1, options.sample_rate / 100);
    // A negative tail length counts as none.
    const auto tail_frames = static_cast<std::uint64_t>(std::max(0.0, options.tail_seconds) * options.sample_rate);
    for (std::uint64_t tail = 0; tail < tail_frames;) {
        const auto n = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(step), tail_frames - tail));
        // Marks where this step's samples begin, so that only they are tested for quiet.
        const std::size_t from = sound.size();
        if (!compute(n)) return "the synthesiser failed: " + last_log();
        tail += static_cast<std::uint64_t>(n);
        const bool quiet = std::all_of(sound.begin() + static_cast<std::ptrdiff_t>(from), sound.end(),
                                       [](std::int16_t v) { return v >= -wav_quiet_sample && v <= wav_quiet_sample; });
        if (quiet) break;
    }
    // The last 10 ms fade out, so that a sound cut at the end leaves no click.
    const std::size_t total_frames = sound.size() / channels;
    // A sound shorter than one step fades over its whole length.
    const std::size_t fade = std::min<std::size_t>(static_cast<std::size_t>(step), total_frames);
    for (std::size_t i = 0; i < fade; i++) {
        const std::size_t f = total_frames - fade + i;
        // With 441 frames the gain runs from 440/441 down to exactly 0 on the last frame. It stays
        // below 1, so the product fits 16 bits.
        const double gain = static_cast<double>(fade - 1 - i) / static_cast<double>(fade);
        for (std::size_t c = 0; c < channels; c++) {
            std::int16_t& v = sound[f * channels + c];
            v = static_cast<std::int16_t>(std::lround(v * gain));
        }
    }

    // The first check counted only the song; the tail has been added since.
    const std::uint64_t sound_bytes = static_cast<std::uint64_t>(sound.size()) * bytes_per_sample;
    if (sound_bytes > 0xFFFFFFFFull - 36) return "the song is too long for a WAV file (more than 4 GiB of sound)";
    const auto header = wav_header(static_cast<std::uint32_t>(sound_bytes), options.sample_rate);
    if (!sink(header.data(), header.size())) return "cannot write the sound";
    for (std::size_t at = 0; at < sound.size(); at += block_frames * channels) {
        const std::size_t count = std::min(block_frames * channels, sound.size() - at);
        if (!sink(reinterpret_cast<const std::uint8_t*>(sound.data() + at), count * bytes_per_sample))
            return "cannot write the sound";
    }
    return {};
}
