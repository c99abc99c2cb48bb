// The remembered connection lists and their entries.
//
// A list is text of entries "client:port," one after another, the form in
// which the settings store wanted connections ("20:0,128:0,"). Lists come
// from settings a user may edit by hand, so reading an entry never trusts
// its length: an entry is at most 12 characters and longer text is cut
// there; numbers are read as strtol reads them, text that is no number
// reads as 0, and an entry without a colon names port 0.
#include <climits>
#include <cstdlib>
#include <string>

#include "midi/internal.h"

namespace ravlo {

namespace {
constexpr std::size_t entry_size = 12;
}  // namespace

int midi_read_number(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

midi_entry_address midi_parse_entry(std::string_view entry) {
    const std::string cut(entry.substr(0, entry_size));
    midi_entry_address address;
    address.client = midi_read_number(cut.c_str());
    const std::size_t colon = cut.find(':');
    if (colon != std::string::npos) address.port = midi_read_number(cut.c_str() + colon + 1);
    return address;
}

std::string midi_format_entry(int client, int port) {
    return std::to_string(client) + ":" + std::to_string(port) + ",";
}

text string_append(text list, std::string_view entry) {
    if (!list) list.emplace();
    list->append(entry);
    return list;
}

text string_remove(text list, std::string_view entry) {
    if (!list || entry.empty()) return list;
    std::string& s = *list;
    std::size_t at = 0;
    // Only an occurrence at the start or right after a comma is a whole entry.
    while ((at = s.find(entry, at)) != std::string::npos) {
        if (at == 0 || s[at - 1] == ',')
            s.erase(at, entry.size());
        else
            at++;
    }
    s.shrink_to_fit();
    return list;
}

}  // namespace ravlo
