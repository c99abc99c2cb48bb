// The status line and the main thread's status loop.
#include "app/status.h"

#include <cstdio>
#include <ctime>

#include "model/song.h"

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

}  // namespace

std::string status_line(const song& song, const console_status& status) {
    const int time = status.time.load(std::memory_order_relaxed);
    const int section = status.section.load(std::memory_order_relaxed);
    const int playseq = status.playseq.load(std::memory_order_relaxed);
    const int position = status.position.load(std::memory_order_relaxed);
    const int block = status.block.load(std::memory_order_relaxed);
    const int line = status.line.load(std::memory_order_relaxed);
    char text[256];
    std::snprintf(text, sizeof text,
                  "%c[80D%.2d:%.2d: Section %.2d/%.2d - Position %.2d/%.2d - Block %.2d/%.2d - Line "
                  "%.2d/%.2d",
                  27, time / 60, time % 60, section + 1, song.numsections(), position + 1,
                  playseq_length(song, playseq), block + 1, song.numblocks(), line,
                  block_length(song, block));
    return text;
}

void status_loop(const song& song, const std::atomic<int>& running, const std::function<void()>& between) {
    const timespec pause{0, 40000};
    while (running.load() != 0) {
        if (status_values.refresh.load(std::memory_order_relaxed) != 0) {
            std::fputs(status_line(song, status_values).c_str(), stdout);
            std::fflush(stdout);
            status_values.refresh.store(0, std::memory_order_relaxed);
        }
        if (between) between();
        nanosleep(&pause, nullptr);
    }
}
