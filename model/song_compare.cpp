// The record-by-record comparison of two songs (song_compare.h).
#include "model/song_compare.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/null_arg.h"

namespace ravlo {

namespace {

// A number as it reads back from a writer that keeps only its first 9 characters.
int cut_to_nine(int v) {
    // An int prints as at most 11 characters, "-2147483648", so 16 bytes hold it with its
    // terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", v);
    // A shorter number has its own terminator earlier, so this changes only numbers of 10 or 11
    // characters. The minus sign counts as one: 1234567890 gives 123456789, while -123456789 gives
    // -12345678.
    buf[9] = '\0';
    return static_cast<int>(std::strtol(buf, nullptr, 10));
}

// The uncut value is accepted as well as the cut one, and only the original is cut: 1234567890
// matches a reloaded 1234567890 or 123456789, but an original 123456789 does not match a reloaded
// 1234567890.
bool same_number(int original, int reloaded) {
    return original == reloaded || cut_to_nine(original) == reloaded;
}

// Null is shown without quotes, which keeps it apart in a message from an empty name, shown as "",
// and from a name spelling the word null.
std::string show(const text& t) { return t ? "\"" + *t + "\"" : std::string("null"); }

// Collects the first difference found; later ones are not looked for.
struct differ {
    bool reloaded = false;  // allow what a save and reload changes
    std::string first;

    // The text doubles as the flag: note() puts ": " into whatever it stores, so `first` cannot
    // stay empty once a difference is found.
    bool done() const { return !first.empty(); }
    // The place is `where` followed by `field`, put together only for a
    // difference: equal songs are compared without building any text.
    void note(const std::string& where, const std::string& what, std::string_view field = {}) {
        // Callers may run several checks in a row without testing done() between them, because a
        // second difference cannot overwrite the first.
        if (!done()) first = where + std::string(field) + ": " + what;
    }
    // For numbers that may come back cut. With `reloaded` unset this is plain equality, and in
    // both modes the message shows the full values.
    void number(const std::string& where, std::string_view field, int a, int b) {
        if (a == b || (reloaded && same_number(a, b))) return;
        note(where, std::to_string(a) + " came back as " + std::to_string(b), field);
    }
    // For values that must match in both modes. The parameter `reloaded` hides the member flag of
    // that name here, so no allowance for a cut number applies.
    void exact(const std::string& where, std::string_view field, long original, long reloaded) {
        if (original != reloaded) {
            note(where, std::to_string(original) + " came back as " + std::to_string(reloaded), field);
        }
    }
    // Names that the file stores as an attribute: null is written as empty.
    void attribute_name(const std::string& where, const text& a, const text& b) {
        if (!reloaded) return exact_name(where, a, b);
        // After a reload the name must be present: null or "" must come back as "", and a null `b`
        // is a difference even when `a` is null too.
        if (!b || *b != a.value_or("")) note(where, "name " + show(a) + " came back as " + show(b));
    }
    // Null and empty text count as different here, in both modes.
    void exact_name(const std::string& where, const text& a, const text& b, std::string_view field = {}) {
        if (a != b) note(where, "name " + show(a) + " came back as " + show(b), field);
    }
    // Names that the file stores as element content: empty content reads as null.
    void content_name(const std::string& where, const text& a, const text& b) {
        // An empty name that comes back empty passes as well, through exact_name. The reverse is
        // not allowed: a null name that comes back as "" is noted.
        if (reloaded && a && a->empty() && !b) return;
        exact_name(where, a, b);
    }

    void compare(const std::string& where, const block& a, const block& b) {
        attribute_name(where, a.name, b.name);
        exact(where, " tracks", a.tracks, b.tracks);
        exact(where, " length", a.length, b.length);
        exact(where, " commandpages", a.commandpages, b.commandpages);
        // Stops before the grids are touched, since comparing them is the costly part and a
        // further difference would be dropped anyway.
        if (done()) return;
        // The loops below use one index for both songs, so they rely on the sizes being equal.
        if (a.notes.size() != b.notes.size() || a.commands.size() != b.commands.size()) {
            note(where, "grid sizes differ");
            return;
        }
        // Equal grids need no cell by cell look (the common case, and a block
        // may hold millions of cells).
        const bool notes_equal = a.notes == b.notes, commands_equal = a.commands == b.commands;
        // A cell is two bytes, note then instrument, hence the step of 2 and i / 2 as the cell
        // number: byte 6 starts cell 3. With `reloaded` set, the loop can run to the end and note
        // nothing, because the grids may differ just in bytes that a reload clears.
        for (std::size_t i = 0; !notes_equal && i + 1 < a.notes.size() && !done(); i += 2) {
            const int note_a = a.notes[i];
            // What the reloaded cell must hold, not what `a` holds: 0/5 has to come back as 0/0.
            // If it came back as 0/5, that is noted as "0/0 came back as 0/5".
            const int instrument_a = reloaded && note_a == 0 ? 0 : a.notes[i + 1];
            if (note_a != b.notes[i] || instrument_a != b.notes[i + 1]) {
                note(where + " note cell " + std::to_string(i / 2),
                     std::to_string(note_a) + "/" + std::to_string(instrument_a) + " came back as " +
                         std::to_string(b.notes[i]) + "/" + std::to_string(b.notes[i + 1]));
            }
        }
        // Command bytes get no allowance for a reload, so unequal grids lead to a note at the
        // first differing byte.
        for (std::size_t i = 0; !commands_equal && i < a.commands.size() && !done(); i++) {
            if (a.commands[i] != b.commands[i]) {
                note(where + " command byte " + std::to_string(i),
                     std::to_string(a.commands[i]) + " came back as " + std::to_string(b.commands[i]));
            }
        }
    }

    void compare(const std::string& where, const playseq& a, const playseq& b) {
        attribute_name(where, a.name, b.name);
        exact(where, " length", a.length(), b.length());
        for (int i = 0; i < a.length() && i < b.length() && !done(); i++) {
            // Tested here as well as in number() so that the text of the place is not built for
            // each equal position.
            if (a.blocknumbers[i] == b.blocknumbers[i]) continue;
            number(where + " position " + std::to_string(i), {}, a.blocknumbers[i], b.blocknumbers[i]);
        }
    }

    void compare(const std::string& where, const instrument& a, const instrument& b) {
        // This case has its own rules and returns before the general comparison. The name of `a`
        // plays no part in it: whatever it is, `b` must be named "".
        if (reloaded && a.outputs.empty()) {
            // Written as an empty element, read back in the older form.
            if (!b.name || !b.name->empty()) note(where, "output-less instrument came back named " + show(b.name));
            // The return matters: note() does not stop the method, and outputs[0] below needs
            // exactly this one output to exist.
            if (b.numoutputs() != 1) {
                note(where, "output-less instrument came back with " + std::to_string(b.numoutputs()) + " outputs");
                return;
            }
            const instrument_output& o = *b.outputs[0];
            // An interface name that is present counts as a difference even when it is empty text.
            if (o.midiinterfacename || o.midipreset || o.midichannel || o.defaultvelocity || o.transpose || o.hold) {
                note(where, "output-less instrument came back with a non-zero output");
            }
            return;
        }
        attribute_name(where, a.name, b.name);
        exact(where, " outputs", a.numoutputs(), b.numoutputs());
        for (int i = 0; i < a.numoutputs() && i < b.numoutputs() && !done(); i++) {
            const instrument_output& oa = *a.outputs[i];
            const instrument_output& ob = *b.outputs[i];
            // Spares equal outputs the building of `at`. The fields tested here and those checked
            // below must stay the same set: one missing here would let a difference in it pass
            // unnoticed.
            if (oa.midiinterfacename == ob.midiinterfacename && oa.midipreset == ob.midipreset &&
                oa.midichannel == ob.midichannel && oa.defaultvelocity == ob.defaultvelocity &&
                oa.transpose == ob.transpose && oa.hold == ob.hold)
                continue;
            const std::string at = where + " output " + std::to_string(i);
            exact_name(at, oa.midiinterfacename, ob.midiinterfacename, " interface");
            exact(at, " preset", oa.midipreset, ob.midipreset);
            exact(at, " channel", oa.midichannel, ob.midichannel);
            exact(at, " default velocity", oa.defaultvelocity, ob.defaultvelocity);
            exact(at, " transpose", oa.transpose, ob.transpose);
            exact(at, " hold", oa.hold, ob.hold);
        }
    }

    // The track name goes through content_name, unlike the other records' names, so an empty one
    // may come back null after a reload.
    void compare(const std::string& where, const track& a, const track& b) {
        content_name(where, a.name, b.name);
        number(where, " volume", a.volume, b.volume);
        number(where, " mute", a.mute, b.mute);
        number(where, " solo", a.solo, b.solo);
    }

    void compare(const std::string& where, const message& a, const message& b) {
        attribute_name(where, a.name, b.name);
        number(where, " autosend", a.autosend, b.autosend);
        // Vectors of different length or content both end here, and the message gives no position.
        if (a.data != b.data) note(where, "data differs");
    }

    // Lists of owned records, compared slot by slot; empty slots must stay empty.
    template <typename T>
    void compare_list(const std::string& what, const std::vector<std::unique_ptr<T>>& a,
                      const std::vector<std::unique_ptr<T>>& b) {
        exact(what, " count", static_cast<long>(a.size()), static_cast<long>(b.size()));
        // Unequal counts have already been noted, so done() ends the loop at once, as it does when
        // an earlier list differed.
        for (std::size_t i = 0; i < a.size() && i < b.size() && !done(); i++) {
            const std::string at = what + " " + std::to_string(i);
            if (!a[i] || !b[i]) {
                // Two empty slots match. Either way the `continue` below keeps an empty slot from
                // being dereferenced.
                if (static_cast<bool>(a[i]) != static_cast<bool>(b[i])) {
                    note(at, a[i] ? "slot came back empty" : "empty slot came back filled");
                }
                continue;
            }
            // The overload is picked by the record type T, so a new kind of list needs its own
            // compare() above.
            compare(at, *a[i], *b[i]);
        }
    }
};

}  // namespace

// Runs the checks in a fixed order and returns the text of the first that fails. When both a block
// and a message differ, the block is the one reported.
std::string song_difference(const song* a, const song* b, song_match match) {
    RAVLO_CHECK_NULL(a, "song", "no song to compare");
    RAVLO_CHECK_NULL(b, "song", "no song to compare");
    differ d;
    d.reloaded = match == song_match::reloaded;
    d.attribute_name("song", a->name, b->name);
    d.number("tempo", {}, a->tempo, b->tempo);
    d.number("ticksperline", {}, a->ticksperline, b->ticksperline);
    d.number("mastervolume", {}, a->mastervolume, b->mastervolume);
    d.number("sendsync", {}, a->sendsync, b->sendsync);
    d.exact("section count", {}, a->numsections(), b->numsections());
    for (int i = 0; i < a->numsections() && i < b->numsections() && !d.done(); i++) {
        // The test in front avoids building "section N" for equal entries.
        if (a->sections[i] != b->sections[i]) d.number("section " + std::to_string(i), {}, a->sections[i], b->sections[i]);
    }
    d.compare_list("block", a->blocks, b->blocks);
    d.compare_list("playseq", a->playseqs, b->playseqs);
    d.compare_list("instrument", a->instruments, b->instruments);
    d.compare_list("track", a->tracks, b->tracks);
    d.compare_list("message", a->messages, b->messages);
    return d.first;
}

bool song_equal(const song* a, const song* b, song_match match) {
    RAVLO_CHECK_NULL(a, "song", false);
    RAVLO_CHECK_NULL(b, "song", false);
    // Follows the same rules as song_difference by using it; the text built for unequal songs is
    // dropped.
    return song_difference(a, b, match).empty();
}

}  // namespace ravlo
