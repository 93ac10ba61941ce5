#include "core/src/file_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.hpp"

namespace {

using vesk_core::read_whole_file;

TEST(ReadWholeFile, ContentOrNothing) {
    vesk_testing::TempDir dir;
    // Longer than one read, with NUL bytes and no final line feed.
    std::string big;
    for (int i = 0; i < 10000; ++i) big.push_back(static_cast<char>(i % 251));
    std::ofstream(dir.path() / "big", std::ios::binary) << big;
    std::ofstream(dir.path() / "empty", std::ios::binary).flush();
    std::filesystem::create_directory(dir.path() / "directory");

    EXPECT_EQ(read_whole_file((dir.path() / "big").string()), big);
    EXPECT_EQ(read_whole_file((dir.path() / "empty").string()), std::string());
    EXPECT_EQ(read_whole_file((dir.path() / "missing").string()), std::nullopt);
    // Opens, but every read fails (EISDIR), as a /proc file of a process
    // that exited after the open fails with ESRCH.
    EXPECT_EQ(read_whole_file((dir.path() / "directory").string()), std::nullopt);
}

}  // namespace
