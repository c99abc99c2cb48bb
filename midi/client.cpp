// The program's sequencer client: one client "Ravlo" with one duplex port.
//
// Other clients see a port "Ravlo" that can be read from and written to,
// with subscriptions both ways. The system's announce port is connected to
// it, so that port appearances and changes arrive as input. Two MIDI event
// coders turn bytes into events on the way out and events into bytes on the
// way in, both without running status so every message carries its status
// byte. Opening ends with the first refresh of the interface lists, which
// also makes the remembered connections.
//
// Opening fails, with an error message (util/log.h), errno set and no
// handle, when the client, the port or the encoder cannot be made. A failed
// announce connection or decoder is a warning and the handle is still
// returned: it sends, but hears of no port change or reads no input.
#include <alsa/asoundlib.h>

#include <cerrno>

#include "midi/internal.h"
#include "util/logging.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {
constexpr int announce_client = SND_SEQ_CLIENT_SYSTEM;  // 0
constexpr int announce_port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;  // 1
// Input events (a system exclusive dump included) are decoded whole into this much.
constexpr std::size_t decoder_size = 65536;
// Outgoing system exclusive data leaves in pieces of at most this many bytes.
constexpr std::size_t encoder_size = 4096;

// Releases whatever the handle holds of the sequencer, then the handle.
void release(midi* m) {
    if (m->seq != nullptr && m->port >= 0)
        snd_seq_disconnect_from(m->seq, m->port, announce_client, announce_port);
    midi_unsubscribe_all(m);
    if (m->encoder != nullptr) snd_midi_event_free(m->encoder);
    if (m->decoder != nullptr) snd_midi_event_free(m->decoder);
    if (m->seq != nullptr && m->port >= 0) snd_seq_delete_simple_port(m->seq, m->port);
    if (m->seq != nullptr) snd_seq_close(m->seq);
    delete m;
}

// A coder with a buffer of `size` bytes, initialised, without running
// status; null, with ALSA's error in `err`, when it cannot be made.
snd_midi_event_t* new_coder(std::size_t size, int& err) {
    snd_midi_event_t* coder = nullptr;
    err = snd_midi_event_new(size, &coder);
    if (err < 0) return nullptr;
    snd_midi_event_init(coder);
    snd_midi_event_no_status(coder, 1);
    return coder;
}
}  // namespace

midi* midi_open(editor* editor, text in, text out, text unavailable_in, text unavailable_out) {
    auto* m = new struct midi;
    m->editor = editor;
    int err = snd_seq_open(&m->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        ravlo::log_error("Couldn't create client: %s", snd_strerror(err));
        m->seq = nullptr;
        delete m;
        errno = -err;
        return nullptr;
    }
    snd_seq_set_client_name(m->seq, "Ravlo");
    m->client = snd_seq_client_id(m->seq);

    err = snd_seq_create_simple_port(
        m->seq, "Ravlo",
        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ |
            SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    if (err < 0) {
        ravlo::log_error("Couldn't create port: %s", snd_strerror(err));
        m->port = -1;
        release(m);
        errno = -err;
        return nullptr;
    }
    m->port = err;

    // Without the announce connection the program plays on but hears of no
    // port change; without the decoder it plays on but reads no input.
    err = snd_seq_connect_from(m->seq, m->port, announce_client, announce_port);
    if (err < 0)
        ravlo::log_warning("Couldn't connect to the system announce port: %s", snd_strerror(err));
    // Without the encoder every send would be dropped: no use playing at all.
    m->encoder = new_coder(encoder_size, err);
    if (m->encoder == nullptr) {
        ravlo::log_error("Couldn't create MIDI event encoder: %s", snd_strerror(err));
        release(m);
        errno = -err;
        return nullptr;
    }
    m->decoder = new_coder(decoder_size, err);
    if (m->decoder == nullptr)
        ravlo::log_warning("Couldn't create MIDI event decoder: %s", snd_strerror(err));

    m->subscribed_out = std::move(out);
    m->subscribed_in = std::move(in);
    m->unavailable_out = std::move(unavailable_out);
    m->unavailable_in = std::move(unavailable_in);

    midi_interfaces_refresh(m);
    return m;
}

void midi_close(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    release(midi);
}

}  // namespace ravlo
