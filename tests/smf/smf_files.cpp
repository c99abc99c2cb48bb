// Test files and programs (smf_files.h).
#include "tests/smf/smf_files.h"

#include <sys/wait.h>

#include <cstdio>

namespace smf_test {

// Cuts the value into groups of seven bits, lowest first, and puts each higher group in front with
// its top bit set. 500 is 0x1F4: the low group gives 0x74, the rest is 3, so the result is 0x83
// 0x74. Zero still gives one byte.
bytes quantity(std::uint32_t v) {
    bytes out{static_cast<std::uint8_t>(v & 0x7F)};
    while ((v >>= 7) != 0) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

// Copies exactly four characters of the type and no terminator, so a shorter string would be read
// past its end.
bytes chunk(const char* type, const bytes& body) {
    bytes out(type, type + 4);
    const auto n = static_cast<std::uint32_t>(body.size());
    // The length goes in big-endian, highest byte first, and counts the body alone.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bytes header(int format, int tracks, int division) {
    return chunk("MThd", {0, static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(tracks >> 8),
                          static_cast<std::uint8_t>(tracks), static_cast<std::uint8_t>(division >> 8),
                          static_cast<std::uint8_t>(division)});
}

bytes file(int format, int division, const std::vector<bytes>& tracks) {
    bytes out = header(format, static_cast<int>(tracks.size()), division);
    // Each body is copied, so the end-of-track event added to it never reaches the caller's
    // vector.
    for (bytes t : tracks) {
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
        const bytes c = chunk("MTrk", t);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

int run(const std::string& command, std::string& out) {
    out.clear();
    // Reads to the end of the pipe before pclose, so a program with much output cannot block on a
    // full pipe.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    // A program ended by a signal gives -1, the same as a shell that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string program(const std::string& name) { return std::string(RAVLO_BINARY_DIR) + "/tools/" + name; }

// The readers run one after another and the first complaint is returned. The path stands in single
// quotes in each command, so it must not contain one.
std::string independent_readers_fault(const std::string& path, bool smpte) {
    std::string out;
    // mido reads strictly: a bad byte raises.
    if (run("/usr/bin/python3 -c 'import sys, mido; mido.MidiFile(sys.argv[1])' '" + path + "'", out) != 0 || !out.empty())
        return "mido: " + out;
    // timidity with the General MIDI SoundFont the tests use, not its own configuration.
    const std::string config = path + ".timidity.cfg";
    if (FILE* c = std::fopen(config.c_str(), "w")) {
        std::fputs("soundfont /usr/share/sounds/sf2/TimGM6mb.sf2\n", c);
        std::fclose(c);
    }
    // The missing first letter lets one search match both "Warning" and "warning".
    if (run("timidity -c '" + config + "' -idqq -Ol -o /dev/null '" + path + "'", out) != 0 || out.find("arning") != std::string::npos ||
        out.find("rror") != std::string::npos)
        return "timidity: " + out;
    if (smpte) return "";
    if (run("fluidsynth -ni -q -F /dev/null -r 22050 /usr/share/sounds/sf2/TimGM6mb.sf2 '" + path + "'", out) != 0 ||
        out.find("nrecognized") != std::string::npos || out.find("rror") != std::string::npos ||
        out.find("arning") != std::string::npos)
        return "fluidsynth: " + out;
    return "";
}

}  // namespace smf_test
