// Port lookup by address, client number, or client or port name.
#include "app/port_names.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "midi/midi.h"

using namespace ravlo;

namespace {

// One port of the direction, with its client's name.
struct listed_port {
    int client, port;
    std::string client_name, port_name;
};

// The sequencer ports `midi` lists for `direction`, in list order.
std::vector<listed_port> listed_ports(midi* midi, int direction) {
    // The list is a snapshot built afresh for each lookup, and the names in it are copies, so
    // nothing here points into the client info freed below.
    std::vector<listed_port> ports;
    std::map<int, std::string> client_names;
    snd_seq_client_info_t* info = nullptr;
    // Without a sequencer `info` stays null: the ports are still listed, but with empty client
    // names, and both the query and the free below are skipped.
    if (midi->seq != nullptr) snd_seq_client_info_malloc(&info);
    // Any direction other than MIDI_DIRECTION_OUTPUT reads the inputs.
    const auto& list = direction == MIDI_DIRECTION_OUTPUT ? midi->outputs : midi->inputs;
    for (const auto& interface : list) {
        if (!interface || interface->type != MIDI_INTERFACE_SEQUENCER || !interface->address) continue;
        const int client = interface->address->client;
        // A client with several ports is asked for its name once. A failed query is remembered
        // too, as an empty name.
        if (!client_names.contains(client)) {
            std::string name;
            if (info != nullptr && snd_seq_get_any_client_info(midi->seq, client, info) == 0)
                name = snd_seq_client_info_get_name(info);
            client_names[client] = name;
        }
        ports.push_back({client, interface->address->port, client_names[client], interface->name.value_or("")});
    }
    if (info != nullptr) snd_seq_client_info_free(info);
    return ports;
}

// A whole decimal number, -1 when `text` is not one.
int whole_number(std::string_view text) {
    // Six digits give at most 999999, so the sum below cannot overflow an int. A sign, a space or
    // a seventh digit makes the text no number, which leaves it to be tried as a name.
    if (text.empty() || text.size() > 6) return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The ports whose client name (or, with `port_names`, port name) `fits` the text.
template <typename Fits>
std::vector<std::pair<int, int>> matching(const std::vector<listed_port>& ports, Fits fits, bool port_names) {
    std::vector<std::pair<int, int>> found;
    // Clients already matched by their own name. A further port of such a client can still be
    // added, but only through its port name and only with `port_names`.
    std::set<int> clients_taken;
    for (const auto& p : ports) {
        std::pair<int, int> address{-1, -1};
        if (fits(p.client_name) && !clients_taken.contains(p.client)) {
            clients_taken.insert(p.client);  // a client by name: its first port
            address = {p.client, p.port};
        } else if (port_names && fits(p.port_name)) {
            address = {p.client, p.port};
        }
        // {-1, -1} marks a port that did not fit. An address already in `found` is not added
        // twice, since a second copy would make a unique match look ambiguous.
        if (address.first >= 0 && std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    }
    return found;
}

}  // namespace

namespace {

// `name` without a trailing " (1234)" or " (1234:0)".
std::string_view without_process_id(std::string_view name) {
    // The shortest suffix that can be cut, " (1)", has four characters.
    if (name.size() < 4 || name.back() != ')') return name;
    const std::size_t open = name.rfind(" (");
    if (open == std::string_view::npos) return name;
    // For "Synth (1234)" the size is 12 and `open` is 5, so this takes 12 - 5 - 3 = 4 characters
    // from index 7: "1234". The closing parenthesis lies after " (", so the length cannot go below
    // zero.
    const std::string_view inside = name.substr(open + 2, name.size() - open - 3);
    const std::size_t colon = inside.find(':');
    auto digits = [](std::string_view t) {
        // The empty check matters because all_of is true for an empty range: without it "()" and
        // "(12:)" would count as process ids.
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool id = colon == std::string_view::npos ? digits(inside)
                                                     : digits(inside.substr(0, colon)) && digits(inside.substr(colon + 1));
    // Anything but digits in the parentheses belongs to the name, so "Synth (left)" is kept whole.
    return id ? name.substr(0, open) : name;
}

}  // namespace

bool port_names_same_program(const port_identity& a, const port_identity& b) {
    // Client and port names must both agree. The number after a colon is dropped with the process
    // id, so "In (12:0)" and "In (99:1)" compare equal.
    return without_process_id(a.client_name) == without_process_id(b.client_name) &&
           without_process_id(a.port_name) == without_process_id(b.port_name);
}

std::optional<port_identity> port_names_identity(midi* midi, int client, int port) {
    if (midi == nullptr || midi->seq == nullptr) return std::nullopt;
    snd_seq_client_info_t* client_info;
    snd_seq_port_info_t* port_info;
    // These two live on the stack until the function returns, so the early returns have nothing to
    // free. The names are copied into the result's strings before that.
    snd_seq_client_info_alloca(&client_info);
    snd_seq_port_info_alloca(&port_info);
    if (snd_seq_get_any_port_info(midi->seq, client, port, port_info) < 0) return std::nullopt;
    if (snd_seq_get_any_client_info(midi->seq, client, client_info) < 0) return std::nullopt;
    return port_identity{snd_seq_client_info_get_name(client_info), snd_seq_port_info_get_name(port_info)};
}

// Tries the text as an address first and as a name only when the part before the last colon is no
// number. `kind` starts as absent, so the returns that set only `error` report a port that may
// still appear. `midi` must not be null here.
port_found port_names_find(midi* midi, std::string_view text, int direction) {
    port_found result;
    const auto ports = listed_ports(midi, direction);
    const std::string quoted = "'" + std::string(text) + "'";
    // Checks against the ports of the wanted direction, so an address that exists only in the
    // other direction counts as absent.
    auto at = [&](int client, int port) {
        for (const auto& p : ports)
            if (p.client == client && p.port == port) return true;
        return false;
    };
    auto give = [&](int client, int port) {
        result.found = true;
        result.kind = port_found::why::found;
        result.client = client;
        result.port = port;
        return result;
    };

    // By number: CLIENT or CLIENT:PORT.
    const std::size_t colon = text.rfind(':');
    // Without a colon substr(0, npos) is the whole text, so "14" gives client 14 and, below, port
    // 0. Splitting at the last colon lets a client name hold colons itself: "a:b:0" is port 0 of
    // "a:b".
    const int client_number = whole_number(text.substr(0, colon));
    const int port_number = colon == std::string_view::npos ? 0 : whole_number(text.substr(colon + 1));
    // A number before the colon settles that an address was meant, so "14:x" is refused here and
    // not looked up as a name.
    if (client_number >= 0 && colon != std::string_view::npos && port_number < 0) {
        result.kind = port_found::why::malformed;
        result.error = quoted + " is no sequencer address (CLIENT:PORT, both numbers)";
        return result;
    }
    if (client_number >= 0 && port_number >= 0) {
        // Checked before the lookup, because "300:0" has to come out as malformed and not as a
        // port to wait for.
        if (client_number > 255 || port_number > 255) {
            result.kind = port_found::why::malformed;
            result.error = quoted + " is no sequencer address (clients and ports are numbered 0 to 255)";
            return result;
        }
        if (at(client_number, port_number)) return give(client_number, port_number);
        result.error = "there is no port " + std::to_string(client_number) + ":" + std::to_string(port_number);
        return result;
    }

    // By name: a whole name first, then a beginning; NAME:PORT names the client only.
    const bool client_and_port = colon != std::string_view::npos && port_number >= 0;
    // The part after the colon is cut off only when it is a number; "Synth:left" is looked up
    // whole.
    const std::string_view name = client_and_port ? text.substr(0, colon) : text;
    auto exact = [&](const std::string& n) { return n == name; };
    auto beginning = [&](const std::string& n) { return n.compare(0, name.size(), name) == 0; };
    // With a port number given, port names are left out, since the number has to apply to a
    // client.
    std::vector<std::pair<int, int>> found = matching(ports, exact, !client_and_port);
    // Beginnings count only when no whole name fits, so "Synth" finds the client "Synth" even
    // beside a "Synth Two".
    if (found.empty()) found = matching(ports, beginning, !client_and_port);
    if (client_and_port) {
        // matching() returned each client's first port; the typed number replaces it. Each client
        // occurs once in `found` here, so this creates no duplicates.
        for (auto& f : found) f.second = port_number;
        // The typed port has not been looked up yet, so it is checked before `give` can report it
        // as found.
        if (found.size() == 1 && !at(found[0].first, port_number)) {
            result.error = "client " + std::to_string(found[0].first) + " has no port " + std::to_string(port_number);
            return result;
        }
    }
    if (found.size() == 1) return give(found[0].first, found[0].second);
    if (found.empty()) {
        result.error = "no " + std::string(direction == MIDI_DIRECTION_OUTPUT ? "output" : "input") +
                       " port or client is named " + quoted;
        return result;
    }
    result.kind = port_found::why::ambiguous;
    result.error = quoted + " fits more than one port:";
    for (const auto& [c, p] : found) {
        for (const auto& l : ports)
            if (l.client == c && l.port == p) {
                // Address and client name together let the user tell apart clients that share a
                // name.
                result.error += " " + std::to_string(c) + ":" + std::to_string(p) + " (" + l.client_name + ")";
                break;
            }
    }
    return result;
}
