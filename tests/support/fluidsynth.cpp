// FluidSynth for tests: starting it with the file audio driver and the ALSA
// sequencer MIDI driver, finding its sequencer client by its process id,
// quitting it through its command shell so that the WAV is closed properly;
// and the two ends of an offline rendering: received events written as a
// Standard MIDI File, and FluidSynth's fast renderer turning one into a WAV.
#include "tests/support/fluidsynth.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/test_files.h"

extern char** environ;

namespace ravlo_test {

namespace {

using steady = std::chrono::steady_clock;

// Starts `argv` with stdin from `in` (or /dev/null) and stdout and stderr into `log`.
pid_t spawn(const std::vector<std::string>& argv, int in, const std::string& log) {
    // File actions run in the child in the order they are added, so descriptor 1 must be opened
    // before it is copied onto 2.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy on descriptor 0 does not inherit close-on-exec, so the child keeps its stdin even
    // though the pipe end behind `in` closes when the program starts.
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The log is appended to and not truncated, so a second run with the same path adds to what
    // the first one left.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so `err` is tested here and errno is not
    // consulted.
    int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return err == 0 ? pid : -1;
}

// Waits for `pid` to end within `timeout`; its wait status, or -1 when it did not end.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    // The process is checked before the deadline, so even a zero timeout makes one check. A status
    // returned here has also reaped the child: its pid must not be waited for or signalled again.
    auto end = steady::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -1;
        if (steady::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The client number named `name` and its first port that takes subscriptions; false when there is none yet.
bool find_client(snd_seq_t* seq, const std::string& name, int& client, int& port) {
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    // Starting from -1 makes the query begin with the first client; the port search below does the
    // same for each client that matches.
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq, cinfo) >= 0) {
        if (name != snd_seq_client_info_get_name(cinfo)) continue;
        int c = snd_seq_client_info_get_client(cinfo);
        snd_seq_port_info_set_client(pinfo, c);
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(seq, pinfo) >= 0) {
            unsigned caps = snd_seq_port_info_get_capability(pinfo);
            // WRITE lets others send to the port and SUBS_WRITE lets them subscribe to it; both
            // are needed. A client that has its name but no such port yet does not count, so the
            // caller keeps polling.
            if ((caps & SND_SEQ_PORT_CAP_WRITE) && (caps & SND_SEQ_PORT_CAP_SUBS_WRITE)) {
                client = c;
                port = snd_seq_port_info_get_port(pinfo);
                return true;
            }
        }
    }
    return false;
}

// Writes a variable-length quantity: seven bits to a byte, highest group first, with the top bit
// set on all but the last byte. The groups come out of `v` lowest first, so they are kept in `tmp`
// and pushed in reverse: 1000 gives 0x68, then 0x87, and is written as 87 68. Five bytes hold any
// 32-bit value.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

// Most significant byte first, as MIDI files store their numbers: 500 in two bytes becomes 01 F4.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The MIDI file bytes of one received event (after its delta time); empty for events a file does not hold.
std::vector<std::uint8_t> file_bytes(const seq_event& e) {
    auto ch = static_cast<std::uint8_t>(e.channel & 0x0F);
    auto b = [](int v) { return static_cast<std::uint8_t>(v & 0x7F); };
    switch (e.type) {
    case SND_SEQ_EVENT_NOTEON: return {static_cast<std::uint8_t>(0x90 | ch), b(e.note), b(e.velocity)};
    case SND_SEQ_EVENT_NOTEOFF: return {static_cast<std::uint8_t>(0x80 | ch), b(e.note), b(e.velocity)};
    case SND_SEQ_EVENT_KEYPRESS: return {static_cast<std::uint8_t>(0xA0 | ch), b(e.note), b(e.velocity)};
    case SND_SEQ_EVENT_CONTROLLER: return {static_cast<std::uint8_t>(0xB0 | ch), b(e.param), b(e.value)};
    case SND_SEQ_EVENT_PGMCHANGE: return {static_cast<std::uint8_t>(0xC0 | ch), b(e.value)};
    case SND_SEQ_EVENT_CHANPRESS: return {static_cast<std::uint8_t>(0xD0 | ch), b(e.value)};
    case SND_SEQ_EVENT_PITCHBEND: {
        // The sequencer centres a bend on 0, the file on 8192, stored as two 7-bit halves with the
        // lower one first. No bend becomes 8192 and is written as 00 40.
        int v = std::clamp(e.value + 8192, 0, 16383);
        return {static_cast<std::uint8_t>(0xE0 | ch), b(v), b(v >> 7)};
    }
    case SND_SEQ_EVENT_SYSEX: {
        if (e.sysex.empty()) return {};
        std::vector<std::uint8_t> out;
        // A message's first piece starts with F0; later pieces go as F7 escapes.
        bool first = e.sysex.front() == 0xF0;
        out.push_back(first ? 0xF0 : 0xF7);
        // The F0 has already gone out as the status byte, so it is left out of both the length and
        // the data: F0 7E F7 is written as F0 02 7E F7. A later piece keeps all its bytes after
        // the added F7.
        auto from = e.sysex.begin() + (first ? 1 : 0);
        put_vlq(out, static_cast<std::uint32_t>(e.sysex.end() - from));
        out.insert(out.end(), from, e.sysex.end());
        return out;
    }
    default: return {};
    }
}

// Least significant byte first, as WAV files store their numbers: 44 AC 00 00 gives 44100.
std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

fluidsynth::fluidsynth(const options& opts) : log_path_(opts.wav + ".log") {
    int in[2];
    // Close-on-exec keeps the write end out of the child. If it held a copy, its command input
    // would not reach end of file when quit() closes ours.
    if (pipe2(in, O_CLOEXEC) < 0) {
        error_ = "cannot create a pipe";
        return;
    }
    pid_ = spawn({"fluidsynth", "-a", "file", "-m", "alsa_seq", "-r", std::to_string(opts.rate), "-R", "0", "-C",
                  "0", "-o", "audio.file.name=" + opts.wav, "-o", "audio.file.type=wav", opts.soundfont},
                 in[0], log_path_);
    close(in[0]);
    shell_ = in[1];
    if (pid_ < 0) {
        error_ = "cannot start fluidsynth (package fluidsynth)";
        return;
    }
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        error_ = "cannot open the sequencer";
        return;
    }
    // The pid in the name tells this instance apart from any other FluidSynth on the same
    // sequencer.
    const std::string name = "FLUID Synth (" + std::to_string(pid_) + ")";
    auto end = steady::now() + opts.start_timeout;
    while (!find_client(seq, name, client_, port_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so the pid is forgotten here; otherwise the destructor
            // would try to quit a process that is gone.
            pid_ = -1;
            error_ = "fluidsynth ended before its client appeared: " + log();
            break;
        }
        // On a timeout `pid_` stays set while `client_` is still -1: ok() is false, and the
        // destructor still ends the running process.
        if (steady::now() >= end) {
            error_ = "no client \"" + name + "\" within " + std::to_string(opts.start_timeout.count()) +
                     " s: " + log();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This handle served only the search; both breaks and the successful end of the loop come
    // through here.
    snd_seq_close(seq);
}

fluidsynth::~fluidsynth() {
    if (pid_ > 0) quit(std::chrono::seconds(20));
    // Still open only when quit() did not run, because the process failed to start or ended early.
    if (shell_ >= 0) close(shell_);
}

std::string fluidsynth::address() const {
    return std::to_string(client_) + ":" + std::to_string(port_);
}

std::string fluidsynth::log() const { return read_file(log_path_); }

bool fluidsynth::quit(std::chrono::seconds timeout) {
    if (pid_ <= 0) return false;
    static const char command[] = "quit\n";
    // The size less one leaves out the terminating zero, so just the five characters of the
    // command are sent.
    bool said = shell_ >= 0 && write(shell_, command, sizeof command - 1) == static_cast<ssize_t>(sizeof command - 1);
    if (shell_ >= 0) close(shell_);
    shell_ = -1;
    int status = said ? wait_exit(pid_, timeout) : -1;
    if (status == -1) {
        // Reached when the command could not be written as well as when the time ran out. The wait
        // after the kill reaps the process so that no zombie stays behind.
        kill(pid_, SIGKILL);
        wait_exit(pid_, std::chrono::seconds(5));
        error_ = "fluidsynth did not quit within " + std::to_string(timeout.count()) + " s";
    }
    // Cleared whatever the outcome: a second quit() returns false at once, and ok() is false from
    // here on.
    pid_ = -1;
    client_ = -1;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

wav_info read_wav(const std::string& path) {
    wav_info info;
    std::string data = read_file(path);
    auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // The length is checked first, so the two comparisons stay inside the data.
    if (data.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return info;
    int bits = 0;
    int format = 0;
    // Walks the chunks, each a four-byte name and a four-byte size before its body. Chunks other
    // than the two handled here are stepped over.
    for (std::size_t at = 12; at + 8 <= data.size();) {
        std::size_t size = le(p + at + 4, 4);
        std::size_t body = at + 8;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= data.size()) {
            format = static_cast<int>(le(p + body, 2));
            info.channels = static_cast<int>(le(p + body + 2, 2));
            info.rate = static_cast<int>(le(p + body + 4, 4));
            bits = static_cast<int>(le(p + body + 14, 2));
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            // A data chunk that comes before the format chunk finds `format` still 0 and ends here
            // with `ok` false.
            if ((format != 1 && format != 0xFFFE) || bits != 16 || info.channels <= 0) return info;
            // The stated size may exceed what the file holds, so it is cut to the bytes present.
            // The loop condition keeps `body` within the data, so the subtraction cannot wrap.
            std::size_t bytes = std::min(size, data.size() - body);
            std::size_t samples = bytes / 2;
            int peak = 0;
            for (std::size_t i = 0; i < samples; ++i) {
                auto s = static_cast<std::int16_t>(le(p + body + 2 * i, 2));
                // Widened to int before taking the magnitude, since 32768 does not fit in 16 bits:
                // a sample of -32768 gives a peak of exactly 1.
                peak = std::max(peak, std::abs(static_cast<int>(s)));
            }
            info.frames = samples / static_cast<std::size_t>(info.channels);
            info.peak = peak / 32768.0;
            info.ok = true;
            return info;
        }
        // Chunks are padded to an even length that the size does not count: after a body of 5
        // bytes the next header is 6 further on.
        at = body + size + (size & 1);
    }
    return info;
}

double wav_peak(const std::string& path) {
    wav_info info = read_wav(path);
    return info.ok ? info.peak : -1;
}

bool write_midi_file(const std::vector<seq_event>& events, const std::string& path) {
    std::vector<seq_event> sorted(events);
    // A stable sort keeps events with equal times in the order they were received, so a program
    // change stays ahead of the note it was sent for.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    // 500 ticks per quarter at 120 beats per minute: one tick per millisecond.
    std::vector<std::uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    double start = sorted.empty() ? 0 : sorted.front().time;
    std::uint32_t last = 0;
    for (const auto& e : sorted) {
        auto bytes = file_bytes(e);
        // `last` is not moved for a skipped event, so the next delta still counts from the last
        // event written.
        if (bytes.empty()) continue;
        // Absolute times are rounded, not the gaps, so rounding errors do not add up: 10.4 ms and
        // 20.8 ms become ticks 10 and 21, with deltas 10 and 11. The sort keeps the deltas from
        // going negative.
        auto tick = static_cast<std::uint32_t>(std::llround(std::max(0.0, e.time - start) * 1000));
        put_vlq(track, tick - last);
        last = tick;
        track.insert(track.end(), bytes.begin(), bytes.end());
    }
    // A second of silence after the last event lets the notes ring out.
    put_vlq(track, 1000);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    put_be(file, 6, 4);
    put_be(file, 0, 2);
    put_be(file, 1, 2);
    put_be(file, 500, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The chunk states its length before its data, which is why the track is built complete in its
    // own vector.
    put_be(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Flushing brings out write errors before the result is taken; a failed open also leaves the
    // stream false.
    return static_cast<bool>(out.flush());
}

bool render_midi_file(const std::string& midi, const std::string& wav, const std::string& soundfont) {
    pid_t pid = spawn({"fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", "44100", "-T", "wav", "-F", wav,
                       soundfont, midi},
                      -1, wav + ".log");
    if (pid < 0) return false;
    int status = wait_exit(pid, std::chrono::minutes(5));
    if (status == -1) {
        kill(pid, SIGKILL);
        wait_exit(pid, std::chrono::seconds(5));
        return false;
    }
    // An exit status of 0 is not enough: the WAV is read back, so a missing or unreadable one also
    // counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_wav(wav).ok;
}

}  // namespace ravlo_test
