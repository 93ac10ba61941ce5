#include "testing/process_watch.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace vesk_testing {
namespace {

// Every process with its parent, from /proc/PID/stat.
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name may hold blanks and parentheses: the fields after it
        // start behind the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent) out.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

// `root` and every process below it, parents before their children.
std::vector<pid_t> tree_of(pid_t root) {
    const auto children = children_by_parent();
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [from, to] = children.equal_range(out[i]);
        for (auto it = from; it != to; ++it) out.push_back(it->second);
    }
    return out;
}

std::size_t resident_bytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::size_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

ProcessWatch::ProcessWatch(pid_t root, WatchLimits limits)
    : root_(root), limits_(limits), start_(std::chrono::steady_clock::now()), thread_([this] { run(); }) {}

ProcessWatch::~ProcessWatch() { stop(); }

void ProcessWatch::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string ProcessWatch::tripped() const {
    std::lock_guard lock(mutex_);
    return tripped_;
}

std::size_t ProcessWatch::tree_bytes(pid_t root) {
    std::size_t sum = 0;
    for (pid_t pid : tree_of(root)) sum += resident_bytes(pid);
    return sum;
}

void ProcessWatch::run() {
    while (!stop_) {
        const std::size_t bytes = tree_bytes(root_);
        if (bytes > peak_) peak_ = bytes;
        if (bytes > limits_.max_bytes) {
            return trip("resident memory of pid " + std::to_string(root_) + " and its descendants reached " +
                        std::to_string(bytes) + " bytes, past the bound of " + std::to_string(limits_.max_bytes));
        }
        if (std::chrono::steady_clock::now() - start_ > limits_.max_time) {
            return trip("pid " + std::to_string(root_) + " still ran after the time bound of " +
                        std::to_string(limits_.max_time.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ProcessWatch::trip(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        tripped_ = why;
    }
    const bool self = root_ == ::getpid();
    if (self) std::fprintf(stderr, "process watch: %s; killing the test\n", why.c_str());
    // Stopped first, parents before children, so that nothing forks or is
    // re-parented out of sight; a second look catches what was born
    // meanwhile. Then all are killed, the test process itself last.
    std::vector<pid_t> tree;
    for (int pass = 0; pass < 2; ++pass) {
        tree = tree_of(root_);
        for (pid_t pid : tree)
            if (pid != ::getpid()) ::kill(pid, SIGSTOP);
    }
    for (pid_t pid : tree)
        if (pid != ::getpid()) ::kill(pid, SIGKILL);
    if (self) ::kill(::getpid(), SIGKILL);
}

}  // namespace vesk_testing
