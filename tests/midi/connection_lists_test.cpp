// The remembered connection lists: appending and removing entries, and
// working through lists that a user may have edited by hand.
#include <gtest/gtest.h>

#include "midi/midi.h"

using namespace ravlo;

namespace {

// The caller supplies the comma that ends an entry; string_append adds none. A null list and an
// empty one give the same result.
TEST(StringAppend, AppendsToAnyListNullIncluded) {
    EXPECT_EQ(string_append(std::nullopt, "20:0,"), "20:0,");
    EXPECT_EQ(string_append(text(""), "20:0,"), "20:0,");
    EXPECT_EQ(string_append(text("20:0,"), "128:0,"), "20:0,128:0,");
}

// "20:0," is also the tail of "120:0,", so a plain substring search would damage the longer
// address. Every matching entry goes, not just the first. Removing the last entry leaves an empty
// string, while a null list stays null.
TEST(StringRemove, RemovesOnlyWholeEntries) {
    struct remove_case {
        text list;
        const char* entry;
        text expected;
    };
    const remove_case cases[] = {
        {"120:0,20:0,", "20:0,", "120:0,"},
        {"20:0,", "20:0,", ""},
        {"20:0,128:0,", "21:0,", "20:0,128:0,"},
        {"120:0,", "20:0,", "120:0,"},
        {"20:0,20:0,128:0,20:0,", "20:0,", "128:0,"},
        {"128:0,20:0,", "128:0,", "20:0,"},
        {std::nullopt, "20:0,", std::nullopt},
    };
    for (const remove_case& c : cases) {
        SCOPED_TRACE(c.list.value_or("(null)") + " - " + c.entry);
        EXPECT_EQ(string_remove(c.list, c.entry), c.expected);
    }
}

// Without a sequencer every attempt fails, so each entry that is worked
// through lands in its direction's unavailable list: that list shows how
// the entries were read.
TEST(SubscribeAll, ReadsHandEditedListsSafely) {
    struct list_case {
        const char* what;
        const char* list;
        const char* expected;
    };
    // The cut to 12 characters comes before the numbers are read. "99999999999999999999:1" becomes
    // "999999999999", which has lost its colon, so the port is 0 and the client stops at
    // 2147483647. The next entry still starts after the real comma, which is why 5:5 survives. A
    // leading comma is an empty first entry, so nothing is worked through and the unavailable list
    // stays null.
    const list_case cases[] = {
        {"ordinary", "20:0,128:0,", "20:0,128:0,"},
        {"no final comma", "20:0,21:1", "20:0,21:1,"},
        {"empty entry ends the list", "20:0,,128:0,", "20:0,"},
        {"leading comma", ",20:0,", nullptr},
        {"no colon names port 0", "20,", "20:0,"},
        {"blanks and signs as strtol reads them", " 20: +3,", "20:3,"},
        {"garbage reads as 0", "abc,x:y,", "0:0,0:0,"},
        {"entry cut to 12 characters", "1:12345678901234,7:1,", "1:1234567890,7:1,"},
        {"huge number kept within int, its entry whole", "99999999999999999999:1,5:5,",
         "2147483647:0,5:5,"},
        {"long garbage", "::::::::::::::::::::::::::::::::::::::::::::::::::,5:5,", "0:0,5:5,"},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        midi m;
        m.subscribed_out = c.list;
        m.subscribed_in = c.list;
        midi_subscribe_all(&m);
        const text expected = c.expected ? text(c.expected) : std::nullopt;
        EXPECT_EQ(m.unavailable_out, expected);
        EXPECT_EQ(m.unavailable_in, expected);
        EXPECT_EQ(m.subscribed_out, std::nullopt);
        EXPECT_EQ(m.subscribed_in, std::nullopt);
    }
}

// Each direction has its own addresses, so a mix-up would show. The previously connected entry
// comes out ahead of the one that was already unavailable.
TEST(SubscribeAll, KeepsTheDirectionOfEachList) {
    midi m;
    m.subscribed_in = "1:1,";
    m.subscribed_out = "2:2,";
    m.unavailable_in = "3:3,";
    m.unavailable_out = "4:4,";
    midi_subscribe_all(&m);
    EXPECT_EQ(m.unavailable_in, "1:1,3:3,");
    EXPECT_EQ(m.unavailable_out, "2:2,4:4,");
}

}  // namespace
