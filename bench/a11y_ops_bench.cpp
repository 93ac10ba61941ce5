// Element operations as an agent makes them, through a daemon on a private
// session bus with the GTK fixture in a display the daemon created:
//   - vesk_click_element on the fixture's button, as a full tool call over
//     the socket (walk, second walk to the node, action, 50 ms pause);
//   - vesk_get_window_state with the tree of a fixture window of about
//     3,000 nodes.
// The reference is libatspi through python3-gi in a process that stays up
// (bench/atspi_ops_reference.py): the same walk with the same reads per node,
// and for the click the action and the same pause. Rounds alternate.
// Usage: bench_a11y_ops_bench [rounds]   (default 20)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.hpp"
#include "testing/daemon_process.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace {

using nlohmann::json;
using vesk_bench::die;

// The reference process, spoken to one line at a time.
class Reference {
public:
    Reference(const std::string& script, const std::vector<std::string>& env) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv_s = {"/usr/bin/python3", script};
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s = env;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) die("cannot start python3");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Reference() {
        std::fclose(to_);
        std::fclose(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::string ask(const std::string& line) {
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        char buf[256];
        if (!std::fgets(buf, sizeof buf, from_)) die("the reference process ended on: " + line);
        return buf;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace

int run(int rounds) {
    auto bus = vesk_testing::SessionBus::start();
    bus->enable_accessibility();
    vesk_testing::DaemonOptions options;
    options.extra_env = bus->environment();
    vesk_testing::DaemonProcess daemon(options);
    vesk_testing::LineClient client(daemon.socket_path());
    if (!client.connected()) die("cannot connect: " + client.failure());
    const auto tool = [&](const std::string& name, const json& args) {
        json answer = client.call_tool(name, args);
        if (answer.contains("error")) die(name + ": " + answer.dump());
        return answer;
    };

    const std::string display_id = tool("vesk_display_create", {{"preview", false}})["display_id"];
    vesk_testing::TempDir files;
    const std::string a11y = bus->accessibility_address();
    const auto launch = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {vesk_testing::fixture_script(), "--ready", files.file(name)};
        args.insert(args.end(), extra.begin(), extra.end());
        const int pid = tool("vesk_app_launch", {{"display_id", display_id}, {"command", "/usr/bin/python3"},
                                                 {"args", args}})["pid"];
        if (!vesk_testing::eventually([&] { return std::filesystem::exists(files.file(name)); },
                                      std::chrono::seconds(60)) ||
            !vesk_testing::eventually([&] { return vesk_testing::registry_lists(a11y, pid); },
                                      std::chrono::seconds(60)))
            die("the fixture " + name + " did not come up");
        const json windows = tool("vesk_get_desktop_overview", {{"display_id", display_id}, {"pid", pid}})["windows"];
        if (windows.size() != 1) die("no single window for " + name);
        return std::pair<int, std::uint32_t>{pid, windows[0]["window_id"]};
    };
    const auto [small_pid, small_window] = launch("small", {});
    const auto [big_pid, big_window] = launch("big", {"--rows", "750"});

    const auto tree_of = [&](int pid, std::uint32_t window) {
        return tool("vesk_get_window_state", {{"display_id", display_id}, {"pid", pid}, {"window_id", window},
                                              {"include_tree", true}})["tree"]["elements"];
    };
    std::uint64_t button = 0;
    for (const json& e : tree_of(small_pid, small_window))
        if (e["name"] == "Press Me") button = e["index"];
    if (button == 0) die("no Press Me button");
    const std::size_t big_nodes = tree_of(big_pid, big_window).size();

    Reference reference(VESK_SOURCE_DIR "/bench/atspi_ops_reference.py", bus->environment());
    const std::string click_line = "click " + std::to_string(small_pid) + " " + std::to_string(button);
    const std::string tree_line = "tree " + std::to_string(big_pid);
    std::string reference_nodes;
    const vesk_bench::Pair click = vesk_bench::alternate(
        rounds, [&] { tool("vesk_click_element", {{"display_id", display_id}, {"pid", small_pid}, {"index", button}}); },
        [&] { reference.ask(click_line); });
    const vesk_bench::Pair tree = vesk_bench::alternate(
        rounds,
        [&] {
            if (tree_of(big_pid, big_window).size() != big_nodes) die("the big tree changed size");
        },
        [&] { reference_nodes = reference.ask(tree_line); });

    vesk_bench::report("click on the fixture's button", "vesk_click_element (tool call)",
                       "libatspi walk + action + pause", click);
    const std::string tree_what = "tree of a window of " + std::to_string(big_nodes) + " nodes";
    const std::string theirs_what =
        "libatspi walk, same reads (" + reference_nodes.substr(3, reference_nodes.size() - 4) + " nodes)";
    vesk_bench::report(tree_what.c_str(), "vesk_get_window_state (tool call)", theirs_what.c_str(), tree);
    return 0;
}

int main(int argc, char** argv) {
    return vesk_bench::guarded([&] { return run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20); });
}
