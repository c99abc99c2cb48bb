// ravlo-convert, run as a program: older files come out in the current
// form, "-" writes to standard output, and failures give exit status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_files.h"

using ravlo_test::read_file;

namespace {

// What one run leaves behind: the exit status, or -1 when the shell did not exit normally, and the
// whole text of both output streams.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Runs ravlo-convert with `args` (already quoted for the shell).
run_result convert(const std::string& args) {
    const std::string tool = std::string(RAVLO_BINARY_DIR) + "/tools/ravlo-convert";
    EXPECT_TRUE(std::filesystem::exists(tool)) << "build the ravlo-convert target first";
    ravlo_test::temp_dir dir;
    // std::system hands back a status alone, so each stream goes to a file of its own, in a folder
    // made for this run.
    const std::string command =
        "'" + tool + "' " + args + " >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
    const int raw = std::system(command.c_str());
    // The raw status is packed and needs WEXITSTATUS to give the exit code. Both files are read
    // while dir is still in scope.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir.file("out")), read_file(dir.file("err"))};
}

// Single quotes keep the shell from splitting or expanding a path; the path must hold none itself.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

const std::string songs = std::string(RAVLO_FIXTURES) + "/songs/";
const std::string goldens = std::string(RAVLO_FIXTURES) + "/golden/";

}  // namespace

TEST(RavloConvert, UpgradesAnOlderFileToTheCurrentForm) {
    ravlo_test::temp_dir dir;
    run_result r = convert(quoted(songs + "older-forms.xml") + " " + quoted(dir.file("new.xml")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole file is compared, so a change in how songs are written needs a new golden file
    // too.
    EXPECT_EQ(read_file(dir.file("new.xml")), read_file(goldens + "older-forms-converted.xml"));
}

TEST(RavloConvert, WritesToStandardOutputForADash) {
    run_result r = convert(quoted(std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml") + " -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(goldens + "example-song.xml"));
}

TEST(RavloConvert, FailsClearly) {
    ravlo_test::temp_dir dir;
    // Each case fails at another stage: opening the input, recognising its root element, writing
    // the output, counting the arguments.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {quoted(dir.file("missing.xml")) + " -",
         "ravlo-convert: " + dir.file("missing.xml") + ": No such file or directory\n"},
        {quoted(songs + "not-a-song.xml") + " -", "ravlo-convert: " + songs +
                                                      "not-a-song.xml: not a song file (its root element is \"songs\", "
                                                      "not \"song\")\n"},
        {quoted(songs + "older-forms.xml") + " " + quoted(dir.file("no-folder/out.xml")),
         "ravlo-convert: cannot write song file " + dir.file("no-folder/out.xml") + ": No such file or directory\n"},
        {"only-one-argument", "ravlo-convert: Not enough arguments\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        run_result r = convert(c.args);
        EXPECT_EQ(r.status, 1);
        // Even with "-" as the output, a failed run must leave standard output empty.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(RavloConvert, ExplainsItselfWithHelp) {
    run_result r = convert("--help");
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 can match at the start alone, so the usage line must come first.
    EXPECT_EQ(r.out.rfind("Usage: ravlo-convert [OPTION]... IN OUT\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}
