// Fuzz target: the remembered connection lists, without a sequencer.
//
// The four lists come from the settings, which a user may edit by hand, and
// interface names come from song files. The input gives the four lists, an
// interface name to look up and a series of list edits, separated by 0
// bytes. With no sequencer no connection can be made, so reconnecting must
// move every entry, up to a list's first empty one, into the unavailable
// list of its direction, in the order of the lists; doing it once more must
// change nothing. The list edits are checked against the whole-entry rule:
// only an entry at the start of the list or right after a comma is removed.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "midi/midi.h"
#include "support/byte_reader.h"
#include "support/check.h"
#include "targets/targets.h"

using namespace ravlo;

namespace {

// A number as the entry reader takes it: base 10, clamped to int.
int number_at(const std::string& text, std::size_t from) {
    if (from > text.size()) return 0;
    const long v = std::strtol(text.c_str() + from, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The entries of a remembered list as reconnecting writes them back.
std::string reconnected(const text& list) {
    std::string out;
    if (!list) return out;
    std::size_t at = 0;
    while (at < list->size()) {
        std::size_t comma = list->find(',', at);
        if (comma == std::string::npos) comma = list->size();
        if (comma == at) break;
        // An entry is at most 12 characters; the rest of a longer one is ignored.
        const std::string entry = list->substr(at, std::min<std::size_t>(comma - at, 12));
        const std::size_t colon = entry.find(':');
        const int client = number_at(entry, 0);
        const int port = colon == std::string::npos ? 0 : number_at(entry, colon + 1);
        out += std::to_string(client) + ":" + std::to_string(port) + ",";
        at = comma + 1;
    }
    return out;
}

// Whether a written list holds an entry longer than 12 characters before its comma.
bool entry_too_long(const std::string& list) {
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t comma = list.find(',', at);
        if (comma - at > 12) return true;
        at = comma + 1;
    }
    return false;
}

text as_list(const std::string& field) {
    if (field.empty()) return std::nullopt;
    return field;
}

// `list` with every comma-delimited entry equal to `entry` (which ends in
// its only comma) taken out.
std::string without_entry(const std::string& list, const std::string& entry) {
    std::string out;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t comma = list.find(',', at);
        const std::size_t end = comma == std::string::npos ? list.size() : comma + 1;
        const std::string piece = list.substr(at, end - at);
        if (piece != entry) out += piece;
        at = end;
    }
    return out;
}

}  // namespace

int fuzz_connection_lists(const uint8_t* data, size_t size) {
    ravlo_fuzz::byte_reader in(data, size);
    const text lists[4] = {as_list(in.field(0)), as_list(in.field(0)), as_list(in.field(0)),
                           as_list(in.field(0))};
    const std::string name = in.field(0);

    // A handle with no sequencer: the placeholder and two ports, one of them
    // marked connected, in each direction.
    midi m;
    for (int direction : {MIDI_DIRECTION_OUTPUT, MIDI_DIRECTION_INPUT}) {
        auto& list = direction == MIDI_DIRECTION_OUTPUT ? m.outputs : m.inputs;
        list.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
        for (int client : {20, 128}) {
            list.emplace_back(midi_interface_new(MIDI_INTERFACE_SEQUENCER, "port"));
            list.back()->address->client = client;
            list.back()->address->subscribed = client == 20;
        }
    }
    m.subscribed_in = lists[0];
    m.subscribed_out = lists[1];
    m.unavailable_in = lists[2];
    m.unavailable_out = lists[3];

    midi_subscribe_all(&m);
    ravlo_fuzz::check(!m.subscribed_in && !m.subscribed_out, "a connection was made without a sequencer");
    const std::string want_in = reconnected(lists[0]) + reconnected(lists[2]);
    const std::string want_out = reconnected(lists[1]) + reconnected(lists[3]);
    ravlo_fuzz::check(m.unavailable_in.value_or("") == want_in, [&] {
        return "unavailable input list is \"" + m.unavailable_in.value_or("(null)") + "\", expected \"" + want_in + "\"";
    });
    ravlo_fuzz::check(m.unavailable_out.value_or("") == want_out, [&] {
        return "unavailable output list is \"" + m.unavailable_out.value_or("(null)") + "\", expected \"" + want_out + "\"";
    });
    // Entries written back longer than an entry may be (addresses no
    // sequencer has, like 0:-2147483648) are cut when read again.
    midi_subscribe_all(&m);
    const bool all_fit = !entry_too_long(want_in) && !entry_too_long(want_out);
    ravlo_fuzz::check(!all_fit || (m.unavailable_in.value_or("") == want_in && m.unavailable_out.value_or("") == want_out),
                      "reconnecting twice changed the lists");

    // Only the connected port 20:0 resolves by name, and never entry 0.
    const int client = number_at(name, 0);
    const std::size_t colon = name.find(':');
    const int port = colon == std::string::npos ? 0 : number_at(name, colon + 1);
    const std::string name_copy = name;
    for (int direction : {MIDI_DIRECTION_OUTPUT, MIDI_DIRECTION_INPUT}) {
        const int number = midi_interface_get_by_name(&m, name.c_str(), direction);
        ravlo_fuzz::check(number == (client == 20 && port == 0 ? 1 : 0), [&] { return "name \"" + name + "\" resolved to " + std::to_string(number); });
    }
    ravlo_fuzz::check(name == name_copy, "looking a name up changed it");

    // List edits: 'a' appends, anything else removes, the rest of the field is the entry.
    text list = lists[0];
    while (!in.empty()) {
        const std::string field = in.field(0);
        const bool append = !field.empty() && field[0] == 'a';
        const std::string entry = field.empty() ? field : field.substr(1);
        const text before = list;
        if (append) {
            list = string_append(std::move(list), entry);
            ravlo_fuzz::check(list && *list == before.value_or("") + entry, "string_append lost text");
            continue;
        }
        list = string_remove(std::move(list), entry);
        ravlo_fuzz::check(list.has_value() == before.has_value(), "string_remove changed whether the list exists");
        if (!before) continue;
        ravlo_fuzz::check(list->size() <= before->size(), "string_remove made the list longer");
        if (!entry.empty() && entry.find(',') == entry.size() - 1) {
            ravlo_fuzz::check(*list == without_entry(*before, entry),
                              [&] { return "removing \"" + entry + "\" from \"" + *before + "\" gave \"" + *list + "\""; });
        }
    }
    return 0;
}
