// Building format 0 and format 1 files from renderings (smf_writer.h).
#include "smf/smf_writer.h"

#include <algorithm>
#include <cstdint>

#include "smf/smf.h"

namespace ravlo {

namespace {

void put_big_endian(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_quantity(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0 && n < 5);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

// An event with the bytes it is written with (after its delta-time).
struct timed_bytes {
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> bytes;
};

// Appends the bytes `e` is written with (after its delta-time) to `out`.
void put_encoded(std::vector<std::uint8_t>& out, const smf_event& e, const std::vector<std::uint8_t>& from) {
    out.push_back(e.status);
    if (e.channel_message()) {
        out.push_back(e.data1);
        if (e.kind() != 0xC0 && e.kind() != 0xD0) out.push_back(e.data2);
        return;
    }
    if (e.status == 0xFF) out.push_back(e.type);
    put_quantity(out, e.length);
    out.insert(out.end(), from.begin() + e.payload, from.begin() + e.payload + e.length);
}

// The bytes `e` is written with, in an allocation of their own size.
std::vector<std::uint8_t> encode(const smf_event& e, const std::vector<std::uint8_t>& from) {
    std::vector<std::uint8_t> out;
    out.reserve(e.channel_message() ? 3 : 7 + std::size_t{e.length});
    put_encoded(out, e, from);
    return out;
}

// The microseconds per quarter note of a set-tempo event, or -1 for any other event.
long tempo_of(const smf_event& e, const std::vector<std::uint8_t>& from) {
    if (!e.meta(SMF_META_TEMPO) || e.length != 3) return -1;
    const std::uint8_t* p = from.data() + e.payload;
    return (long{p[0]} << 16) | (long{p[1]} << 8) | p[2];
}

bool read(const std::vector<std::uint8_t>& data, std::vector<smf_event>& events, std::string& error) {
    smf_error e;
    if (smf_read_track_data(data, events, e)) return true;
    error = "the rendering is not track event data (byte " + std::to_string(e.offset) + ": " + e.what + ")";
    return false;
}

// Opens a track chunk at the end of `file`, its length left for end_track
// to fill in; the offset where its events begin.
std::size_t begin_track(std::vector<std::uint8_t>& file) {
    file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    return file.size();
}

// Closes the track chunk whose events begin at `body_at`: its end of track
// `delta` ticks after its last event, then its length.
void end_track(std::vector<std::uint8_t>& file, std::size_t body_at, std::uint32_t delta) {
    put_quantity(file, delta);
    file.insert(file.end(), {0xFF, 0x2F, 0x00});
    const auto length = static_cast<std::uint32_t>(file.size() - body_at);
    for (std::size_t i = 0; i < 4; i++) file[body_at - 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

// A track chunk of `events` (sorted by tick), its end of track at `end_tick` at the earliest.
void put_track(std::vector<std::uint8_t>& file, const std::vector<timed_bytes>& events, std::uint64_t end_tick) {
    const std::size_t body_at = begin_track(file);
    std::uint64_t previous = 0;
    for (const auto& e : events) {
        put_quantity(file, static_cast<std::uint32_t>(e.tick - previous));
        previous = e.tick;
        file.insert(file.end(), e.bytes.begin(), e.bytes.end());
    }
    end_track(file, body_at, static_cast<std::uint32_t>(std::max(end_tick, previous) - previous));
}

std::vector<std::uint8_t> header(int format, int tracks, int division) {
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    put_big_endian(file, 6, 4);
    put_big_endian(file, static_cast<std::uint32_t>(format), 2);
    put_big_endian(file, static_cast<std::uint32_t>(tracks), 2);
    put_big_endian(file, static_cast<std::uint32_t>(division), 2);
    return file;
}

// The length of the whole event at the start of `p` (delta-time included),
// 0 when the `n` bytes end inside it, SIZE_MAX when they are no event.
std::size_t event_length(const std::uint8_t* p, std::size_t n, std::uint32_t& delta) {
    std::size_t at = 0;
    const auto quantity = [&](std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; i++) {
            if (at >= n) return 0;
            const std::uint8_t b = p[at++];
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) return 1;
        }
        return -1;
    };
    int q = quantity(delta);
    if (q <= 0) return q == 0 ? 0 : SIZE_MAX;
    if (at >= n) return 0;
    const std::uint8_t status = p[at++];
    if (status >= 0x80 && status < 0xF0) {
        at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        return at <= n ? at : 0;
    }
    if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
        if (status == 0xFF && at++ >= n) return 0;
        std::uint32_t length = 0;
        q = quantity(length);
        if (q <= 0) return q == 0 ? 0 : SIZE_MAX;
        return n - at >= length ? at + length : 0;
    }
    return status >= 0xF8 ? at : SIZE_MAX;
}

// Whether the whole event `e` of `n` bytes goes into the file as it is: no
// real-time byte, no set-tempo.
bool plain(const std::uint8_t* e, std::size_t n) {
    std::size_t status_at = 0;
    while (e[status_at] & 0x80) status_at++;
    status_at++;
    const std::uint8_t status = e[status_at];
    if (status >= 0xF8 && status != 0xFF) return false;
    return !(status == 0xFF && e[status_at + 1] == SMF_META_TEMPO && n - status_at == 6);
}

}  // namespace

void smf_track_filter::take(const std::uint8_t* event, std::size_t n, std::uint32_t delta) {
    std::size_t status_at = 0;
    while (event[status_at] & 0x80) status_at++;
    status_at++;
    if (holding_ && delta > 0) release();  // a later tick: the held one is over
    const std::uint8_t status = event[status_at];
    if (status >= 0xF8 && status != 0xFF) {  // real-time bytes have no place in a file
        dropped_ticks_ += delta;
        return;
    }
    if (status == 0xFF && event[status_at + 1] == SMF_META_TEMPO && n - status_at == 6) {
        const std::uint8_t* t = event + status_at + 3;
        if (!holding_) {
            holding_ = true;
            dropped_ticks_ += delta;
        }
        held_tempo_ = (long{t[0]} << 16) | (long{t[1]} << 8) | t[2];
        held_tempo_event_.assign(event + status_at, event + n);
        return;
    }
    if (holding_) {
        held_.emplace_back(event + status_at, event + n);
        return;
    }
    rewrite(event, n, delta);
}

void smf_track_filter::release() {
    holding_ = false;
    bool first = true;
    const auto put = [&](const std::vector<std::uint8_t>& bytes) {
        put_quantity(kept_, first ? static_cast<std::uint32_t>(dropped_ticks_) : 0);
        kept_.insert(kept_.end(), bytes.begin(), bytes.end());
        first = false;
    };
    if (held_tempo_ != tempo_) {  // a set-tempo only where the tempo changes
        tempo_ = held_tempo_;
        put(held_tempo_event_);
    }
    for (const auto& e : held_) put(e);
    if (!first) dropped_ticks_ = 0;
    held_.clear();
}

bool smf_track_filter::finish(const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
    kept_.clear();
    if (holding_) release();
    return kept_.empty() || sink(kept_.data(), kept_.size());
}

void smf_track_filter::rewrite(const std::uint8_t* event, std::size_t n, std::uint32_t delta) {
    std::size_t status_at = 0;
    while (event[status_at] & 0x80) status_at++;
    status_at++;
    put_quantity(kept_, static_cast<std::uint32_t>(dropped_ticks_ + delta));
    kept_.insert(kept_.end(), event + status_at, event + n);
    dropped_ticks_ = 0;
}

bool smf_track_filter::feed(const std::uint8_t* bytes, std::size_t length,
                            const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
    kept_.clear();
    // An event that an earlier piece began is made whole first, from as few
    // of the new bytes as it needs (taken in growing steps: it may be long).
    while (!pending_.empty() && length > 0) {
        const std::size_t had = pending_.size();
        const std::size_t step = std::min(length, std::max<std::size_t>(16, had));
        pending_.insert(pending_.end(), bytes, bytes + step);
        std::uint32_t delta = 0;
        const std::size_t n = event_length(pending_.data(), pending_.size(), delta);
        if (n == SIZE_MAX) return false;
        if (n == 0) {
            bytes += step;
            length -= step;
            continue;
        }
        take(pending_.data(), n, delta);
        // The bytes held before were not the whole event: it ends among the new ones.
        bytes += n - had;
        length -= n - had;
        pending_.clear();
    }
    // The rest is read where it lies. A kept event goes on as it came while
    // no ticks of left-out events are owed and its delta-time is written in
    // as few bytes as it can be (then writing it anew gives the same bytes),
    // so runs of such events are copied whole.
    std::size_t at = 0, run = 0;
    const auto end_run = [&] { kept_.insert(kept_.end(), bytes + run, bytes + at); };
    while (at < length) {
        // The common event, while nothing is owed: a one-byte delta-time and
        // a channel message (of two data bytes, or one for C0 to DF).
        if (!holding_ && dropped_ticks_ == 0) {
            while (length - at >= 4) {
                const std::uint8_t* e = bytes + at;
                if (e[0] >= 0x80 || e[1] < 0x80 || e[1] >= 0xF0) break;
                at += (e[1] & 0xE0) == 0xC0 ? 3 : 4;
            }
            if (at >= length) break;
        }
        const std::uint8_t* e = bytes + at;
        const std::size_t left = length - at;
        std::uint32_t delta = 0;
        const std::size_t n = event_length(e, left, delta);
        if (n == SIZE_MAX) return false;
        if (n == 0) break;
        if (!holding_ && dropped_ticks_ == 0 && e[0] != 0x80 && plain(e, n)) {
            at += n;
            continue;
        }
        end_run();
        take(e, n, delta);
        at += n;
        run = at;
    }
    end_run();
    pending_.insert(pending_.end(), bytes + at, bytes + length);
    return kept_.empty() || sink(kept_.data(), kept_.size());
}

std::optional<std::vector<std::uint8_t>> smf_write_format0(const std::vector<std::uint8_t>& data, int division,
                                                            std::string& error) {
    std::vector<smf_event> events;
    if (!read(data, events, error)) return std::nullopt;
    // One track, its events already in time order: written as they are
    // kept, straight into the file after a track header whose length is
    // filled in at the end.
    auto file = header(0, 1, division);
    const std::size_t body_at = begin_track(file);
    file.reserve(body_at + data.size() + 8);
    std::uint64_t previous = 0;  // the tick of the last event kept
    const auto keep = [&](const smf_event& e) {
        put_quantity(file, static_cast<std::uint32_t>(e.tick - previous));
        previous = e.tick;
        put_encoded(file, e, data);
    };
    long tempo = -1;
    bool tempo_seen = false;  // a set-tempo of `tempo_tick` has been taken
    std::uint64_t tempo_tick = 0;
    for (std::size_t i = 0; i < events.size(); i++) {
        const smf_event& e = events[i];
        if (e.realtime()) continue;  // real-time bytes have no place in a file
        if (tempo_of(e, data) < 0) {
            keep(e);
            continue;
        }
        // A tick's first set-tempo stands for all of the tick's, with the value of its last.
        if (tempo_seen && tempo_tick == e.tick) continue;
        tempo_seen = true;
        tempo_tick = e.tick;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < events.size() && events[j].tick == e.tick; j++)
            if (tempo_of(events[j], data) >= 0) last = j;
        const long t = tempo_of(events[last], data);
        if (t == tempo) continue;  // the tempo it already has
        tempo = t;
        keep(events[last]);  // at the same tick, with the value of the tick's last
    }
    end_track(file, body_at, 0);  // right after the last event
    return file;
}

std::optional<std::vector<std::uint8_t>> smf_write_format1(const std::string& song_name,
                                                            const std::vector<std::uint8_t>& conductor,
                                                            const std::vector<smf_track_rendering>& tracks,
                                                            std::uint64_t end_tick, int division, std::string& error) {
    struct tempo_change {
        std::uint64_t tick;
        long tempo;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<tempo_change> tempos;  // in play order within a tick: conductor, then the tracks
    std::vector<timed_bytes> conductor_events;
    std::vector<std::vector<timed_bytes>> track_events;
    const auto split = [&](const std::vector<std::uint8_t>& data, std::vector<timed_bytes>& into) {
        std::vector<smf_event> events;
        if (!read(data, events, error)) return false;
        for (const auto& e : events) {
            if (e.realtime()) continue;
            if (const long t = tempo_of(e, data); t >= 0)
                tempos.push_back({e.tick, t, encode(e, data)});
            else
                into.push_back({e.tick, encode(e, data)});
        }
        return true;
    };
    if (!split(conductor, conductor_events)) return std::nullopt;
    for (const auto& t : tracks) {
        track_events.emplace_back();
        if (!split(t.events, track_events.back())) return std::nullopt;
    }
    std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

    // The conductor: the name, the tempo map, then the events of no track, in time order.
    std::vector<timed_bytes> first;
    if (!song_name.empty()) {
        timed_bytes name{0, {0xFF, SMF_META_TRACK_NAME}};
        put_quantity(name.bytes, static_cast<std::uint32_t>(song_name.size()));
        name.bytes.insert(name.bytes.end(), song_name.begin(), song_name.end());
        first.push_back(std::move(name));
    }
    long tempo = -1;
    for (std::size_t i = 0; i < tempos.size(); i++) {
        // Of several tempo events at one tick the last played is the one that holds.
        if (i + 1 < tempos.size() && tempos[i + 1].tick == tempos[i].tick) continue;
        if (tempos[i].tempo == tempo) continue;
        tempo = tempos[i].tempo;
        first.push_back({tempos[i].tick, tempos[i].bytes});
    }
    first.insert(first.end(), conductor_events.begin(), conductor_events.end());
    std::stable_sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

    std::size_t playing = 0;
    for (const auto& t : track_events) playing += t.empty() ? 0 : 1;
    auto file = header(1, static_cast<int>(1 + playing), division);
    put_track(file, first, end_tick);
    for (std::size_t i = 0; i < tracks.size(); i++) {
        if (track_events[i].empty()) continue;
        std::vector<timed_bytes> events;
        if (!tracks[i].name.empty()) {
            timed_bytes name{0, {0xFF, SMF_META_TRACK_NAME}};
            put_quantity(name.bytes, static_cast<std::uint32_t>(tracks[i].name.size()));
            name.bytes.insert(name.bytes.end(), tracks[i].name.begin(), tracks[i].name.end());
            events.push_back(std::move(name));
        }
        events.insert(events.end(), track_events[i].begin(), track_events[i].end());
        put_track(file, events, end_tick);
    }
    return file;
}

}  // namespace ravlo
