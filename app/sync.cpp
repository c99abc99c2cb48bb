// The console's answers to transport messages, and who stopped the player.
#include "app/sync.h"

#include "app/editor.h"
#include "app/wakeup.h"
#include "midi/midi.h"
#include "player/player.h"

using namespace ravlo;

namespace {

bool following = false;     // mode 3: transport messages drive the player
bool rolling = false;       // the external sequencer plays (between start or continue and stop)
start_place start_at{};
// Set while the console itself starts, stops or closes the player, whose
// thread then ends because it was told to.
std::atomic<bool> owner_stops{false};
std::atomic<bool> ended{false};

// Runs `action` on the player as its owner.
template <typename Action>
void as_owner(Action action) {
    owner_stops.store(true);
    action();
    owner_stops.store(false);
}

}  // namespace

void sync_follow(bool follow, start_place start) {
    following = follow;
    rolling = false;
    start_at = start;
}

void sync_start_player(console_editor* editor, start_place place) {
    player* p = editor->player;
    as_owner([&] { player_start(p, PLAYER_MODE_SONG, place.section, place.position, 0, 0); });
}

bool sync_player_ended() { return ended.load(); }

int sync_enabled() { return following ? 1 : 0; }

void sync_start(editor* e, int cont) {
    auto* editor = static_cast<console_editor*>(e);
    if (editor == nullptr || editor->player == nullptr) return;
    player* p = editor->player;
    const player_place at = player_where(p);
    if (cont != 0 && at.mode == PLAYER_MODE_IDLE)
        as_owner([&] { player_start(p, PLAYER_MODE_SONG, at.section, at.position, 0, 1); });
    else if (cont == 0)
        sync_start_player(editor, start_at);
    rolling = true;
}

void sync_stop(editor* e) {
    auto* editor = static_cast<console_editor*>(e);
    rolling = false;
    if (editor == nullptr || editor->player == nullptr) return;
    as_owner([&] { player_stop(editor->player); });
}

void sync_song_position(editor* e, int beats) {
    auto* editor = static_cast<console_editor*>(e);
    if (editor == nullptr || editor->player == nullptr) return;
    // The next continue plays from the line found; a place the song never
    // reaches leaves the player where it stands.
    player_locate_beats(editor->player, beats);
}

void sync_clock(editor* e, int ticks) {
    auto* editor = static_cast<console_editor*>(e);
    if (!rolling || editor == nullptr || editor->player == nullptr) return;
    player_external_sync(editor->player, ticks);
}

void sync_player_stopped() {
    if (owner_stops.load()) return;
    ended.store(true);
    wakeup_raise();
}
