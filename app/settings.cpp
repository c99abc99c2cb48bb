// Reading the settings through GConf with its messages caught.
#include "app/settings.h"

#include <gconf/gconf-client.h>

#include <cstdio>
#include <string>

#include "app/options.h"

namespace {

// What GConf said while the settings were read, joined into one line.
std::string caught;

// Keeps a message instead of printing it.
void catch_message(const gchar* message) {
    // An empty message leaves `caught` empty, so the next one is still taken.
    if (!caught.empty()) return;  // the first says it
    std::string text = message != nullptr ? message : "";
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The prefix is 13 characters long; without it the text reads well after the "settings
    // unavailable: " that settings_read prints.
    if (text.rfind("GConf Error: ", 0) == 0) text.erase(0, 13);
    caught = text;
}

void catch_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) { catch_message(message); }
void catch_printerr(const gchar* message) { catch_message(message); }

// While alive, GConf's warnings and error prints are caught.
class caught_messages {
public:
    // Both routes are needed: the log handler takes what GConf logs under its own domain, the
    // printerr handler what is printed through g_printerr. The latter is process-wide, so the
    // earlier handler is kept for the destructor to put back. Clearing `caught` keeps messages of
    // an earlier read out of this one.
    caught_messages()
        : handler_(g_log_set_handler("GConf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_RECURSION),
                                     catch_log, nullptr)),
          printerr_(g_set_printerr_handler(catch_printerr)) {
        caught.clear();
    }
    // `caught` keeps its text, because settings_read prints it after this object is gone.
    ~caught_messages() {
        g_log_remove_handler("GConf", handler_);
        g_set_printerr_handler(printerr_);
    }
    caught_messages(const caught_messages&) = delete;
    caught_messages& operator=(const caught_messages&) = delete;

private:
    guint handler_;
    GPrintFunc printerr_;
};

// One key's value, null when absent; `failure` takes the first error.
GConfValue* read_key(GConfClient* client, const char* key, std::string& failure) {
    // The caller owns the returned value and frees it with gconf_value_free. Only the first
    // failure is kept, so a later one cannot hide the cause.
    GError* error = nullptr;
    GConfValue* value = gconf_client_get(client, key, &error);
    if (error != nullptr) {
        if (failure.empty()) failure = error->message != nullptr ? error->message : "error";
        g_error_free(error);
    }
    return value;
}

}  // namespace

// Trims entry by entry and puts each comma back, so empty entries keep their place: "1:0 , ,2:0"
// becomes "1:0,,2:0".
std::string settings_list_trimmed(std::string_view list) {
    std::string result;
    for (;;) {
        const std::size_t comma = list.find(',');
        result += options_trimmed(list.substr(0, comma));
        if (comma == std::string_view::npos) return result;
        result += ',';
        list.remove_prefix(comma + 1);
    }
}

// The client stays with the caller even when the settings turn out to be unavailable; it is not
// released here.
console_settings settings_read(GConfClient*& client, const char* program) {
    console_settings result;
    std::string failure;
    {
        // Lives only for this block, so GLib's handlers are back in place before the closing lines
        // are printed.
        caught_messages catching;
        client = gconf_client_get_default();
        if (client == nullptr) {
            failure = "no settings client";
        } else {
            GError* error = nullptr;
            gconf_client_add_dir(client, "/apps/ravlo", GCONF_CLIENT_PRELOAD_NONE, &error);
            if (error != nullptr) {
                failure = error->message != nullptr ? error->message : "error";
                g_error_free(error);
            }
        }
        const struct {
            const char* key;
            text* into;
        } lists[] = {
            {"/apps/ravlo/midiinterfaces/unavailable_out", &result.unavailable_out},
            {"/apps/ravlo/midi_interfaces/unavailable_in", &result.unavailable_in},
            {"/apps/ravlo/midi_interfaces/out", &result.out},
            {"/apps/ravlo/midi_interfaces/in", &result.in},
        };
        for (const auto& l : lists) {
            // Ends the reading at the first failure. A null client has already set `failure`, so
            // it never reaches read_key.
            if (!failure.empty()) break;
            GConfValue* value = read_key(client, l.key, failure);
            // A value of another type is passed over, which leaves the list as if the key were
            // absent.
            if (value != nullptr && value->type == GCONF_VALUE_STRING)
                *l.into = settings_list_trimmed(gconf_value_get_string(value));
            if (value != nullptr) gconf_value_free(value);
        }
        if (failure.empty()) {
            GConfValue* value = read_key(client, "/apps/ravlo/scheduling_mode", failure);
            // A stored 0 is kept as a value, distinct from an absent key. A value of another type
            // only sets the flag below, so the caller can tell it from absence.
            if (value != nullptr && value->type == GCONF_VALUE_INT) result.scheduling_mode = gconf_value_get_int(value);
            if (value != nullptr && value->type != GCONF_VALUE_INT) result.scheduling_mode_not_a_number = true;
            if (value != nullptr) gconf_value_free(value);
        }
        // A client that could not reach its daemon may have said so without an error.
        if (failure.empty() && !caught.empty() && caught.find("D-BUS") != std::string::npos) failure = caught;
        // What GConf said replaces the error's own text as the reason.
        if (!failure.empty() && !caught.empty()) failure = caught;
    }
    // Messages without a failure are passed on as one line, and the settings read are kept.
    if (failure.empty() && !caught.empty()) std::fprintf(stderr, "%s: settings: %s\n", program, caught.c_str());
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: settings unavailable: %s; using the defaults\n", program, failure.c_str());
        // A failure halfway may have left some lists filled; starting over avoids a mix of stored
        // and default values.
        result = console_settings{};
    }
    return result;
}
