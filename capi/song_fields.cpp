// The song's own fields, what it holds, and its structure: blocks, playing
// sequences and the section list. Every edit holds the lock of a player
// that plays the song.
#include <string>

#include "capi/internal.h"
#include "model/song_edit.h"
#include "model/song_limits.h"

namespace ravlo {

namespace capi {

// Checks the arguments of the C calls, takes the player's lock and reads or changes the song
// behind the handle. The small checkers record their own message through fail, so a caller that
// gets false or null has only to return the matching status. A call resolves its handle and takes
// an edit_guard, in either order, then tests list positions against the counts as they stand under
// that lock before it touches a list. Block inserts and deletes pass through tracks_changed, and
// several edits end by having the attached player refresh its playseq and block while the lock is
// still held.
bool given(const void* pointer, const char* what) {
    if (pointer != nullptr) return true;
    fail(RAVLO_ERROR_ARGUMENT, std::string("null ") + what);
    return false;
}

// Covers both a null handle and a handle that holds no song. The pointer returned is still owned
// by the handle, so callers must not delete it. No lock is taken here; callers hold an edit_guard
// while they use the song's contents.
song* song_of(ravlo_song* s) {
    if (s == nullptr || !s->song) {
        fail(RAVLO_ERROR_ARGUMENT, "null song");
        return nullptr;
    }
    return s->song.get();
}

// The range is half open: with a count of 4, the value 3 passes and 4 fails with "is out of range
// (0..3)". A count of 0 refuses every value and says "there is none", since "0..-1" would make no
// sense.
bool in_range(const char* what, int value, int count) {
    if (value >= 0 && value < count) return true;
    fail(RAVLO_ERROR_ARGUMENT, std::string(what) + " " + std::to_string(value) + " is out of range (" +
                                   (count > 0 ? "0.." + std::to_string(count - 1) : std::string("there is none")) +
                                   ")");
    return false;
}

// The block stays owned by the song, so the pointer is good only while that block remains in the
// list. A caller should hold an edit_guard from before this call until it has finished with the
// block.
block* block_of(ravlo_song* s, int number) {
    song* sp = song_of(s);
    if (sp == nullptr || !in_range("block", number, sp->numblocks())) return nullptr;
    return sp->blocks[static_cast<std::size_t>(number)].get();
}

// Accepts a null handle and a song with no player; then there is nothing to lock. This lets the
// playseq calls below construct the guard before they have checked the handle.
edit_guard::edit_guard(ravlo_song* s) {
    if (s != nullptr && s->player != nullptr && s->player->player) {
        // The locked player is remembered so that the destructor unlocks this very one, without
        // looking through the song handle again.
        locked_ = s->player->player.get();
        player_lock(locked_);
    }
}

edit_guard::~edit_guard() {
    if (locked_ != nullptr) player_unlock(locked_);
}

// Call this after the edit, with the track count read before it and the edit_guard still held. The
// old count has to be passed in because the song knows only its new one by now. When the count has
// not changed, or no player is attached, there is nothing to do. The handle is not checked here,
// so it must already have passed song_of.
void tracks_changed(ravlo_song* s, int previous_tracks) {
    song* sp = s->song.get();
    if (sp->maxtracks() == previous_tracks || s->player == nullptr || !s->player->player) return;
    player_trackstatus_create(s->player->player.get(), previous_tracks);
}

}  // namespace capi

namespace {

// Reads an int field of the song.
template <typename Read>
int get_field(ravlo_song* s, int* out, Read read) {
    // Both pointers are checked before the lock is taken, so a failing call leaves the result
    // untouched and never waits for the player.
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::given(out, "result pointer")) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    *out = read(*sp);
    return RAVLO_OK;
}

// Sets an int field of the song to a value within [low, high].
template <typename Write>
int set_field(ravlo_song* s, const char* what, int value, int low, int high, Write write) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    // Both bounds are allowed, unlike in in_range: send sync with 0 and 1 takes either value,
    // while 2 fails with "send sync 2 is outside 0..1". The test needs nothing from the song, so
    // it comes before the lock, and a refused value changes nothing.
    if (value < low || value > high)
        return capi::fail(RAVLO_ERROR_ARGUMENT, std::string(what) + " " + std::to_string(value) + " is outside " +
                                                    std::to_string(low) + ".." + std::to_string(high));
    capi::edit_guard g(s);
    write(*sp, value);
    return RAVLO_OK;
}

// True when a list of `count` entries may take one more, else false after the message.
bool may_grow(int count, const char* what) {
    // The limit is the highest entry number, not the number of entries. Numbers start at 0, so a
    // list may hold max_list_number + 1 entries, and one that holds exactly max_list_number still
    // has room for a last one.
    if (count <= song_file_limits::max_list_number) return true;
    capi::fail(RAVLO_ERROR_REFUSED, std::string("the ") + what + " list holds at most " +
                                        std::to_string(song_file_limits::max_list_number + 1) + " entries");
    return false;
}

// True when `position` is an insert place of a list of `count`.
bool insert_place(int position, int count) { return capi::in_range("position", position, count + 1); }

// True when a list of `count` may lose an entry (never its last).
bool may_shrink(int count, const char* what) {
    if (count > 1) return true;
    capi::fail(RAVLO_ERROR_REFUSED, std::string("the song keeps at least one ") + what);
    return false;
}

// Call with the edit_guard held, since both the count and the returned pointer depend on a list
// that other calls can change. A non-null result also proves that the song handle is good, which
// callers rely on when they go on to use the song.
playseq* playseq_of(ravlo_song* s, int number) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::in_range("playseq", number, sp->numplayseqs())) return nullptr;
    return sp->playseqs[static_cast<std::size_t>(number)].get();
}

}  // namespace

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_song_get_name(ravlo_song* s, char* buffer, size_t capacity, size_t* size) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // A song without a name reads as an empty string, so a caller cannot tell it from one whose
    // name was set to "".
    return capi::give_text(sp->name.value_or(""), buffer, capacity, size);
}

int ravlo_song_set_name(ravlo_song* s, const char* name) {
    song* sp = capi::song_of(s);
    // A null name is an error and does not clear the name; pass an empty string for that.
    if (sp == nullptr || !capi::given(name, "name")) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    sp->name = name;
    return RAVLO_OK;
}

int ravlo_song_get_tempo(ravlo_song* s, int* out) {
    return get_field(s, out, [](const song& x) { return x.tempo; });
}
int ravlo_song_set_tempo(ravlo_song* s, int value) {
    return set_field(s, "tempo", value, 1, 65535, [](song& x, int v) { song_set_tempo(&x, v); });
}
int ravlo_song_get_ticks_per_line(ravlo_song* s, int* out) {
    return get_field(s, out, [](const song& x) { return x.ticksperline; });
}
int ravlo_song_set_ticks_per_line(ravlo_song* s, int value) {
    return set_field(s, "ticks per line", value, 1, 65535, [](song& x, int v) { song_set_tpl(&x, v); });
}
int ravlo_song_get_master_volume(ravlo_song* s, int* out) {
    return get_field(s, out, [](const song& x) { return x.mastervolume; });
}
int ravlo_song_set_master_volume(ravlo_song* s, int value) {
    return set_field(s, "master volume", value, 0, 127, [](song& x, int v) { x.mastervolume = v; });
}
int ravlo_song_get_send_sync(ravlo_song* s, int* out) {
    return get_field(s, out, [](const song& x) { return x.sendsync; });
}
int ravlo_song_set_send_sync(ravlo_song* s, int value) {
    return set_field(s, "send sync", value, 0, 1, [](song& x, int v) { x.sendsync = v; });
}

int ravlo_song_count(ravlo_song* s, int what, int* count) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::given(count, "count")) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // The count is written only for a known selector; an unknown one returns an error and leaves
    // the caller's variable as it was.
    switch (what) {
        case RAVLO_COUNT_BLOCKS: *count = sp->numblocks(); break;
        case RAVLO_COUNT_PLAYSEQS: *count = sp->numplayseqs(); break;
        case RAVLO_COUNT_SECTIONS: *count = sp->numsections(); break;
        case RAVLO_COUNT_INSTRUMENTS: *count = sp->numinstruments(); break;
        case RAVLO_COUNT_TRACKS: *count = sp->maxtracks(); break;
        case RAVLO_COUNT_MESSAGES: *count = sp->nummessages(); break;
        default: return capi::fail(RAVLO_ERROR_ARGUMENT, "unknown count " + std::to_string(what));
    }
    return RAVLO_OK;
}

int ravlo_song_insert_block(ravlo_song* s, int position) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // Checked under the lock so that the count cannot change between the test and the insert. The
    // position is tested first: a bad position in a full list gives the argument error, not the
    // refusal.
    if (!insert_place(position, sp->numblocks())) return RAVLO_ERROR_ARGUMENT;
    if (!may_grow(sp->numblocks(), "block")) return RAVLO_ERROR_REFUSED;
    // Read before the insert, because tracks_changed compares it with the count afterwards.
    const int tracks = sp->maxtracks();
    song_insert_block(sp, position, position);
    capi::tracks_changed(s, tracks);
    return RAVLO_OK;
}

int ravlo_song_delete_block(ravlo_song* s, int position) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // The index is tested before the minimum size. In a song with one block, position 1 is an
    // argument error, while position 0 is a valid block that is refused as the last.
    if (!capi::in_range("block", position, sp->numblocks())) return RAVLO_ERROR_ARGUMENT;
    if (!may_shrink(sp->numblocks(), "block")) return RAVLO_ERROR_REFUSED;
    const int tracks = sp->maxtracks();
    song_delete_block(sp, position);
    capi::tracks_changed(s, tracks);
    // Runs after the list has changed and before the guard goes out of scope, so the player is
    // brought up to date under the same lock as the edit.
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

int ravlo_song_insert_playseq(ravlo_song* s, int position) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    if (!insert_place(position, sp->numplayseqs())) return RAVLO_ERROR_ARGUMENT;
    if (!may_grow(sp->numplayseqs(), "playseq")) return RAVLO_ERROR_REFUSED;
    song_insert_playseq(sp, position);
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

int ravlo_song_delete_playseq(ravlo_song* s, int position) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    if (!capi::in_range("playseq", position, sp->numplayseqs())) return RAVLO_ERROR_ARGUMENT;
    if (!may_shrink(sp->numplayseqs(), "playseq")) return RAVLO_ERROR_REFUSED;
    song_delete_playseq(sp, position);
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

int ravlo_song_insert_section(ravlo_song* s, int position) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    if (!insert_place(position, sp->numsections())) return RAVLO_ERROR_ARGUMENT;
    // The same bound as in may_grow, but taken from the limit for positions: the list is full once
    // its highest index equals max_position_number.
    if (sp->numsections() >= song_file_limits::max_position_number + 1)
        return capi::fail(RAVLO_ERROR_REFUSED, "the section list is full");
    song_insert_section(sp, position);
    return RAVLO_OK;
}

int ravlo_song_delete_section(ravlo_song* s, int position) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    if (!capi::in_range("section", position, sp->numsections())) return RAVLO_ERROR_ARGUMENT;
    if (!may_shrink(sp->numsections(), "section")) return RAVLO_ERROR_REFUSED;
    song_delete_section(sp, position);
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

int ravlo_song_get_section(ravlo_song* s, int section, int* out) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::given(out, "playseq")) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    if (!capi::in_range("section", section, sp->numsections())) return RAVLO_ERROR_ARGUMENT;
    *out = sp->sections[static_cast<std::size_t>(section)];
    return RAVLO_OK;
}

int ravlo_song_set_section(ravlo_song* s, int section, int number) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // Both numbers are checked before anything is stored, so a section is never pointed by this
    // call at a playseq that does not exist.
    if (!capi::in_range("section", section, sp->numsections()) ||
        !capi::in_range("playseq", number, sp->numplayseqs()))
        return RAVLO_ERROR_ARGUMENT;
    song_set_section(sp, section, number);
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

int ravlo_playseq_length(ravlo_song* s, int number, int* length) {
    // The guard comes before the lookup, so the playseq cannot be deleted between finding it and
    // reading its length. A null song is still reported, by playseq_of.
    capi::edit_guard g(s);
    playseq* ps = playseq_of(s, number);
    if (ps == nullptr || !capi::given(length, "length")) return RAVLO_ERROR_ARGUMENT;
    *length = ps->length();
    return RAVLO_OK;
}

int ravlo_playseq_get(ravlo_song* s, int number, int position, int* out) {
    capi::edit_guard g(s);
    playseq* ps = playseq_of(s, number);
    // The order matters: ps->length() is reached only once ps is known not to be null.
    if (ps == nullptr || !capi::given(out, "block") || !capi::in_range("position", position, ps->length()))
        return RAVLO_ERROR_ARGUMENT;
    *out = ps->blocknumbers[static_cast<std::size_t>(position)];
    return RAVLO_OK;
}

int ravlo_playseq_set(ravlo_song* s, int number, int position, int block_number) {
    capi::edit_guard g(s);
    playseq* ps = playseq_of(s, number);
    // s->song is used without a check of its own because a non-null ps means that song_of has
    // accepted the handle.
    if (ps == nullptr || !capi::in_range("position", position, ps->length()) ||
        !capi::in_range("block", block_number, s->song->numblocks()))
        return RAVLO_ERROR_ARGUMENT;
    playseq_set(ps, position, block_number);
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

int ravlo_playseq_insert(ravlo_song* s, int number, int position) {
    capi::edit_guard g(s);
    playseq* ps = playseq_of(s, number);
    if (ps == nullptr || !insert_place(position, ps->length())) return RAVLO_ERROR_ARGUMENT;
    // A length equal to max_position_number still leaves room for one more, whose insertion makes
    // that number the highest position.
    if (ps->length() > song_file_limits::max_position_number)
        return capi::fail(RAVLO_ERROR_REFUSED, "the playseq is full");
    playseq_insert(ps, position);
    return RAVLO_OK;
}

int ravlo_playseq_delete(ravlo_song* s, int number, int position) {
    capi::edit_guard g(s);
    playseq* ps = playseq_of(s, number);
    if (ps == nullptr || !capi::in_range("position", position, ps->length())) return RAVLO_ERROR_ARGUMENT;
    // A playseq keeps at least one position, so deleting from one of length 1 is refused and the
    // playseq stays as it was.
    if (!may_shrink(ps->length(), "position in a playseq")) return RAVLO_ERROR_REFUSED;
    playseq_delete(ps, position);
    if (s->player != nullptr) player_refresh_playseq_and_block(s->player->player.get());
    return RAVLO_OK;
}

}
