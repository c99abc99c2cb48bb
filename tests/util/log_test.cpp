// The message handler: the default writes the engine's lines to standard
// error byte for byte, an installed handler gets the level and the text
// instead, a message caused inside a handler goes to standard error, and
// handlers can be swapped while other threads write.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model/song.h"
#include "model/song_file.h"
#include "tests/support/test_files.h"
#include "util/log.h"

using namespace ravlo;

using ravlo::log_level;
using ravlo_test::capture_stderr;

namespace {

// Collects what a handler was given, in order of arrival. The text is copied into a std::string,
// so an entry stays valid after the handler returns. It has no lock and suits only messages from
// one thread at a time.
struct received {
    std::vector<std::pair<log_level, std::string>> messages;
};

// `data` must be the `received` passed to set_log_handler along with this function, since the cast
// is unchecked.
void keep(log_level level, const char* text, void* data) {
    static_cast<received*>(data)->messages.emplace_back(level, text);
}

// Restores the default handler however a test ends.
struct default_afterwards {
    // The destructor also runs when a failed ASSERT_ leaves the test early, so the next test in
    // the process starts with the default handler.
    ~default_afterwards() { ravlo::set_log_handler(nullptr, nullptr); }
};

}  // namespace

TEST(LogHandler, TheDefaultWritesEachMessageAsOneLineOnStandardError) {
    default_afterwards restore;
    received got;
    ravlo::set_log_handler(keep, &got);
    // With `keep` installed first, this is a real switch: if a null handler were ignored, the
    // messages would land in `got` and the last check would fail.
    ravlo::set_log_handler(nullptr, &got);  // back to the default, its data unused
    EXPECT_EQ(capture_stderr([] { song_free(nullptr); }), "song_free() called with null song\n");
    // The text holds "% s", which printf would take as a conversion, so it comes out unchanged
    // only if it is not used as a format.
    EXPECT_EQ(capture_stderr([] { ravlo::log_to_stderr(log_level::warning, "100% sure", nullptr); }),
              "100% sure\n");
    EXPECT_TRUE(got.messages.empty());
}

TEST(LogHandler, AnInstalledHandlerGetsLevelAndTextAndNothingIsPrinted) {
    default_afterwards restore;
    ravlo_test::temp_dir dir;
    // Past the formatter's first buffer, so the long path is taken too.
    const std::string name = dir.file(std::string(600, 'x') + ".xml");
    ravlo_test::write_file(dir.file("repair.xml"), "<song><sections><section number=\"0\">7</section></sections></song>");
    received got;
    ravlo::set_log_handler(keep, &got);
    const std::string printed = capture_stderr([&] {
        block_free(nullptr);
        // 600 characters exceed the 255 bytes Linux file systems usually allow for a name, so
        // opening fails with the system's "File name too long".
        EXPECT_EQ(song_load(name.c_str()), nullptr);
        song_ptr repaired(song_load(dir.file("repair.xml").c_str()));
        EXPECT_NE(repaired, nullptr);
    });
    EXPECT_EQ(printed, "");
    // One message for the null block, one for the long name and at least one for the repaired
    // file. ASSERT_ stops here because the next lines index the vector.
    ASSERT_GE(got.messages.size(), 3u);
    EXPECT_EQ(got.messages[0], std::make_pair(log_level::error, std::string("block_free() called with null block")));
    EXPECT_EQ(got.messages[1], std::make_pair(log_level::error, name + ": File name too long"));
    for (std::size_t i = 2; i < got.messages.size(); i++) {
        EXPECT_EQ(got.messages[i].first, log_level::warning) << got.messages[i].second;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(got.messages[i].second.rfind("XML error: ", 0), 0u) << got.messages[i].second;
        EXPECT_EQ(got.messages[i].second.find('\n'), std::string::npos) << got.messages[i].second;
    }
}

TEST(LogHandler, AMessageWrittenOnAnotherThreadReachesTheHandlerThereBeforeTheCallReturns) {
    default_afterwards restore;
    // The fields need no lock: the main thread reads them after join, which orders the writer's
    // changes before the reads.
    struct seen {
        std::thread::id thread;
        int calls = 0;
    } got;
    ravlo::set_log_handler(
        [](log_level, const char*, void* data) {
            auto* s = static_cast<seen*>(data);
            s->thread = std::this_thread::get_id();
            s->calls++;
        },
        &got);
    std::thread::id writer;
    int calls_on_return = 0;
    std::thread t([&] {
        writer = std::this_thread::get_id();
        song_free(nullptr);
        // Read on the writing thread right after the call. A handler run later, from a queue for
        // instance, would leave 0 here.
        calls_on_return = got.calls;
    });
    t.join();
    EXPECT_EQ(calls_on_return, 1);
    EXPECT_EQ(got.thread, writer);
}

TEST(LogHandler, AMessageCausedInsideTheHandlerGoesToStandardError) {
    default_afterwards restore;
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // function pointer. It is reset below because it keeps its value when the test is repeated.
    static int calls;
    calls = 0;
    ravlo::set_log_handler(
        [](log_level, const char*, void*) {
            calls++;
            playseq_free(nullptr);  // a message of its own, while handling one
        },
        nullptr);
    // The text of song_free() went to the handler, so only the inner message is printed. One call
    // shows that the inner message did not enter the handler again.
    EXPECT_EQ(capture_stderr([] { song_free(nullptr); }), "playseq_free() called with null playseq\n");
    EXPECT_EQ(calls, 1);
}

TEST(LogHandler, HandlersSwappedWhileOtherThreadsWriteEachGetTheirOwnData) {
    default_afterwards restore;
    struct counter {
        std::atomic<int> messages{0};
        std::atomic<int> foreign{0};  // calls that arrived with another handler's data
    };
    static counter first, second;
    first.messages = second.messages = first.foreign = second.foreign = 0;
    // Each handler compares the data it gets with its own counter, so a handler paired with the
    // other's data counts as foreign.
    const ravlo::log_handler to_first = [](log_level, const char*, void* data) {
        (data == &first ? first.messages : first.foreign)++;
    };
    const ravlo::log_handler to_second = [](log_level, const char*, void* data) {
        (data == &second ? second.messages : second.foreign)++;
    };
    ravlo::set_log_handler(to_first, &first);
    constexpr int writers = 4, each = 3000;
    std::atomic<int> running{writers};
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < each; i++) song_free(nullptr);
            running--;
        });
    // Swaps as fast as it can until the last writer is done. Swap 0 installs `to_second`, because
    // `to_first` is already in place.
    for (int swap = 0; running > 0; swap++)
        ravlo::set_log_handler(swap % 2 ? to_first : to_second, swap % 2 ? static_cast<void*>(&first) : &second);
    for (auto& t : threads) t.join();
    EXPECT_EQ(first.foreign + second.foreign, 0);
    // 4 writers with 3000 messages each make 12000: none may be lost or counted twice during a
    // swap.
    EXPECT_EQ(first.messages + second.messages, writers * each);
}
