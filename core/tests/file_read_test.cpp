#include "core/src/file_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using vesk_core::read_whole_file;

TEST(ReadWholeFile, RegularFilesUpToTheCapOnly) {
    // A reader that opens a FIFO waits for ever, and one that reads
    // /dev/zero grows until it is killed: the watch turns both into a
    // failure of this test.
    vesk_testing::ProcessWatch watch(::getpid(), {std::size_t{1} << 30, 60s});
    vesk_testing::TempDir dir;
    // Longer than one read, with NUL bytes and no final line feed.
    std::string big;
    for (int i = 0; i < 10000; ++i) big.push_back(static_cast<char>(i % 251));
    const std::string file = dir.file("big");
    std::ofstream(file, std::ios::binary) << big;
    std::ofstream(dir.file("empty"), std::ios::binary).flush();
    std::filesystem::create_directory(dir.file("directory"));
    std::filesystem::create_symlink(file, dir.file("link"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // /proc files show a size of 0: only the read can find their length.
    const std::string status = "/proc/self/status";
    const std::size_t status_bytes = vesk_testing::read_file(status).size();
    ASSERT_GT(status_bytes, 100u);

    struct Case {
        std::string path;
        std::size_t max_bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {file, big.size(), big},
        {file, big.size() - 1, std::nullopt},
        {dir.file("link"), big.size(), big},  // links are followed
        {dir.file("empty"), 0, std::string()},
        {dir.file("missing"), 100, std::nullopt},
        {dir.file("directory"), 100, std::nullopt},
        {dir.file("fifo"), 100, std::nullopt},
        {dir.file("zero"), 100, std::nullopt},
        {"/dev/null", 100, std::nullopt},
        {status, status_bytes + 1000, std::nullopt},  // compared below, as it changes
        {status, 100, std::nullopt},
        // Opens, but the first read fails (EIO at address 0), as a /proc
        // file of a process that exited after the open fails with ESRCH.
        {"/proc/self/mem", 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " at most " + std::to_string(c.max_bytes));
        const auto got = read_whole_file(c.path, c.max_bytes);
        if (c.path == status && c.max_bytes > status_bytes) {
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(got->starts_with("Name:")) << *got;
            continue;
        }
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(watch.tripped(), "");
}

}  // namespace
