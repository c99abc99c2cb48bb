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

// Queues one report for the callback.
void push_report(ravlo_player* h, const ravlo_position& where) {
    {
        std::lock_guard<std::mutex> g(h->reports_mutex);
        if (h->reports.size() >= 4096) h->reports.pop_front();  // an owner that cannot keep up sees the latest
        h->reports.push_back(where);
    }
    h->reports_changed.notify_all();
}

// The hooks run on the player's thread with its lock held: they only note
// the values and queue the line's report.
const editor_hooks capi_hooks = {
    .report_section = [](editor* e, int v) { editor_of(e).current.section = v; },
    .report_playseq = [](editor* e, int v) { editor_of(e).current.playseq = v; },
    .report_position = [](editor* e, int v) { editor_of(e).current.position = v; },
    .report_block = [](editor* e, int v) { editor_of(e).current.block = v; },
    .report_line = [](editor* e, int v) { editor_of(e).current.line = v; },
    // The time report follows the position of every new line.
    .report_time =
        [](editor* e, int seconds) {
            capi::player_editor& ed = editor_of(e);
            ed.current.seconds = seconds;
            ed.current.playing = 1;
            push_report(ed.owner, ed.current);
        },
    .report_stopped =
        [](editor* e) {
            capi::player_editor& ed = editor_of(e);
            ed.current.playing = 0;
            {
                std::lock_guard<std::mutex> g(ed.owner->reports_mutex);
                ed.owner->running = false;
            }
            push_report(ed.owner, ed.current);
        },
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

// Moves the player to a checked place; the caller holds the player lock.
void move_to(player* p, int section, int position, int line) {
    p->section = section;
    p->position = position;
    player_refresh_playseq_and_block(p);
    p->line = line;
    p->tick = 0;
    player_stop_notes(p);
}

// Starts the thread in song mode; `place` keeps the position the player was moved to.
int start(ravlo_player* h, bool place) {
    player* p = h->player.get();
    std::lock_guard<std::mutex> t(h->transport);
    player_stop(p);  // the reports of a thread that played end here
    {
        std::lock_guard<std::mutex> g(h->reports_mutex);
        h->running = true;
    }
    int section = 0, position = 0;
    if (place) {
        player_lock(p);
        section = p->section;
        position = p->position;
        player_unlock(p);
    }
    player_start(p, PLAYER_MODE_SONG, section, position, 0, place ? 1 : 0);
    return RAVLO_OK;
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
    {
        std::lock_guard<std::mutex> t(h->transport);
        player_stop(h->player.get());
    }
    // Without the transport lock: a callback running now may still call it.
    {
        std::lock_guard<std::mutex> g(h->reports_mutex);
        h->closing = true;
    }
    h->reports_changed.notify_all();
    h->reporter.join();
    {
        std::lock_guard<std::mutex> t(h->transport);
        h->player.reset();  // stops a thread that a last callback started
        h->midi.reset();
        h->song->player = nullptr;
    }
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
    return start(h, false);
}

int ravlo_player_play_from(ravlo_player* h, int section, int position, int line) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player* p = h->player.get();
    {
        std::lock_guard<std::mutex> t(h->transport);
        player_lock(p);
        const bool valid = valid_place(*p->song, section, position, line);
        if (valid) move_to(p, section, position, line);
        player_unlock(p);
        if (!valid) return RAVLO_ERROR_ARGUMENT;
    }
    return start(h, true);
}

int ravlo_player_stop(ravlo_player* h) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    std::lock_guard<std::mutex> t(h->transport);
    player_stop(h->player.get());
    return RAVLO_OK;
}

int ravlo_player_jump(ravlo_player* h, int section, int position, int line) {
    if (handle_of(h) == nullptr) return RAVLO_ERROR_ARGUMENT;
    player* p = h->player.get();
    player_lock(p);
    const bool valid = valid_place(*p->song, section, position, line);
    if (valid) move_to(p, section, position, line);
    ravlo_position where{p->section, p->playseq, p->position, p->block, p->line, h->editor.current.seconds, 0};
    player_unlock(p);
    if (!valid) return RAVLO_ERROR_ARGUMENT;
    {
        std::lock_guard<std::mutex> g(h->reports_mutex);
        where.playing = h->running ? 1 : 0;
    }
    push_report(h, where);
    return RAVLO_OK;
}

int ravlo_player_where(ravlo_player* h, ravlo_position* where) {
    if (handle_of(h) == nullptr || !capi::given(where, "position")) return RAVLO_ERROR_ARGUMENT;
    player* p = h->player.get();
    player_lock(p);
    *where = {p->section, p->playseq, p->position, p->block, p->line, h->editor.current.seconds, 0};
    player_unlock(p);
    std::lock_guard<std::mutex> g(h->reports_mutex);
    where->playing = h->running ? 1 : 0;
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
