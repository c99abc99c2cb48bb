// The player of the C interface: a sequencer client and a player on one
// song, the position reports handed to the owner's callback on a thread of
// their own, and the transport calls, each safe from any thread.
#include <chrono>
#include <string>

#include "capi/internal.h"
#include "capi/ports.h"

namespace ravlo {

namespace {

capi::player_editor& editor_of(editor* e) { return *static_cast<capi::player_editor*>(e); }

// Queues one report for the callback; the caller holds `reports_mutex`.
void queue_report(ravlo_player* h, const ravlo_position& where) {
    if (h->reports.size() >= 4096) h->reports.pop_front();  // an owner that cannot keep up sees the latest
    h->reports.push_back(where);
}

// Queues one report for the callback.
void push_report(ravlo_player* h, const ravlo_position& where) {
    {
        std::lock_guard<std::mutex> g(h->reports_mutex);
        queue_report(h, where);
    }
    h->reports_changed.notify_all();
}

// Notes one reported value in the line's position, under `reports_mutex`:
// a jump reports on its caller's thread while the player's thread may be
// reporting its stop, which it does without the player lock.
template <int ravlo_position::*field>
void note(editor* e, int v) {
    capi::player_editor& ed = editor_of(e);
    std::lock_guard<std::mutex> g(ed.owner->reports_mutex);
    ed.current.*field = v;
}

// The last report of a line or of the end: `playing` and the running flag
// set, the position queued.
void report_line_end(editor* e, bool playing, const int* seconds) {
    capi::player_editor& ed = editor_of(e);
    {
        std::lock_guard<std::mutex> g(ed.owner->reports_mutex);
        if (seconds != nullptr) ed.current.seconds = *seconds;
        ed.current.playing = playing ? 1 : 0;
        ed.owner->running = playing;
        queue_report(ed.owner, ed.current);
    }
    ed.owner->reports_changed.notify_all();
}

// The hooks run with the player lock held (but for the stop report), on the
// player's thread or on the thread of a start or jump: they only note the
// values and queue the line's report.
const editor_hooks capi_hooks = {
    .report_section = note<&ravlo_position::section>,
    .report_playseq = note<&ravlo_position::playseq>,
    .report_position = note<&ravlo_position::position>,
    .report_block = note<&ravlo_position::block>,
    .report_line = note<&ravlo_position::line>,
    // The time report follows the position of every new line. A start
    // reports the time on the starting thread, after the thread before it
    // has reported its stop: so the running flag follows the thread.
    .report_time = [](editor* e, int seconds) { report_line_end(e, true, &seconds); },
    .report_stopped = [](editor* e) { report_line_end(e, false, nullptr); },
};

// The reporting thread: hands each queued report to the callback, without a lock held.
void deliver_reports(ravlo_player* h) {
    std::unique_lock<std::mutex> g(h->reports_mutex);
    for (;;) {
        h->reports_changed.wait(g, [h] { return h->closing || !h->reports.empty(); });
        if (h->closing) return;
        const ravlo_position where = h->reports.front();
        h->reports.pop_front();
        const ravlo_position_callback callback = h->callback;
        void* data = h->callback_data;
        if (callback == nullptr) continue;
        h->delivering = true;
        g.unlock();
        callback(&where, data);
        g.lock();
        h->delivering = false;
        h->reports_changed.notify_all();
    }
}

ravlo_player* handle_of(ravlo_player* h) {
    if (h == nullptr || !h->player) {
        capi::fail(RAVLO_ERROR_ARGUMENT, "null player");
        return nullptr;
    }
    return h;
}

// Connects the port an output names when it is there, and binds every
// output to its interface number; with `fallback` non-zero, the outputs
// that stay unbound play on that interface.
void bind_outputs(song& s, midi* m, int fallback) {
    for (auto& i : s.instruments) {
        if (!i) continue;
        for (auto& o : i->outputs) {
            const char* name = o->midiinterfacename ? o->midiinterfacename->c_str() : nullptr;
            int number = name ? midi_interface_get_by_name(m, name, MIDI_DIRECTION_OUTPUT) : 0;
            int client = 0, port = 0;
            if (number == 0 && name != nullptr && std::sscanf(name, "%d:%d", &client, &port) == 2 &&
                midi_interface_get_by_client_and_port(m, client, port, MIDI_DIRECTION_OUTPUT) != nullptr &&
                midi_subscribe(m, client, port, MIDI_DIRECTION_OUTPUT) == 1)
                number = midi_interface_get_by_name(m, name, MIDI_DIRECTION_OUTPUT);
            o->midiinterface = static_cast<std::uint16_t>(number != 0 ? number : fallback);
        }
    }
}

// The place (section, position, line) checked against the song; false after the message.
bool valid_place(const song& s, int section, int position, int line) {
    if (!capi::in_range("section", section, s.numsections())) return false;
    const int number = s.sections[static_cast<std::size_t>(section)];
    const playseq* ps = number >= 0 && number < s.numplayseqs() ? s.playseqs[static_cast<std::size_t>(number)].get()
                                                                 : nullptr;
    if (ps == nullptr) return capi::fail(RAVLO_ERROR_ARGUMENT, "section " + std::to_string(section) +
                                                                   " plays no playseq") == RAVLO_OK;
    if (!capi::in_range("position", position, ps->length())) return false;
    const int b = ps->blocknumbers[static_cast<std::size_t>(position)];
    const int length = b >= 0 && b < s.numblocks() ? s.blocks[static_cast<std::size_t>(b)]->length : 0;
    return capi::in_range("line", line, length);
}

// The place checked against the song under the player lock; false after the message.
bool valid_place(player* p, int section, int position, int line) {
    player_lock(p);
    const bool valid = valid_place(*p->song, section, position, line);
    player_unlock(p);
    return valid;
}

// The engine's snapshot of the player as the C interface reports it.
ravlo_position position_of(const player_place& w) {
    return {w.section, w.playseq, w.position, w.block, w.line, w.time, w.playing ? 1 : 0};
}

}  // namespace

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_player_open(ravlo_song* s, const char* port, ravlo_player** out) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::given(out, "player")) return RAVLO_ERROR_ARGUMENT;
    *out = nullptr;
    if (s->player != nullptr) return capi::fail(RAVLO_ERROR_STATE, "the song has a player open already");
    auto h = std::make_unique<ravlo_player>();
    h->song = s;
    h->editor.hooks = &capi_hooks;
    h->editor.owner = h.get();
    capi::listen_to_engine();
    h->midi.reset(midi_open(&h->editor, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    if (!h->midi) return capi::fail_with_engine(RAVLO_ERROR_MIDI, "no ALSA sequencer client could be opened");
    int fallback = 0;
    if (port != nullptr) {
        const capi::port_lookup found = capi::find_output_port(h->midi.get(), port);
        if (!found.found) return capi::fail(RAVLO_ERROR_MIDI, found.error);
        const std::string address = std::to_string(found.client) + ":" + std::to_string(found.port);
        if (midi_subscribe(h->midi.get(), found.client, found.port, MIDI_DIRECTION_OUTPUT) != 1)
            return capi::fail(RAVLO_ERROR_MIDI, "cannot connect to port " + address);
        fallback = midi_interface_get_by_name(h->midi.get(), address.c_str(), MIDI_DIRECTION_OUTPUT);
    }
    bind_outputs(*sp, h->midi.get(), fallback);
    h->player.reset(player_open(sp, &h->editor, h->midi.get()));
    if (!h->player) return capi::fail(RAVLO_ERROR_MIDI, "the player could not be opened");
    h->reporter = std::thread(deliver_reports, h.get());
    s->player = h.get();
    *out = h.release();
    return RAVLO_OK;
}

int ravlo_player_close(ravlo_player* h) {
    if (h == nullptr) return RAVLO_OK;
    if (h->reporter.get_id() == std::this_thread::get_id())
        return capi::fail(RAVLO_ERROR_STATE, "a player cannot be closed from its own position callback");
    player_stop(h->player.get());
    {
        std::lock_guard<std::mutex> g(h->reports_mutex);
        h->closing = true;
    }
    h->reports_changed.notify_all();
    h->reporter.join();
    {
        // The song's edits take the player lock through this pointer.
        capi::edit_guard g(h->song);
        h->song->player = nullptr;
    }
    h->player.reset();  // stops a thread that a last callback started
    h->midi.reset();
    delete h;
    return RAVLO_OK;
}

int ravlo_player_set_position_callback(ravlo_player* h, ravlo_position_callback callback, void* data) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    std::unique_lock<std::mutex> g(h->reports_mutex);
    // An old callback still running keeps its data until it returns.
    if (h->reporter.get_id() != std::this_thread::get_id())
        h->reports_changed.wait(g, [h] { return !h->delivering; });
    h->callback = callback;
    h->callback_data = data;
    return RAVLO_OK;
}

int ravlo_player_set_scheduler(ravlo_player* h, int mode) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    if (mode != RAVLO_SCHEDULING_RTC && mode != RAVLO_SCHEDULING_SLEEP && mode != RAVLO_SCHEDULING_QUEUED)
        return capi::fail(RAVLO_ERROR_ARGUMENT, "unknown scheduling mode " + std::to_string(mode));
    player_set_scheduler(h->player.get(), mode);
    return RAVLO_OK;
}

int ravlo_player_set_once(ravlo_player* h, int once) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player* p = h->player.get();
    player_lock(p);
    p->once = once != 0 ? 1 : 0;
    player_unlock(p);
    return RAVLO_OK;
}

int ravlo_player_start(ravlo_player* h) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player_start(h->player.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    return RAVLO_OK;
}

int ravlo_player_play_from(ravlo_player* h, int section, int position, int line) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    if (!valid_place(h->player.get(), section, position, line)) return RAVLO_ERROR_ARGUMENT;
    player_play_from(h->player.get(), section, position, line);
    return RAVLO_OK;
}

int ravlo_player_stop(ravlo_player* h) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player_stop(h->player.get());
    return RAVLO_OK;
}

int ravlo_player_jump(ravlo_player* h, int section, int position, int line) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player* p = h->player.get();
    if (!valid_place(p, section, position, line)) return RAVLO_ERROR_ARGUMENT;
    player_jump(p, section, position, line);
    push_report(h, position_of(player_where(p)));
    return RAVLO_OK;
}

int ravlo_player_pause(ravlo_player* h) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player_pause(h->player.get());
    return RAVLO_OK;
}

int ravlo_player_continue(ravlo_player* h) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player_continue(h->player.get());
    return RAVLO_OK;
}

int ravlo_player_locate_beats(ravlo_player* h, int beats) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    // The engine walks the song up to the beat's tick, which must fit its tick count.
    constexpr int last_beat = 715827882;  // (2^32 - 3) / 6
    if (beats < 0 || beats > last_beat)
        return capi::fail(RAVLO_ERROR_ARGUMENT, "beat " + std::to_string(beats) + " is out of range (0 to " +
                                                    std::to_string(last_beat) + ")");
    player* p = h->player.get();
    if (!player_locate_beats(p, beats))
        return capi::fail(RAVLO_ERROR_REFUSED, "the song ends before beat " + std::to_string(beats));
    push_report(h, position_of(player_where(p)));
    return RAVLO_OK;
}

int ravlo_player_where(ravlo_player* h, ravlo_position* where) {
    if (handle_of(h) == nullptr || !capi::given(where, "position")) return RAVLO_ERROR_ARGUMENT;
    *where = position_of(player_where(h->player.get()));
    return RAVLO_OK;
}

int ravlo_player_wait(ravlo_player* h, int timeout_ms, int* ended) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    std::unique_lock<std::mutex> g(h->reports_mutex);
    const auto done = [h] { return !h->running; };
    bool over;
    if (timeout_ms < 0) {
        h->reports_changed.wait(g, done);
        over = true;
    } else {
        over = h->reports_changed.wait_for(g, std::chrono::milliseconds(timeout_ms), done);
    }
    if (ended != nullptr) *ended = over ? 1 : 0;
    return RAVLO_OK;
}

int ravlo_player_set_tempo(ravlo_player* h, int tempo) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    return ravlo_song_set_tempo(h->song, tempo);
}

int ravlo_player_set_mute(ravlo_player* h, int track, int mute) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    return ravlo_track_set_mute(h->song, track, mute);
}

int ravlo_player_set_solo(ravlo_player* h, int track, int solo) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    return ravlo_track_set_solo(h->song, track, solo);
}

}
