// The chase: after a jump, every channel the song has set gets the state
// the song played from its beginning would have left it in at the place
// jumped to.
//
// A private player walks the song untimed from its beginning to the line
// the jump went to, doing the work of every tick as a rendering does, into
// an interface that drops what it is sent. Its commands note, per interface
// and channel, the program, the controllers, the pitch wheel and the
// channel pressure they last sent, and when. The walk follows the song as
// it plays, jumps of its commands included, and stops where it first
// arrives at that line. A song whose course never arrives there (its jumps
// go round it, a stop command ends it first) is walked again straight
// through its sections, positions and lines, without the jumps.
//
// What the walk noted goes out in the order the song last set it, so that
// a bank select before a program change, or a parameter number before its
// data entry, keeps its order. The thread sends it at the start of its next
// tick, after the jump's note-offs and before the notes of that tick.
// System exclusive messages and polyphonic aftertouch are not chased.
//
// The walk also tells the tempo and the ticks per line the song's commands
// set before the line, which play from there on (in place of the song's
// own fields, which the walk leaves as they were), and the ticks played
// before it, the count a clock master's Song Position Pointer gives.
#include <algorithm>
#include <array>
#include <memory>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/null_arg.h"

namespace ravlo {

namespace player_detail {

// What a walk's commands sent: by interface x 16 + channel, for each item
// (controller number, program, pitch wheel, channel pressure) the value
// last sent and when (the count of values noted before it, from 1; 0 never).
struct chase_log {
    std::vector<std::array<std::uint32_t, CHASE_ITEMS>> when;
    std::vector<std::array<std::uint8_t, CHASE_ITEMS>> value;
    std::vector<std::array<std::int16_t, CHASE_ITEMS>> track;  // the track whose command sent it
    std::uint32_t count = 0;
};

void chase_record(player* p, unsigned interface, std::uint8_t channel, int item, std::uint8_t value) {
    chase_log& log = *p->chase_log;
    const std::size_t at = static_cast<std::size_t>(interface) * 16 + (channel & 0x0F);
    if (at >= log.when.size()) return;
    log.when[at][static_cast<std::size_t>(item)] = ++log.count;
    log.value[at][static_cast<std::size_t>(item)] = value & 0x7F;
    log.track[at][static_cast<std::size_t>(item)] = static_cast<std::int16_t>(p->render_track);
}

namespace {

struct place {
    int section, position, line;
};

// The lines of the song straight through: a bound on how many lines a walk
// that follows the song's jumps can play before it must have arrived.
long straight_lines(const song* s) {
    long lines = 0;
    for (int section : s->sections) {
        const int ps = section >= 0 && section < s->numplayseqs() ? section : 0;
        for (int b : s->playseqs[static_cast<std::size_t>(ps)]->blocknumbers)
            lines += s->blocks[static_cast<std::size_t>(std::clamp(b, 0, s->numblocks() - 1))]->length;
    }
    return lines;
}

// Moves the walk to its next line; false when the song's course ends there
// (a wrap to its start, a stop command). Without `follow` the line-end
// commands are passed over.
bool advance(player* w, const tick_result& r, bool follow) {
    const int command = follow ? r.line_end_command : LINE_END_NONE;
    bool wrapped = false;
    switch (command) {
    case COMMAND_NEXT_POSITION:
        w->line = r.line_end_value;
        wrapped = player_next_playseq(w) != 0;
        player_refresh_playseq_and_block(w);
        break;
    case COMMAND_POSITION: {
        w->line = 0;
        w->position = r.line_end_value;
        const playseq* ps = current_playseq(w);
        if (w->position >= (ps ? ps->length() : 0)) {
            w->position = 0;
            wrapped = player_next_section(w) != 0;
        }
        player_refresh_playseq_and_block(w);
        break;
    }
    case COMMAND_TEMPO:  // tempo 0: the song stops here
        return false;
    default:
        w->line++;
        if (w->line >= current_block(w)->length) {
            w->line = 0;
            wrapped = player_next_playseq(w) != 0;
            player_refresh_playseq_and_block(w);
        }
        break;
    }
    current_block(w);
    return !wrapped;
}

// A walk of the song from its beginning, on a private player of its own.
class walk {
public:
    explicit walk(const player* live)
        : song_(live->song), sink_(midi_interface_new(MIDI_INTERFACE_NONE, nullptr)), solo_(live->solo),
          settings_(live->settings), settings_solo_(live->settings_solo) {
        unsigned outputs = numoutputs(live);
        for (const auto& in : song_->instruments) {
            if (!in) continue;
            for (const auto& out : in->outputs) outputs = std::max<unsigned>(outputs, out->midiinterface + 1u);
        }
        outputs_ = std::max(outputs, 1u);
    }

    // Walks from the song's start to `target` as the song's course leads
    // or, where that never arrives, straight through; true when it arrived.
    // The song's tempo and ticks per line are as they were afterwards.
    bool walk_to(const place& target) {
        const int tempo_before = song_->tempo, ticksperline_before = song_->ticksperline;
        bool arrived = false;
        for (const bool follow : {true, false}) {
            arrived = run(target, follow);
            // The walk's commands set the song's fields as they play: what
            // they set is taken, then the fields are put back.
            tempo_ = w_->tempo_override == 0 ? song_->tempo : 0;
            ticksperline_ = song_->ticksperline != ticksperline_before ? song_->ticksperline : 0;
            song_->tempo = tempo_before;
            song_->ticksperline = ticksperline_before;
            if (arrived) break;
        }
        return arrived;
    }

    const player& state() const { return *w_; }
    const chase_log& log() const { return log_; }
    // The ticks played before the place arrived at.
    long long ticks() const { return ticks_; }
    // The tempo and the ticks per line the song's commands set on the way (0: none did).
    int tempo() const { return tempo_; }
    int ticksperline() const { return ticksperline_; }

private:
    // One walk, following the song's jumps or not; true when it arrived.
    bool run(const place& target, bool follow) {
        start();
        const long bound = straight_lines(song_) + 1;
        line_plan plan;
        for (long lines = 0;; lines++) {
            if (w_->section == target.section && w_->position == target.position && w_->line == target.line)
                return true;
            if (lines > bound) return false;
            tick_result r;
            do {
                r = tick_result{};
                play_tick(w_.get(), plan, r);
                ticks_++;
                w_->tick = (w_->tick + 1) % static_cast<unsigned>(ticks_per_line(w_.get()));
            } while (w_->tick != 0);
            if (!advance(w_.get(), r, follow)) return false;
        }
    }

    // A fresh private player at the song's start, every interface number
    // leading to the sink.
    void start() {
        w_ = std::make_unique<player>();
        w_->song = song_;
        w_->render_target = sink_.get();
        w_->render_outputs = outputs_;
        w_->scheduling = PLAYER_SCHEDULING_NONE;
        w_->mode = PLAYER_MODE_SONG;
        player_refresh_playseq_and_block(w_.get());
        player_trackstatus_create(w_.get(), 0);
        // The tracks the run mutes send nothing in the walk either.
        w_->solo = solo_;
        w_->settings = settings_;
        w_->settings_solo = settings_solo_;
        w_->channelstate.assign(outputs_, channelstate_block{});
        log_.when.assign(static_cast<std::size_t>(outputs_) * 16, {});
        log_.value.assign(static_cast<std::size_t>(outputs_) * 16, {});
        log_.track.assign(static_cast<std::size_t>(outputs_) * 16, {});
        log_.count = 0;
        w_->chase_log = &log_;
        // A tempo command puts the override back to 0: so the walk tells
        // whether one played (the walk is untimed, the tempo plays no part).
        w_->tempo_override = -1;
        ticks_ = 0;
    }

    song* song_;
    midi_interface_ptr sink_;
    unsigned outputs_ = 1;
    int solo_ = 0;
    player_settings settings_;
    bool settings_solo_ = false;
    std::unique_ptr<player> w_;
    chase_log log_;
    long long ticks_ = 0;
    int tempo_ = 0, ticksperline_ = 0;
};

// The player takes up what the walk leaves: the recorded channel values,
// from which slides start, and each track's channels, instrument and
// running command, on which bare commands and notes act.
void take_up(player* p, const player& w) {
    const std::size_t interfaces = std::min(p->channelstate.size(), w.channelstate.size());
    std::copy_n(w.channelstate.begin(), interfaces, p->channelstate.begin());
    const std::size_t tracks = std::min(p->trackstatus.size(), w.trackstatus.size());
    for (std::size_t t = 0; t < tracks; t++) {
        struct trackstatus& ts = p->trackstatus[t];
        const struct trackstatus& from = w.trackstatus[t];
        ts.instrument = from.instrument;
        ts.command = from.command;
        for (std::size_t i = 0; i < ts.channels.size(); i++)
            ts.channels[i] = i < from.channels.size() ? from.channels[i] : 255;
    }
}

// The values the walk noted, in the order the song last set them.
std::vector<chase_event> events_of(const chase_log& log) {
    struct noted {
        std::uint32_t when;
        std::size_t at;
        int item;
    };
    std::vector<noted> all;
    for (std::size_t at = 0; at < log.when.size(); at++)
        for (int item = 0; item < CHASE_ITEMS; item++)
            if (const std::uint32_t when = log.when[at][static_cast<std::size_t>(item)]; when != 0)
                all.push_back({when, at, item});
    std::sort(all.begin(), all.end(), [](const noted& a, const noted& b) { return a.when < b.when; });
    std::vector<chase_event> events;
    events.reserve(all.size());
    for (const noted& n : all) {
        chase_event e;
        e.interface = static_cast<std::uint16_t>(n.at / 16);
        e.channel = static_cast<std::uint8_t>(n.at % 16);
        e.kind = n.item == CHASE_PROGRAM           ? chase_event::PROGRAM
                 : n.item == CHASE_PITCH_WHEEL      ? chase_event::PITCH_WHEEL
                 : n.item == CHASE_CHANNEL_PRESSURE ? chase_event::CHANNEL_PRESSURE
                                                    : chase_event::CONTROLLER;
        e.number = n.item < 128 ? static_cast<std::uint8_t>(n.item) : 0;
        e.value = log.value[n.at][static_cast<std::size_t>(n.item)];
        e.track = log.track[n.at][static_cast<std::size_t>(n.item)];
        events.push_back(e);
    }
    return events;
}

// The tempo and ticks per line that play from the place a walk went to: the
// ones the song's commands set before it, else the start tempo (or the
// song's own) and the song's ticks per line.
void take_up_tempo(player* p, int tempo, int ticksperline) {
    p->walked_tempo = tempo;
    p->tempo_override = tempo > 0 ? tempo : p->settings.start_tempo;
    p->ticksperline_override = ticksperline;
}

// Keeps a walk's tick count for the clock master, for the place it walked to.
void note_walked_ticks(player* p, const place& at, long long ticks) {
    p->walked_section = at.section;
    p->walked_position = at.position;
    p->walked_line = at.line;
    p->walked_ticks = ticks;
}

}  // namespace

void chase(player* p) {
    p->chase_pending.clear();
    p->walked_ticks = -1;
    if (!p->chase_on || p->mode != PLAYER_MODE_SONG) {
        // What an earlier walk took up is not the song's here.
        if (p->walked_tempo > 0 && p->tempo_override == p->walked_tempo) p->tempo_override = p->settings.start_tempo;
        p->walked_tempo = 0;
        p->ticksperline_override = 0;
        return;
    }
    const place target{p->section, p->position, p->line};
    if (target.section == 0 && target.position == 0 && target.line == 0) {
        take_up_tempo(p, 0, 0);
        note_walked_ticks(p, target, 0);
        return;
    }
    walk w(p);
    if (!w.walk_to(target)) return;
    take_up(p, w.state());
    take_up_tempo(p, w.tempo(), w.ticksperline());
    note_walked_ticks(p, target, w.ticks());
    p->chase_pending = events_of(w.log());
}

long long walk_ticks(player* p) {
    if (p->walked_ticks >= 0 && p->walked_section == p->section && p->walked_position == p->position &&
        p->walked_line == p->line) {
        const long long ticks = p->walked_ticks;
        p->walked_ticks = -1;  // taken once: a later move walks anew
        return ticks;
    }
    walk w(p);
    return w.walk_to({p->section, p->position, p->line}) ? w.ticks() : -1;
}

void chase_send(player* p) {
    for (const chase_event& e : p->chase_pending) {
        // Rendered one interface per track, a value goes where its track's commands go.
        midi_interface* o = track_output(p, e.track, e.interface);
        if (o == nullptr) continue;
        switch (e.kind) {
        case chase_event::PROGRAM: midi_program_change(o, e.channel, e.value); break;
        case chase_event::CONTROLLER: midi_controller(o, e.channel, e.number, e.value); break;
        case chase_event::PITCH_WHEEL: midi_pitch_wheel(o, e.channel, e.value); break;
        default: midi_channel_pressure(o, e.channel, e.value); break;
        }
    }
    p->chase_pending.clear();
}

}  // namespace player_detail

using namespace player_detail;

void player_set_chase(player* player, bool on) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    player->chase_on = on;
    if (!on) player->chase_pending.clear();
}

}  // namespace ravlo
