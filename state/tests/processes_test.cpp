#include "state/src/processes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "state/tests/fake_proc.hpp"
#include "testing/temp_dir.hpp"

namespace {

using vesk_core::ProcessEntry;
using vesk_state::list_processes;
using vesk_state::process_live;
using vesk_state::read_process_name;
using vesk_state_testing::FakeProc;

TEST(ListProcesses, NumericEntriesWithReadableNamesAscending) {
    FakeProc proc;
    proc.write("42", "comm", "bash\n");
    proc.write("7", "comm", " \t\n");          // only white space: listed with an empty name
    proc.write("1000", "comm", "  spaced name \n");
    proc.write("3", "comm", "x\xff\xfe\n");    // not UTF-8: left out
    proc.add_dir("12");                       // no comm file: left out
    proc.add_dir("13/comm");                  // opens but cannot be read, as for a process that just exited: left out
    proc.write("self", "comm", "self\n");
    proc.write("thread-self", "comm", "t\n");
    proc.write("4294967296", "comm", "too big\n");
    proc.write("-5", "comm", "negative\n");
    proc.write("5a", "comm", "mixed\n");
    proc.add_dir("sys");
    std::ofstream(proc.root() / "99") << "a file named like a pid\n";
    EXPECT_EQ(list_processes(proc.root()),
              (std::vector<ProcessEntry>{{7, ""}, {42, "bash"}, {1000, "spaced name"}}));
}

TEST(ListProcesses, UnreadableRootGivesNothing) {
    vesk_testing::TempDir dir;
    EXPECT_TRUE(list_processes(dir.path() / "missing").empty());
}

TEST(ListProcesses, RealProcListsThisProcessUnderItsName) {
    const auto own = static_cast<std::uint32_t>(getpid());
    auto name = read_process_name(own);
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    bool found = false;
    for (const auto& p : list_processes())
        if (p.pid == own) found = p.name == *name;
    EXPECT_TRUE(found);
}

TEST(ReadProcessName, AbsentWhenUnreadable) {
    FakeProc proc;
    proc.write("5", "comm", "\xc3\x28\n");
    EXPECT_EQ(read_process_name(5, proc.root()), std::nullopt);
    EXPECT_EQ(read_process_name(6, proc.root()), std::nullopt);
    proc.add_dir("7/comm");  // the open succeeds, the read fails
    EXPECT_EQ(read_process_name(7, proc.root()), std::nullopt);
}

TEST(ProcessLive, FirstNonEmptyStateLineDecides) {
    struct Case {
        const char* what;
        const char* status;
        bool live;
    };
    const Case cases[] = {
        {"sleeping", "Name:\tbash\nState:\tS (sleeping)\nPid:\t1\n", true},
        {"running", "State:\tR (running)\n", true},
        {"zombie", "Name:\tx\nState:\tZ (zombie)\n", false},
        {"dead", "State:\tX (dead)\n", false},
        {"carriage returns", "Name:\tx\r\nState:\tZ (zombie)\r\n", false},
        {"empty State line does not end the search", "State:\t \nState:\tS (sleeping)\n", true},
        {"empty State line then zombie", "State:\nState:\tZ\n", false},
        {"no State line", "Name:\tbash\nPid:\t1\n", false},
        {"only an empty State line", "State:   \n", false},
        {"State must begin the line", " State:\tS\n", false},
        {"last line without a line feed", "Name:\tx\nState:\tD (disk sleep)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProc proc;
        proc.write("10", "status", c.status);
        EXPECT_EQ(process_live(10, proc.root()), c.live);
    }
    FakeProc empty;
    EXPECT_FALSE(process_live(10, empty.root()));
    empty.add_dir("11/status");  // the open succeeds, the read fails
    EXPECT_FALSE(process_live(11, empty.root()));
    EXPECT_TRUE(process_live(static_cast<std::uint32_t>(getpid())));
}

}  // namespace
