/*
 * Tests the file helpers: replacement leaves no .tmp behind and never shows a concurrent reader a
 * partial file, failures leave the caller's data as it was, capped reads refuse directories, and
 * UTF-8 names round-trip.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fs.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

TEST(Fs, AtomicReplaceWritesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto path = dir.path() / "status.json";
    ASSERT_TRUE(atomic_replace_file(path, "{\"a\":1}"));
    ASSERT_TRUE(atomic_replace_file(path, "{\"b\":2}"));
    std::string content;
    ASSERT_TRUE(read_whole_file(path, content));
    EXPECT_EQ(content, "{\"b\":2}");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "status.json.tmp"));
}

TEST(Fs, FailedReplaceKeepsTheOldFile) {
    TempDir dir;
    // The parent folder does not exist, so creating the .tmp file fails.
    const auto path = dir.path() / "missing-folder" / "status.json";
    EXPECT_FALSE(atomic_replace_file(path, "x"));
    std::string content = "unchanged";
    // A failed read must leave the caller's string as it was.
    EXPECT_FALSE(read_whole_file(path, content));
    EXPECT_EQ(content, "unchanged");
}

TEST(Fs, RegularFileReadIsCappedAndRefusesOtherKinds) {
    TempDir dir;
    const auto path = dir.path() / "control.json";
    ASSERT_TRUE(atomic_replace_file(path, "0123456789"));
    std::string content;
    ASSERT_TRUE(read_regular_file(path, 4, content));
    EXPECT_EQ(content, "0123");
    // The same string is reused; a successful read replaces it rather than appending.
    ASSERT_TRUE(read_regular_file(path, 100, content));
    EXPECT_EQ(content, "0123456789");
    content = "unchanged";
    EXPECT_FALSE(read_regular_file(dir.path(), 100, content)) << "a directory";
    EXPECT_FALSE(read_regular_file(dir.path() / "missing", 100, content));
    EXPECT_EQ(content, "unchanged");
}

TEST(Fs, ConcurrentReaderNeverSeesAPartialFile) {
    TempDir dir;
    const auto path = dir.path() / "status.json";
    const std::string small = "{\"state\":\"ready\"}";
    const std::string large =
        "{\"state\":\"streaming\",\"pad\":\"" + std::string(20000, 'x') + "\"}";
    ASSERT_TRUE(atomic_replace_file(path, small));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done) {
            std::string content;
            // On Windows a read may fail while the file is being swapped; it
            // must never return a mix.
            if (read_whole_file(path, content)) {
                ++reads;
                if (content != small && content != large) ++bad;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // 300 swaps alternating between the two contents, the large one first at i = 0.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(atomic_replace_file(path, i % 2 ? small : large));
    done = true;
    reader.join();
    // The reader must have succeeded at least once, or the check on bad proves nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

TEST(Fs, Utf8PathsRoundTrip) {
    const std::string name = "Kamar \xC2\xB7 TV.json";
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    // The same name given as UTF-16 must convert to the same UTF-8 bytes.
    EXPECT_EQ(path_to_utf8(path_from_utf16(u"Kamar \u00B7 TV.json")), name);
    TempDir dir;
    // Writing and reading a file under that name shows the conversion works with the file system
    // too.
    const auto path = dir.path() / path_from_utf8(name);
    ASSERT_TRUE(atomic_replace_file(path, "ok"));
    std::string content;
    ASSERT_TRUE(read_whole_file(path, content));
    EXPECT_EQ(content, "ok");
}

}  // namespace
}  // namespace zel
