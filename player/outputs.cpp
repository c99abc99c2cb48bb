// Where the player's interface numbers lead.
//
// Playing live, interface number i is entry i of the MIDI layer's output
// list. Rendering, every number the song uses reaches the one render
// target, so the whole song lands in one buffer. A number beyond the list
// (an instrument output left over from before a refresh) reaches nothing.
// Rendered one interface per track, a track's interface is given the
// tick count as the track reaches it.
#include "midi/midi.h"
#include "player/internal.h"

namespace ravlo::player_detail {

unsigned numoutputs(const player* p) {
    if (p->render_target != nullptr) return p->render_outputs;
    return p->midi != nullptr ? p->midi->numoutputs() : 0;
}

// Playing live the track makes no difference (and is not kept: the owner's
// threads reach the outputs too).
midi_interface* output(const player* p, unsigned i) {
    return track_output(p, p->render_target != nullptr ? p->render_track : -1, i);
}

midi_interface* track_output(const player* p, int t, unsigned i) {
    if (i >= numoutputs(p)) return nullptr;
    if (p->render_target != nullptr) {
        const auto& per_track = p->render_track_targets;
        if (t >= 0 && static_cast<std::size_t>(t) < per_track.size() && per_track[static_cast<std::size_t>(t)]) {
            // A track's own interface learns the tick when the track sends
            // to it: the thread tells only the shared target every tick.
            midi_interface* own = per_track[static_cast<std::size_t>(t)];
            midi_set_tick(own, static_cast<int>(p->tickcount));
            return own;
        }
        return p->render_target;
    }
    return p->midi->outputs[i].get();
}

bool in_use(const player* p, unsigned i) {
    if (i >= numoutputs(p)) return false;
    if (p->render_target == nullptr) {
        const midi_interface& interface = *p->midi->outputs[i];
        if (interface.type == MIDI_INTERFACE_SEQUENCER && interface.address && interface.address->subscribed)
            return true;
    }
    for (const auto& in : p->song->instruments) {
        if (!in) continue;
        for (const auto& out : in->outputs)
            if (out->midiinterface == i) return true;
    }
    return false;
}

}  // namespace ravlo::player_detail
