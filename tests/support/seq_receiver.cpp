// The receiving sequencer client for tests: opens its own client and port,
// reads events on a thread that polls the sequencer and a wake-up pipe, and
// copies each event (variable-length data included, which lives only in the
// input buffer until the next read) into a list the test can wait on.
#include "tests/support/seq_receiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdio>

namespace ravlo_test {

namespace {

// The kernel copies a variable-length event into the receiver's input pool in
// cells of one event's size, so the pool's size bounds the largest SysEx
// that can arrive in one piece: take the most the kernel allows.
constexpr int input_pool_cells = 2000;
constexpr std::size_t input_buffer_bytes = 256 * 1024;

// Null for a type without a name here; to_string() then prints the type's number.
const char* type_name(int type) {
    switch (type) {
    case SND_SEQ_EVENT_NOTEON: return "noteon";
    case SND_SEQ_EVENT_NOTEOFF: return "noteoff";
    case SND_SEQ_EVENT_KEYPRESS: return "keypress";
    case SND_SEQ_EVENT_CONTROLLER: return "controller";
    case SND_SEQ_EVENT_PGMCHANGE: return "program";
    case SND_SEQ_EVENT_CHANPRESS: return "chanpress";
    case SND_SEQ_EVENT_PITCHBEND: return "pitchbend";
    case SND_SEQ_EVENT_SYSEX: return "sysex";
    case SND_SEQ_EVENT_CLOCK: return "clock";
    case SND_SEQ_EVENT_START: return "start";
    case SND_SEQ_EVENT_CONTINUE: return "continue";
    case SND_SEQ_EVENT_STOP: return "stop";
    case SND_SEQ_EVENT_SONGPOS: return "songpos";
    case SND_SEQ_EVENT_TEMPO: return "tempo";
    case SND_SEQ_EVENT_PORT_START: return "port_start";
    case SND_SEQ_EVENT_PORT_EXIT: return "port_exit";
    case SND_SEQ_EVENT_PORT_SUBSCRIBED: return "port_subscribed";
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED: return "port_unsubscribed";
    default: return nullptr;
    }
}

}  // namespace

// A note-off sets the count to 0 instead of lowering it, so two note-ons followed by one note-off
// leave nothing sounding. The result is empty when all notes have ended, and otherwise lists them
// by channel, then key.
std::string notes_left_sounding(const std::vector<seq_event>& events) {
    std::map<std::pair<int, int>, int> sounding;
    for (const auto& e : events) {
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) sounding[{e.channel, e.note}]++;
        if (e.type == SND_SEQ_EVENT_NOTEOFF || (e.type == SND_SEQ_EVENT_NOTEON && e.velocity == 0))
            sounding[{e.channel, e.note}] = 0;
    }
    std::string left;
    for (const auto& [key, count] : sounding)
        if (count > 0) left += " ch" + std::to_string(key.first) + " key " + std::to_string(key.second);
    return left;
}

std::string to_string(const seq_event& e) {
    char buf[128];
    const char* name = type_name(e.type);
    std::string s = name ? name : "type" + std::to_string(e.type);
    if (e.channel >= 0) s += " ch" + std::to_string(e.channel);
    if (e.note >= 0) s += " " + std::to_string(e.note);
    if (e.velocity >= 0) s += " " + std::to_string(e.velocity);
    if (e.param >= 0) s += " " + std::to_string(e.param);
    // -1 marks a value that is not set, but it is also a valid pitch bend, so bends print their
    // value whatever it is.
    if (e.value != -1 || e.type == SND_SEQ_EVENT_PITCHBEND) s += " " + std::to_string(e.value);
    if (!e.sysex.empty()) {
        s += " [" + std::to_string(e.sysex.size()) + " bytes";
        for (std::size_t i = 0; i < e.sysex.size() && i < 8; ++i) {
            std::snprintf(buf, sizeof buf, " %02x", e.sysex[i]);
            s += buf;
        }
        s += e.sysex.size() > 8 ? " ...]" : "]";
    }
    std::snprintf(buf, sizeof buf, " from %d:%d at %.6f", e.source_client, e.source_port, e.time);
    return s + buf;
}

// Time and source are left out of the comparison, since they differ between otherwise equal
// messages. EXPECT does not stop at a mismatch, so one call reports every field that differs.
void expect_same_message(const seq_event& got, const seq_event& want) {
    EXPECT_EQ(got.type, want.type) << to_string(got);
    EXPECT_EQ(got.channel, want.channel);
    EXPECT_EQ(got.note, want.note);
    EXPECT_EQ(got.velocity, want.velocity);
    EXPECT_EQ(got.param, want.param);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(got.sysex, want.sysex);
}

seq_receiver::seq_receiver() : seq_receiver(options{}) {}

seq_receiver::seq_receiver(const options& opts) : start_(std::chrono::steady_clock::now()) {
    // Non-blocking, because run() reads until the input reports -EAGAIN; a blocking read would
    // hold the thread where the wake-up pipe cannot reach it.
    int err = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        error_ = std::string("cannot open the sequencer: ") + snd_strerror(err);
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, opts.name.c_str());
    snd_seq_set_client_pool_input(seq_, input_pool_cells);
    snd_seq_set_input_buffer_size(seq_, input_buffer_bytes);
    client_ = snd_seq_client_id(seq_);

    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, opts.name.c_str());
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // The queue has to exist before the port, whose timestamping settings name it. Failing to get
    // one is not an error: events are then timed by the steady clock from `start_`.
    if (opts.queue) {
        queue_ = snd_seq_alloc_named_queue(seq_, opts.name.c_str());
        if (queue_ >= 0) {
            snd_seq_port_info_set_timestamping(info, 1);
            snd_seq_port_info_set_timestamp_real(info, 1);
            snd_seq_port_info_set_timestamp_queue(info, queue_);
        }
    }
    err = snd_seq_create_port(seq_, info);
    if (err < 0) {
        error_ = std::string("cannot create the receiving port: ") + snd_strerror(err);
        snd_seq_close(seq_);
        // A null `seq_` is what subscribe_to() and drain() test, and it keeps the destructor from
        // closing the handle a second time.
        seq_ = nullptr;
        return;
    }
    port_ = snd_seq_port_info_get_port(info);
    if (queue_ >= 0) {
        // A queue's time stands still until it is started. The start is itself an event in the
        // output buffer, so it takes effect only once that is drained.
        snd_seq_start_queue(seq_, queue_, nullptr);
        snd_seq_drain_output(seq_);
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
        error_ = "cannot create a pipe";
        snd_seq_close(seq_);
        seq_ = nullptr;
        return;
    }
    // Started last, since the thread uses the handle, the pipe, the queue and the client number
    // without a lock.
    thread_ = std::thread([this] { run(); });
}

seq_receiver::~seq_receiver() {
    if (thread_.joinable()) {
        // One byte makes the pipe readable and ends run() at its next poll. The thread must be
        // joined before the pipe and the sequencer it uses are closed.
        char c = 0;
        if (write(wake_[1], &c, 1) < 0) {
            // The pipe is ours and empty; a failed write leaves the thread to its poll timeout.
        }
        thread_.join();
    }
    for (int fd : wake_)
        if (fd >= 0) close(fd);
    if (seq_) snd_seq_close(seq_);
}

std::string seq_receiver::address() const {
    return std::to_string(client_) + ":" + std::to_string(port_);
}

bool seq_receiver::subscribe_to(int client, int port) {
    if (!seq_) return false;
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t sender{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(client_), static_cast<unsigned char>(port_)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    // Asks the kernel to stamp events passing through this subscription with our queue's real
    // time, the form that take() accepts as kernel time.
    if (queue_ >= 0) {
        snd_seq_port_subscribe_set_queue(sub, queue_);
        snd_seq_port_subscribe_set_time_update(sub, 1);
        snd_seq_port_subscribe_set_time_real(sub, 1);
    }
    return snd_seq_subscribe_port(seq_, sub) >= 0;
}

bool seq_receiver::subscribe_to(std::string_view address) {
    if (!seq_) return false;
    snd_seq_addr_t addr;
    // The view need not end in a zero, so it is copied into a string for the C call.
    if (snd_seq_parse_address(seq_, &addr, std::string(address).c_str()) < 0) return false;
    return subscribe_to(addr.client, addr.port);
}

void seq_receiver::run() {
    int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(n) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(n), POLLIN);
    // The pipe takes the last slot, after the sequencer's own descriptors, where the loop finds it
    // with back().
    fds[static_cast<std::size_t>(n)] = {wake_[0], POLLIN, 0};
    for (;;) {
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
        if (fds.back().revents) return;
        // Reads until nothing is left before polling again: one read from the kernel can bring
        // several events into the library's buffer, and poll does not report those.
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            int err = snd_seq_event_input(seq_, &ev);
            if (err == -EAGAIN) break;
            if (err == -ENOSPC) continue;  // input overrun: events were lost, keep reading
            if (err < 0 || !ev) break;
            take(ev);
        }
    }
}

void seq_receiver::take(const snd_seq_event_t* ev) {
    // An echo from this client is a mark sent by drain(). It is counted but not listed, so tests
    // do not see it among the received events.
    if (ev->type == SND_SEQ_EVENT_ECHO && ev->source.client == client_) {
        {
            std::lock_guard<std::mutex> g(lock_);
            marks_seen_++;
        }
        arrived_.notify_all();
        return;
    }
    seq_event e;
    e.type = ev->type;
    e.source_client = ev->source.client;
    e.source_port = ev->source.port;
    // The stamp is used only when it is real time from our own queue. A tick stamp, or one from
    // another queue, could not be compared with now().
    if (queue_ >= 0 && (ev->flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL && ev->queue == queue_) {
        e.time = ev->time.time.tv_sec + ev->time.time.tv_nsec / 1e9;
        e.kernel_time = true;
    } else {
        e.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    switch (ev->type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_KEYPRESS:
        e.channel = ev->data.note.channel;
        e.note = ev->data.note.note;
        e.velocity = ev->data.note.velocity;
        break;
    case SND_SEQ_EVENT_CONTROLLER:
        e.channel = ev->data.control.channel;
        e.param = static_cast<int>(ev->data.control.param);
        e.value = ev->data.control.value;
        break;
    case SND_SEQ_EVENT_PGMCHANGE:
    case SND_SEQ_EVENT_CHANPRESS:
    case SND_SEQ_EVENT_PITCHBEND:
        e.channel = ev->data.control.channel;
        e.value = ev->data.control.value;
        break;
    case SND_SEQ_EVENT_SONGPOS:
        e.value = ev->data.control.value;
        break;
    default:
        // Variable-length data lies behind a pointer into the input buffer, so the bytes are
        // copied here, before run() reads the next event.
        if (snd_seq_ev_is_variable(ev)) {
            auto* p = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
            e.sysex.assign(p, p + ev->data.ext.len);
        }
        break;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(std::move(e));
    }
    arrived_.notify_all();
}

std::vector<seq_event> seq_receiver::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    // The result of the wait is ignored: on a timeout the caller gets the events that did come,
    // and has to check how many there are.
    arrived_.wait_for(g, timeout, [&] { return events_.size() >= count; });
    return events_;
}

bool seq_receiver::wait_until(const std::function<bool(const std::vector<seq_event>&)>& done,
                              std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    // `done` runs with the lock held, so it must look only at the list it is given. Calling
    // events() or another locking method from it would deadlock.
    return arrived_.wait_for(g, timeout, [&] { return done(events_); });
}

// Sends an echo event from the port to itself and waits for the thread to read it. Events that
// were already in this client's input come out before the mark, so on true they are in the list.
bool seq_receiver::drain(std::chrono::milliseconds timeout) {
    if (!seq_) return false;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    ev.type = SND_SEQ_EVENT_ECHO;
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(client_), static_cast<unsigned char>(port_));
    snd_seq_ev_set_direct(&ev);
    std::unique_lock<std::mutex> g(lock_);
    // Marks are numbered so that a late one is not taken for the current one: if the first drain()
    // times out, the second sends mark 2 and waits until two have been seen. The lock is held
    // while sending, so concurrent calls send their marks in number order.
    const unsigned long mark = ++marks_sent_;
    // A direct event of fixed size goes out in one write, apart from the
    // input buffer that the thread reads.
    if (snd_seq_event_output_direct(seq_, &ev) < 0) return false;
    return arrived_.wait_for(g, timeout, [&] { return marks_seen_ >= mark; });
}

std::vector<seq_event> seq_receiver::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    // The limit is fixed before drain(), so the time spent there comes out of the same allowance.
    auto end = std::chrono::steady_clock::now() + limit;
    drain(limit);
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        std::size_t before = events_.size();
        // Each new event starts the quiet period afresh, but never past `end`. With 100 ms of
        // quiet and a 1 s limit, an event every 50 ms keeps this going for the full second.
        auto until = std::min(end, std::chrono::steady_clock::now() + quiet);
        arrived_.wait_until(g, until, [&] { return events_.size() != before; });
        if (events_.size() == before || std::chrono::steady_clock::now() >= end) return events_;
    }
}

// Reads the same clock that stamps the events, so a test can compare the result with their times:
// the queue's real time when there is a queue, otherwise the seconds since `start_`.
double seq_receiver::now() const {
    if (queue_ >= 0) {
        snd_seq_queue_status_t* status;
        snd_seq_queue_status_alloca(&status);
        if (snd_seq_get_queue_status(seq_, queue_, status) >= 0) {
            const snd_seq_real_time_t* rt = snd_seq_queue_status_get_real_time(status);
            return rt->tv_sec + rt->tv_nsec / 1e9;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::vector<seq_event> seq_receiver::events() const {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}

std::vector<seq_event> seq_receiver::events_of(int type) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<seq_event> out;
    for (const auto& e : events_)
        if (e.type == type) out.push_back(e);
    return out;
}

void seq_receiver::clear() {
    std::lock_guard<std::mutex> g(lock_);
    events_.clear();
}

// Joins pieces that arrived as separate events into whole messages: F0 01 followed by 02 F7 gives
// the one message F0 01 02 F7. `open` lives outside both loops because a message may run across
// events, and a single event may hold several messages.
std::vector<std::vector<std::uint8_t>> seq_receiver::sysex_messages() const {
    std::vector<std::vector<std::uint8_t>> out;
    bool open = false;
    for (const auto& e : events_of(SND_SEQ_EVENT_SYSEX)) {
        for (std::uint8_t b : e.sysex) {
            // An F0 begins a new message even when the last one had no F7. Bytes that come while
            // none is open also begin one, so nothing received is dropped and `out` is not empty
            // when back() is used.
            if (b == 0xF0 || !open) {
                out.emplace_back();
                open = true;
            }
            out.back().push_back(b);
            if (b == 0xF7) open = false;
        }
    }
    return out;
}

}  // namespace ravlo_test
