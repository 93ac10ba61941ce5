#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/src/handlers/image_result.hpp"
#include "daemon/src/protocol/json_text.hpp"
#include "testing/temp_dir.hpp"

namespace {

using vesk_daemon::handlers::encode_png;
using vesk_daemon::handlers::save_png;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(EncodePng, Rfc4648Vectors) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [in, out] : rows) EXPECT_EQ(encode_png(bytes_of(in)), out) << in;
    // The two characters that differ between alphabets, and no line breaks.
    std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(encode_png(high), "+/+/");
    std::vector<std::uint8_t> big(3000, 0);
    EXPECT_EQ(encode_png(big).find('\n'), std::string::npos);
    EXPECT_EQ(encode_png(big).size(), 4000u);
}

TEST(SavePng, WritesReplacesAndReportsErrors) {
    vesk_testing::TempDir dir;
    auto png = bytes_of("\x89PNG fake");
    std::string path = dir.file("out.png");
    auto first = save_png(path, bytes_of("a much longer earlier content"));
    ASSERT_TRUE(first.ok());
    auto written = save_png(path, png);
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(*written, png.size());
    EXPECT_EQ(vesk_testing::read_file(path), "\x89PNG fake");

    std::string missing = dir.file("missing/dir/out.png");
    auto failed = save_png(missing, png);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(),
              "invalid argument: cannot write " + missing + ": No such file or directory (os error 2)");
    struct stat st;
    EXPECT_NE(stat(dir.file("missing").c_str(), &st), 0);

    std::string with_nul = dir.file("cut") + std::string("\0.png", 5);
    auto refused = save_png(with_nul, png);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), vesk_core::VeskError::Kind::InvalidArgument);
    EXPECT_NE(stat(dir.file("cut").c_str(), &st), 0) << "a truncated path was written";
}

// Files that are not regular fail at once instead of blocking the call (a
// FIFO nobody reads) or writing somewhere else; nothing is written to them.
TEST(SavePng, RefusesFilesThatAreNotRegular) {
    vesk_testing::TempDir dir;
    auto png = bytes_of("\x89PNG fake");
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string read_fifo = dir.file("read-fifo");
    ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
    int reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        std::string path;
        std::string os_text;
    } cases[] = {
        {fifo, "No such device or address (os error 6)"},
        {read_fifo, "Invalid argument (os error 22)"},
        {"/dev/null", "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto refused = save_png(c.path, png);
        ASSERT_FALSE(refused.ok()) << c.path;
        EXPECT_EQ(refused.error().text(), "invalid argument: cannot write " + c.path + ": " + c.os_text);
    }
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0) << "bytes were written to a FIFO";
    close(reader);
}

TEST(ImageOrSaved, KeysOfBothForms) {
    vesk_testing::TempDir dir;
    auto png = bytes_of("abc");
    auto inline_result = vesk_daemon::handlers::image_or_saved(png, std::nullopt);
    ASSERT_TRUE(inline_result.ok());
    EXPECT_EQ(*inline_result,
              (nlohmann::json{{"data", nlohmann::json::binary({'a', 'b', 'c'})}, {"mimeType", "image/png"}}));
    EXPECT_EQ(vesk_daemon::protocol::write_json(*inline_result), R"({"data":"YWJj","mimeType":"image/png"})");
    auto saved = vesk_daemon::handlers::image_or_saved(png, dir.file("x.png"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, (nlohmann::json{{"bytes", 3}, {"saved_to", dir.file("x.png")}}));
}

}  // namespace
