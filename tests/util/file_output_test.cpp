// file_output on a name with no file under it: the file appears only once it
// is committed, whole, and a file that another program puts under the name
// meanwhile is replaced whole rather than kept beside a stray temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "util/file_output.h"

using namespace ravlo;

using ravlo_test::read_file;
using ravlo_test::temp_dir;
using ravlo_test::write_file;

namespace {

// The names in a folder, sorted, as one string.
std::string listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
}

}  // namespace

TEST(FileOutput, ANewNameGetsTheWholeFileAtCommitEvenWhenTakenMeanwhile) {
    const std::string bytes(100000, 'm');
    for (const bool taken_meanwhile : {false, true}) {
        SCOPED_TRACE(taken_meanwhile ? "another file put under the name while writing" : "the name stays free");
        temp_dir dir;
        const std::string path = dir.file("out.mid");
        file_output out(path.c_str());
        ASSERT_TRUE(out.ok());
        EXPECT_TRUE(out.replaces());
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.stream()), bytes.size());
        struct stat st {};
        EXPECT_NE(stat(path.c_str(), &st), 0) << "nothing is under the name before the commit";
        if (taken_meanwhile) write_file(path, "another program's file\n");
        ASSERT_TRUE(out.commit()) << out.error_text();
        EXPECT_TRUE(read_file(path) == bytes);
        EXPECT_EQ(listing(dir.path()), "out.mid ") << "no temporary file is left";
    }
}

TEST(FileOutput, ANewNameFailedBeforeTheCommitIsLeftFree) {
    temp_dir dir;
    const std::string path = dir.file("out.mid");
    {
        file_output out(path.c_str());
        ASSERT_TRUE(out.ok());
        ASSERT_GE(std::fputs("half a file", out.stream()), 0);
    }
    EXPECT_EQ(listing(dir.path()), "") << "a file never committed leaves nothing";
    file_output failed(path.c_str());
    ASSERT_TRUE(failed.ok());
    ASSERT_GE(std::fputs("half a file", failed.stream()), 0);
    failed.fail(ENOSPC);
    EXPECT_FALSE(failed.commit());
    EXPECT_EQ(failed.error(), ENOSPC);
    EXPECT_EQ(listing(dir.path()), "") << "a failed commit leaves nothing under the name";
}

// A name in a process's folder of open files stands for the open file itself:
// it is written in place, however the folder names the process. A name that
// leaves /proc by one of its links (here the root) is an ordinary file, which
// is replaced through a temporary one.
TEST(FileOutput, ADescriptorNameIsWrittenInPlaceAndALinkOutOfProcIsReplaced) {
    temp_dir dir;
    const std::string target = dir.file("open.txt");
    write_file(target, "old\n");
    std::FILE* held = std::fopen(target.c_str(), "r");
    ASSERT_NE(held, nullptr);
    const std::string fd = std::to_string(fileno(held));
    for (const std::string& folder : {std::string("/proc/self/fd"), std::string("/proc/thread-self/fd"),
                                     "/proc/" + std::to_string(getpid()) + "/fd"}) {
        SCOPED_TRACE(folder);
        const std::string name = folder + "/" + fd;
        file_output out(name.c_str());
        ASSERT_TRUE(out.ok()) << out.error_text();
        EXPECT_FALSE(out.replaces());
        ASSERT_GE(std::fputs(folder.c_str(), out.stream()), 0);
        ASSERT_TRUE(out.commit()) << out.error_text();
        EXPECT_EQ(read_file(target), folder);
        EXPECT_EQ(listing(dir.path()), "open.txt ") << "no temporary file beside it";
    }
    std::fclose(held);

    const std::string through_root = "/proc/self/root" + dir.file("new.txt");
    file_output out(through_root.c_str());
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_TRUE(out.replaces());
    ASSERT_GE(std::fputs("new\n", out.stream()), 0);
    ASSERT_TRUE(out.commit()) << out.error_text();
    EXPECT_EQ(read_file(dir.file("new.txt")), "new\n");
    EXPECT_EQ(listing(dir.path()), "new.txt open.txt ");
}
