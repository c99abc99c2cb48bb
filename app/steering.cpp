// The console's keys and control lines as steering commands.
#include "app/steering.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "cli/steering_options.h"

namespace {

using kind = steer_command::kind;

// Fields the command does not use keep their defaults, which matters because commands compare
// equal only when every field does.
steer_command make(kind k) {
    steer_command c;
    c.what = k;
    return c;
}

// `track` counts from 0. Whether the song has such a track is not known here; steer_apply checks
// it.
steer_command track_command(kind k, int track) {
    steer_command c = make(k);
    c.track = track;
    return c;
}

// `how` decides what `value` means: 5 as a step adds five percentage points, as a percent it sets
// 5%.
steer_command tempo_command(steer_command::tempo_kind how, int value) {
    steer_command c = make(kind::tempo);
    c.tempo_is = how;
    c.tempo = value;
    return c;
}

// The track a digit key stands for: 1-9 tracks 0-8, 0 track 9.
int digit_track(char c) { return c == '0' ? 9 : c - '1'; }

// A whole decimal number of at most 6 digits in `text`, nullopt otherwise.
std::optional<int> number(std::string_view text) {
    // The limit of six digits keeps the value at 999999 or less, so the conversion cannot overflow
    // an int. A sign is refused by the digit test, so callers take it off first.
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // atoi needs a terminated string, which a view does not promise, hence the copy.
    return std::atoi(std::string(text).c_str());
}

// The words of `line`, split at white space.
std::vector<std::string_view> words(std::string_view line) {
    // The words are views into `line` and hold only as long as its characters do.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
        const std::size_t from = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) i++;
        // White space at the end of the line leads here with nothing collected, and the test keeps
        // an empty word out: " jump 2:5 " gives just "jump" and "2:5".
        if (i > from) out.push_back(line.substr(from, i - from));
    }
    return out;
}

// "120", "90%", "+5%", "-5%".
std::optional<steer_command> tempo_value(std::string_view text) {
    using how = steer_command::tempo_kind;
    if (text.empty()) return std::nullopt;
    const bool percent = text.back() == '%';
    if (percent) text.remove_suffix(1);
    // A sign makes the value a step, and a step must have its percent sign: "-5%" becomes a step
    // of -5, while "+5" is refused. The limit of 1000 is on the size of the step; steer_apply
    // judges the tempo it leads to.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        const int sign = text[0] == '-' ? -1 : 1;
        const auto n = number(text.substr(1));
        if (!percent || !n || *n == 0 || *n > 1000) return std::nullopt;
        return tempo_command(how::step, sign * *n);
    }
    const auto n = number(text);
    if (!n || *n == 0) return std::nullopt;
    // The same upper limit as in steer_apply, so a larger percent is not a command at all and does
    // not reach its range message.
    if (percent) return *n <= 1000 ? std::optional(tempo_command(how::percent, *n)) : std::nullopt;
    return *n <= 999 ? std::optional(tempo_command(how::bpm, *n)) : std::nullopt;
}

// "S" or "S:P", from 1, numbers of at most 6 digits as on every control line.
std::optional<steer_command> jump_place(std::string_view text) {
    int section = 0, position = 0;
    if (!cli::steering_place(std::string(text), section, position)) return std::nullopt;
    // These count from 0, so 999998 is the typed 999999, the largest number of six digits.
    if (section >= 999999 || position >= 999999) return std::nullopt;
    steer_command c = make(kind::jump);
    c.section = section;
    // A negative position means the section's first.
    c.position = position < 0 ? 0 : position;
    return c;
}

}  // namespace

// Holds no state, so keys of several bytes, such as the arrows and `s` with a digit, are left to
// key_reader.
std::optional<steer_command> steer_key(char c) {
    switch (c) {
        case ' ': return make(kind::toggle_pause);
        case '+': return tempo_command(steer_command::tempo_kind::step, 5);
        case '-': return tempo_command(steer_command::tempo_kind::step, -5);
        case 'q': return make(kind::quit);
        default: break;
    }
    if (c >= '0' && c <= '9') return track_command(kind::mute, digit_track(c));
    return std::nullopt;
}

// Consumes one byte and returns a command only when that byte completes one. `state_` carries an
// unfinished key over to the next byte, even when it comes in a later feed.
std::optional<steer_command> key_reader::take(char c) {
    switch (state_) {
        case state::ground:
            if (c == '\x1b') {
                state_ = state::escape;
                return std::nullopt;
            }
            if (c == 's') {
                state_ = state::solo;
                return std::nullopt;
            }
            return steer_key(c);
        case state::solo:
            // Back to ground before the byte is looked at, so that take(c) below reads it as a
            // fresh key. After `s`, a space toggles the pause, and another `s` waits for a digit
            // again.
            state_ = state::ground;
            if (c >= '0' && c <= '9') return track_command(kind::solo, digit_track(c));
            return take(c);  // `s` before anything else is forgotten; the key counts as itself
        case state::escape:
            if (c == '[') {
                state_ = state::csi;
                parameters_.clear();
                return std::nullopt;
            }
            if (c == 'O') {
                state_ = state::ss3;
                return std::nullopt;
            }
            state_ = state::ground;  // Escape alone (or Alt with a key): no command
            // A second Escape may begin a sequence of its own and is read again. Other bytes are
            // dropped along with the first Escape, so Alt with `q` does not quit.
            return c == '\x1b' ? take(c) : std::nullopt;
        // Terminals in application cursor mode send arrows as ESC O and one letter. That one byte
        // ends the sequence whether or not it is known.
        case state::ss3:
            state_ = state::ground;
            switch (c) {
                case 'A': return make(kind::previous_section);
                case 'B': return make(kind::next_section);
                case 'C': return make(kind::next_position);
                case 'D': return make(kind::previous_position);
                case 'H': return make(kind::home);
                default: return std::nullopt;
            }
        case state::csi: {
            // Parameters and intermediates (0x20-0x3f) until the final byte.
            if (c >= 0x20 && c <= 0x3f) {
                // Past 16 bytes the parameters are no longer stored but still consumed, so a long
                // sequence cannot spill into ordinary keys.
                if (parameters_.size() < 16) parameters_ += c;
                return std::nullopt;
            }
            state_ = state::ground;
            // Modified arrows ("1;5C") count as the arrows.
            const std::string first = parameters_.substr(0, parameters_.find(';'));
            switch (c) {
                case 'A': return make(kind::previous_section);
                case 'B': return make(kind::next_section);
                case 'C': return make(kind::next_position);
                case 'D': return make(kind::previous_position);
                case 'H': return make(kind::home);
                // Keys sent as a number and `~`: 1 and 7 are Home. Others, such as ESC [ 3 ~ for
                // Delete, give nothing, and their digit does not toggle a mute because it was
                // taken as a parameter.
                case '~':
                    if (first == "1" || first == "7") return make(kind::home);
                    return std::nullopt;
                default: return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// An arrow split over two reads still works: ESC [ yields no command, and a C at the start of the
// next call yields next_position.
std::vector<steer_command> key_reader::feed(std::string_view bytes) {
    std::vector<steer_command> out;
    for (char c : bytes)
        if (auto command = take(c)) out.push_back(*command);
    return out;
}

// Words must match exactly, in lower case. A known verb with a missing or surplus word is no
// command, so "jump" alone and "next section 2" both give nullopt.
std::optional<steer_command> steer_parse_line(std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return std::nullopt;
    const std::string_view verb = w[0];
    if (w.size() == 1) {
        if (verb == "pause") return make(kind::pause);
        if (verb == "continue") return make(kind::resume);
        if (verb == "toggle") return make(kind::toggle_pause);
        if (verb == "previous") return make(kind::previous_position);
        if (verb == "next") return make(kind::next_position);
        if (verb == "home") return make(kind::home);
        if (verb == "quit") return make(kind::quit);
        return std::nullopt;
    }
    if (w.size() != 2) return std::nullopt;
    if (verb == "previous" && w[1] == "section") return make(kind::previous_section);
    if (verb == "next" && w[1] == "section") return make(kind::next_section);
    if (verb == "previous" && w[1] == "position") return make(kind::previous_position);
    if (verb == "next" && w[1] == "position") return make(kind::next_position);
    if (verb == "jump") return jump_place(w[1]);
    if (verb == "tempo") return tempo_value(w[1]);
    if (verb == "mute" || verb == "solo") {
        const auto n = number(w[1]);
        // Tracks are typed from 1 and stored from 0: "mute 3" gives track 2, and 0 is refused.
        // Unlike the digit keys, this reaches tracks beyond the tenth.
        if (!n || *n < 1) return std::nullopt;
        return track_command(verb == "mute" ? kind::mute : kind::solo, *n - 1);
    }
    return std::nullopt;
}
