// Block editing. The resizing operations build new zero-filled grids and copy
// over the cells that the old and the new shape share, so a block's grids
// always have exactly the size its dimensions give.
#include "model/block_edit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "model/block_area.h"
#include "model/refusal.h"
#include "model/song_limits.h"
#include "util/null_arg.h"

namespace ravlo {

namespace lim = song_file_limits;

namespace {

// True when a block may take these dimensions; otherwise reports that
// `operation` refused `count` `unit` and why.
bool may_reshape(const char* operation, long long count, const char* unit, int tracks, int lines, int pages) {
    const std::string what = std::to_string(count) + " " + unit;
    if (tracks > lim::max_tracks) {
        lim::report_refused(operation, what, "a block has at most " + std::to_string(lim::max_tracks) + " tracks");
        return false;
    }
    if (lines > lim::max_lines) {
        lim::report_refused(operation, what, "a block has at most " + std::to_string(lim::max_lines) + " lines");
        return false;
    }
    if (pages > lim::max_commandpages) {
        lim::report_refused(operation, what,
                            "a block has at most " + std::to_string(lim::max_commandpages) + " command pages");
        return false;
    }
    if (lim::grid_bytes(tracks, lines, pages) > lim::max_grid_bytes) {
        lim::report_refused(operation, what,
                            "the block's grids would take " + std::to_string(lim::grid_bytes(tracks, lines, pages)) +
                                " bytes, more than " + std::to_string(lim::max_grid_bytes));
        return false;
    }
    return true;
}

// Copies the rows two grids share: `pages` pages of `lines` rows each, the
// first `bytes` bytes of every row. Rows are one line of one page of a grid
// (`from_row` and `to_row` bytes long, `from_lines` and `to_lines` to the page).
void copy_rows(const std::uint8_t* from, std::size_t from_row, std::size_t from_lines, std::uint8_t* to,
               std::size_t to_row, std::size_t to_lines, std::size_t pages, std::size_t lines, std::size_t bytes) {
    if (bytes == 0 || lines == 0) return;
    for (std::size_t p = 0; p < pages; p++) {
        const std::uint8_t* source = from + p * from_lines * from_row;
        std::uint8_t* target = to + p * to_lines * to_row;
        if (bytes == from_row && bytes == to_row) {
            std::memcpy(target, source, lines * bytes);  // whole rows: one run of bytes
            continue;
        }
        for (std::size_t line = 0; line < lines; line++) std::memcpy(target + line * to_row, source + line * from_row, bytes);
    }
}

// Rebuilds the grids of a block for a new number of tracks and lines,
// keeping the cells both shapes share.
void reshape(block& b, int tracks, int length) {
    const auto pages = static_cast<std::size_t>(b.commandpages);
    const std::size_t cells = static_cast<std::size_t>(tracks) * static_cast<std::size_t>(length);
    std::vector<std::uint8_t> notes(2 * cells), commands(2 * cells * pages);
    const std::size_t old_row = 2 * static_cast<std::size_t>(b.tracks), new_row = 2 * static_cast<std::size_t>(tracks);
    const auto old_lines = static_cast<std::size_t>(b.length), new_lines = static_cast<std::size_t>(length);
    const std::size_t lines = std::min(old_lines, new_lines), bytes = std::min(old_row, new_row);
    copy_rows(b.notes.data(), old_row, old_lines, notes.data(), new_row, new_lines, 1, lines, bytes);
    copy_rows(b.commands.data(), old_row, old_lines, commands.data(), new_row, new_lines, pages, lines, bytes);
    b.notes = std::move(notes);
    b.commands = std::move(commands);
    b.tracks = tracks;
    b.length = length;
}

}  // namespace

std::uint8_t block_get_instrument(block* block, int line, int track) {
    RAVLO_CHECK_NULL(block, "block", 0);
    return block->note_cell(line, track)[1];
}

void block_set_instrument(block* block, int line, int track, std::uint8_t instrument) {
    RAVLO_CHECK_NULL(block, "block");
    block->note_cell(line, track)[1] = instrument;
}

void block_set_command(block* block, int line, int track, int commandpage, std::uint8_t position,
                       std::uint8_t digit) {
    RAVLO_CHECK_NULL(block, "block");
    std::uint8_t& byte = block->command_cell(line, track, commandpage)[(position / 2) & 1];
    if (position % 2 == 0)
        byte = static_cast<std::uint8_t>((byte & 0x0f) | (digit << 4));
    else
        byte = static_cast<std::uint8_t>((byte & 0xf0) | (digit & 0x0f));
}

bool block_set_tracks(block* block, int tracks) {
    RAVLO_CHECK_NULL(block, "block", false);
    if (tracks < 1) return false;  // a block keeps at least one track
    if (!may_reshape(__func__, tracks, "tracks", tracks, block->length, block->commandpages)) return false;
    reshape(*block, tracks, block->length);
    return true;
}

bool block_set_length(block* block, int length) {
    RAVLO_CHECK_NULL(block, "block", false);
    if (length < 1) return false;  // a block keeps at least one line
    if (!may_reshape(__func__, length, "lines", block->tracks, length, block->commandpages)) return false;
    reshape(*block, block->tracks, length);
    return true;
}

bool block_set_commandpages(block* block, int commandpages) {
    RAVLO_CHECK_NULL(block, "block", false);
    if (commandpages < 1) return false;  // a block keeps at least one page
    if (!may_reshape(__func__, commandpages, "command pages", block->tracks, block->length, commandpages))
        return false;
    // Pages are the outermost dimension: the first pages are one run of bytes.
    const std::size_t page = 2 * static_cast<std::size_t>(block->tracks) * block->length;
    block->commands.resize(page * commandpages, 0);
    block->commandpages = commandpages;
    return true;
}

bool block_set_name(block* block, const char* name) {
    RAVLO_CHECK_NULL(block, "block", false);
    const std::size_t bytes = name != nullptr ? lim::name_bytes(name) : 0;
    if (bytes > lim::max_name_bytes) {
        lim::report_refused(__func__, "a name of " + std::to_string(bytes) + " bytes",
                            "a name has at most " + std::to_string(lim::max_name_bytes));
        return false;
    }
    if (name != nullptr)
        block->name = name;
    else
        block->name.reset();  // no text: the block has no name
    return true;
}

block* block_copy(block* block, int start_track, int start_line, int end_track, int end_line) {
    RAVLO_CHECK_NULL(block, "block", nullptr);
    const block_area a = block_clamp_area(*block, start_track, start_line, end_track, end_line);
    struct block* copy = block_new(a.tracks(), a.lines(), block->commandpages);
    for (int line = a.start_line; line <= a.end_line; line++)
        for (int track = a.start_track; track <= a.end_track; track++)
            block_copy_cell(*block, line, track, *copy, line - a.start_line, track - a.start_track,
                      block->commandpages);
    return copy;
}

void block_paste(block* block, struct block* from, int track, int line) {
    RAVLO_CHECK_NULL(block, "block");
    RAVLO_CHECK_NULL(from, "from");
    // Pasting a block into itself reads from a copy, so that no cell is
    // read after it has been overwritten.
    std::unique_ptr<struct block> own_copy;
    if (from == block) {
        own_copy = std::make_unique<struct block>(*block);
        from = own_copy.get();
    }
    // Only the part of the source that lands inside the block is written;
    // a position before the first line or track cuts the source's start.
    // Widened, so that no position can overflow.
    const long long first_line = std::max(0LL, -static_cast<long long>(line));
    const long long last_line = std::min<long long>(from->length, 0LL + block->length - line);
    const long long first_track = std::max(0LL, -static_cast<long long>(track));
    const long long last_track = std::min<long long>(from->tracks, 0LL + block->tracks - track);
    const int pages = std::min(block->commandpages, from->commandpages);
    for (long long r = first_line; r < last_line; r++)
        for (long long c = first_track; c < last_track; c++)
            block_copy_cell(*from, static_cast<int>(r), static_cast<int>(c), *block,
                      static_cast<int>(line + r), static_cast<int>(track + c), pages);
}

void block_clear(block* block, int start_track, int start_line, int end_track, int end_line) {
    RAVLO_CHECK_NULL(block, "block");
    const block_area a = block_clamp_area(*block, start_track, start_line, end_track, end_line);
    for (int line = a.start_line; line <= a.end_line; line++)
        for (int track = a.start_track; track <= a.end_track; track++) block_clear_cell(*block, line, track);
}

}  // namespace ravlo
