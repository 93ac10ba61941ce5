// Children that the daemon starts begin clean, although the daemon itself
// ignores SIGPIPE, blocks SIGTERM and holds sockets and files open.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/src/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ServeChildren, StartWithOnlyTheStandardDescriptorsAndDefaultSignals) {
    // The daemon's own conditions (see main and run_serve).
    signal(SIGPIPE, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    // Descriptors a careless open or accept would leave inheritable.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int file = open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);

    vesk_testing::TempDir dir;
    const std::string report = dir.file("report");
    auto child = vesk_runtime::process::ManagedProcess::spawn(
        "sh", {"-c", "exec > '" + report + ".tmp'; ls /proc/$$/fd; grep -E '^Sig(Ign|Blk):' /proc/$$/status; mv '" +
                         report + ".tmp' '" + report + "'"},
        {});
    ASSERT_TRUE(child) << child.error().text();
    std::string text;
    for (int i = 0; i < 1000 && (text = vesk_testing::read_file(report)).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(child->kill());
    EXPECT_EQ(text, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    close(pair[0]);
    close(pair[1]);
    close(file);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
