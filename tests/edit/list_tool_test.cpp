// ravlo-list run as a program: the listing on standard output, help, and a
// clear failure for songs that cannot be loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/test_files.h"

using ravlo_test::read_file;
using ravlo_test::temp_dir;
using ravlo_test::write_file;

// Each row runs the built program through the shell in its own process and checks exit status,
// standard output and standard error.
TEST(RavloList, PrintsTheListingOrFailsClearly) {
    temp_dir dir;
    write_file(dir.file("broken.xml"), "<song name=\"x\"");
    write_file(dir.file("other.xml"), "<?xml version=\"1.0\"?>\n<notasong/>\n");
    const std::string example = std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml";
    struct row {
        std::string args;
        int status;
        std::string out;     // standard output, exactly
        std::string in_err;  // a piece of standard error ("" for none at all)
    };
    // The arguments are pasted into a shell command, so paths carry their own single quotes; a b
    // stays bare to reach the program as two arguments.
    const row rows[] = {
        {"'" + example + "'", 0, read_file(std::string(RAVLO_FIXTURES) + "/listing/example-song.txt"), ""},
        {"--help", 0, "Usage: ravlo-list [OPTION]... SONG\n", ""},
        {"", 1, "", "ravlo-list: Not enough arguments\n"},
        {"a b", 1, "", "ravlo-list: too many arguments, from 'b' on"},
        {"'" + dir.file("missing.xml") + "'", 1, "", "ravlo-list: " + dir.file("missing.xml") + ": No such file or directory\n"},
        {"'" + dir.file("broken.xml") + "'", 1, "", "ravlo-list: " + dir.file("broken.xml") + ": not an XML file (line "},
        {"'" + dir.file("other.xml") + "'", 1, "", "ravlo-list: " + dir.file("other.xml") + ": not a song file (its root"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args);
        // The same two files serve all rows, since the shell's > empties them at the start of each
        // run.
        const std::string out = dir.file("out"), err = dir.file("err");
        const std::string command = std::string("'") + RAVLO_LIST_TOOL + "' " + r.args + " >'" + out + "' 2>'" + err + "'";
        // std::system() returns a wait status, not the exit code; WEXITSTATUS means something only
        // once WIFEXITED holds.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), r.status);
        // Only the first line of the help text is pinned: rfind() with position 0 matches at the
        // very start and nowhere else.
        if (r.args == "--help")
            EXPECT_EQ(read_file(out).rfind(r.out, 0), 0u) << read_file(out);
        else
            EXPECT_EQ(read_file(out), r.out);
        if (r.in_err.empty())
            EXPECT_EQ(read_file(err), "");
        else
            EXPECT_NE(read_file(err).find(r.in_err), std::string::npos) << read_file(err);
    }
}
