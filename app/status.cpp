// The status line and the main thread's status loop.
#include "app/status.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "app/loop_wait.h"
#include "app/wakeup.h"
#include "model/song.h"

using namespace ravlo;

namespace {

// The `length` of playseq `number`, 0 when the song has no such playseq.
int playseq_length(const song& song, int number) {
    if (number < 0 || number >= song.numplayseqs() || !song.playseqs[number]) return 0;
    return song.playseqs[number]->length();
}

// The `length` of block `number`, 0 when the song has no such block.
int block_length(const song& song, int number) {
    if (number < 0 || number >= song.numblocks() || !song.blocks[number]) return 0;
    return song.blocks[number]->length;
}

// Appends `value` in decimal with at least two digits, as printf's "%.2d" writes it.
void append_number(std::string& text, long long value) {
    if (value < 0) text += '-';
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (count < 2) digits[count++] = '0';
    while (count > 0) text += digits[--count];
}

// Writes all of `out` to standard output in one write(2) as a rule, after
// whatever stdio still holds for it. An output that fails (closed, full
// without blocking) loses the status line, as stdio would.
void write_out(std::string_view out) {
    if (__fpending(stdout) > 0) std::fflush(stdout);
    while (!out.empty()) {
        const ssize_t written = write(STDOUT_FILENO, out.data(), out.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        out.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void status_append(std::string& text, const song& song, const console_status& status) {
    const int time = status.time.load(std::memory_order_relaxed);
    const int section = status.section.load(std::memory_order_relaxed);
    const int playseq = status.playseq.load(std::memory_order_relaxed);
    const int position = status.position.load(std::memory_order_relaxed);
    const int block = status.block.load(std::memory_order_relaxed);
    const int line = status.line.load(std::memory_order_relaxed);
    // Written digit by digit: the line is made once a line of the song, and
    // printf's machinery cost more than all the rest of a print.
    append_number(text, time / 60);
    text += ':';
    append_number(text, time % 60);
    text += ": Section ";
    append_number(text, static_cast<long long>(section) + 1);
    text += '/';
    append_number(text, song.numsections());
    text += " - Position ";
    append_number(text, static_cast<long long>(position) + 1);
    text += '/';
    append_number(text, playseq_length(song, playseq));
    text += " - Block ";
    append_number(text, static_cast<long long>(block) + 1);
    text += '/';
    append_number(text, song.numblocks());
    text += " - Line ";
    append_number(text, line);
    text += '/';
    append_number(text, block_length(song, block));
}

std::string status_text(const song& song, const console_status& status) {
    std::string text;
    status_append(text, song, status);
    return text;
}

std::string status_line(const song& song, const console_status& status) {
    std::string text = "\x1b[80D";
    status_append(text, song, status);
    return text;
}

void status_loop(const song& song, const std::atomic<int>& running, const status_loop_options& options) {
    std::vector<pollfd> fds{{wakeup_fd(), POLLIN, 0}};
    fds.insert(fds.end(), options.inputs.begin(), options.inputs.end());
    loop_wait waiter;
    // Kept from print to print, so that a print allocates nothing once they have grown.
    std::string last, text, note, shown;
    // Prints the status when the refresh flag is up and the text differs from the last one printed.
    auto show = [&] {
        // Lowered before the values are read: a change while printing raises it and wakes us again.
        if (status_values.refresh.exchange(0, std::memory_order_acq_rel) == 0) return;
        const struct song& now = options.current != nullptr ? **options.current : song;
        text.clear();
        if (!options.plain) text += "\x1b[80D";
        status_append(text, now, status_values);
        if (options.note) {
            note = options.note();
            if (!note.empty()) {
                text += " - ";
                text += note;
            }
        }
        if (options.plain) text += '\n';
        if (text == last) return;
        std::string_view out = text;
        // On a terminal a shorter line leaves the end of the longer one: spaces cover it.
        if (!options.plain && text.size() < last.size()) {
            const std::size_t cover = last.size() - text.size();
            shown.assign(text).append(cover, ' ').append("\x1b[").append(std::to_string(cover)).append("D");
            out = shown;
        }
        write_out(out);
        last.swap(text);
    };
    bool finished = false;
    while (running.load() != 0 && !(finished = options.finished && options.finished())) {
        show();
        // Without an eventfd (it could not be made) the loop looks every millisecond.
        const int timeout_ms = fds[0].fd < 0 ? 1 : -1;
        if (!waiter.wait(fds, timeout_ms)) break;
        if (options.job_control) {
            if (options.stop_wanted && options.stop_wanted() && !options.plain && !last.empty()) {
                write_out("\n");
                last.clear();
            }
            if (options.job_control(fds)) {
                last.clear();
                status_values.refresh.store(1, std::memory_order_release);
            }
        }
        bool input = false;
        for (std::size_t i = 1; i < fds.size(); i++) {
            input |= (fds[i].revents & POLLIN) != 0;
            if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) fds[i].fd = -1;  // waited on no more
        }
        if (input && options.read_input) options.read_input();
    }
    // A player that ended by itself has reported its last line: it is shown,
    // however quickly the song went (untimed, it may end before one print).
    if (finished) show();
}
