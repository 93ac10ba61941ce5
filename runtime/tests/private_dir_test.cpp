// The private directory takes only a place that no other user can read or
// swap, and secrets in it are written 0600 whatever was there before.
#include "runtime/src/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace pd = vesk_runtime::private_dir;
using vesk_core::VeskError;

// The permission bits, with the file type: 0 for anything but `type`.
unsigned mode_of(const std::string& path, mode_t type) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return (st.st_mode & S_IFMT) == type ? st.st_mode & 07777 : 0;
}

void make_dir(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void write_file(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// A missing directory is made 0700; an existing one must be a directory of
// this user's that nobody else may enter. A refused place leaves the
// directory in use as it was.
TEST(PrivateDir, TakesOnlyAPlaceNoOtherUserCanReach) {
    vesk_testing::TempDir tmp;
    const std::string own = tmp.file("own");
    make_dir(own, 0700);
    const struct {
        const char* what;
        std::string path;
        std::function<void(const std::string&)> make;
        bool taken;
    } cases[] = {
        {"missing, made", tmp.file("fresh"), [](const std::string&) {}, true},
        {"own, 0700", tmp.file("kept"), [](const std::string& p) { make_dir(p, 0700); }, true},
        {"group may enter", tmp.file("group"), [](const std::string& p) { make_dir(p, 0750); }, false},
        {"others may pass through", tmp.file("others"), [](const std::string& p) { make_dir(p, 0701); }, false},
        {"another user's",
         tmp.file("theirs"),
         [](const std::string& p) {
             make_dir(p, 0700);
             ASSERT_EQ(::chown(p.c_str(), vesk_testing::kOtherUid, vesk_testing::kOtherUid), 0);
         },
         false},
        {"a link to an own directory", tmp.file("link"),
         [&](const std::string& p) { std::filesystem::create_directory_symlink(own, p); }, false},
        {"a plain file", tmp.file("file"), [](const std::string& p) { write_file(p, "x"); }, false},
        {"under a missing directory", tmp.file("none/dir"), [](const std::string&) {}, false},
        {"no path", "", [](const std::string&) {}, false},
    };
    std::string in_use;
    for (const auto& c : cases) {
        c.make(c.path);
        auto used = pd::use(c.path);
        EXPECT_EQ(used.ok(), c.taken) << c.what;
        if (c.taken) {
            in_use = c.path;
            EXPECT_EQ(mode_of(c.path, S_IFDIR), 0700u) << c.what;
        } else if (!used.ok()) {
            EXPECT_EQ(used.error().kind(), VeskError::Kind::InvalidArgument) << c.what;
            EXPECT_NE(used.error().detail().find(c.path), std::string::npos) << c.what << ": " << used.error().text();
        }
        auto now = pd::path();
        ASSERT_TRUE(now.ok()) << c.what;
        EXPECT_EQ(*now, in_use) << c.what;
    }
    EXPECT_EQ(*pd::file("1.xauthority"), in_use + "/1.xauthority");
}

// A secret replaces what the file held, and a file that an earlier run left
// readable becomes 0600; a link in its place is not followed.
TEST(PrivateDir, SecretsAreWrittenForTheOwnerOnly) {
    vesk_testing::TempDir tmp;
    const std::string elsewhere = tmp.file("elsewhere");
    write_file(elsewhere, "untouched");
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        bool written;
    } cases[] = {
        {"new file", [](const std::string&) {}, true},
        {"earlier readable file, longer",
         [](const std::string& p) {
             write_file(p, "an earlier and much longer secret");
             ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
         },
         true},
        {"a link to another file", [&](const std::string& p) { std::filesystem::create_symlink(elsewhere, p); },
         false},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = tmp.file("secret" + std::to_string(n++));
        c.make(path);
        auto written = pd::write_secret(path, "s3cret");
        EXPECT_EQ(written.ok(), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(mode_of(path, S_IFREG), 0600u) << c.what;
            EXPECT_EQ(vesk_testing::read_file(path), "s3cret") << c.what;
        } else if (!written.ok()) {
            EXPECT_NE(written.error().detail().find(path), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(vesk_testing::read_file(elsewhere), "untouched");
}

}  // namespace
