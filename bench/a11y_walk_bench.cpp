// Times the walk of an application's whole accessibility tree (lookup by
// pid, then every node's record) against libatspi through python3-gi
// reading the same fields, on one generated GTK window of about 3,000
// accessible nodes, in alternating rounds (ours first in odd rounds, the
// reference first in even ones). Prints each round, the medians and the
// ratio ours/reference.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_support.hpp"
#include "state/src/atspi_lookup.hpp"
#include "testing/daemon_process.hpp"
#include "testing/session_bus.hpp"
#include "testing/x_server.hpp"

#ifndef VESK_SOURCE_DIR
#define VESK_SOURCE_DIR "."
#endif

namespace {

using vesk_bench::Clock;
using vesk_bench::die;
using vesk_bench::median;

// The reference walker, one python process for the whole run.
class Reference {
public:
    explicit Reference(const std::vector<std::string>& env) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) die("pipe failed");
        const std::string script = std::string(VESK_SOURCE_DIR) + "/bench/a11y_walk_reference.py";
        std::vector<std::string> environment = env;
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            execle("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Reference() {
        fclose(to_);
        fclose(from_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // (nodes, seconds) of one walk.
    std::pair<long, double> walk(pid_t app) {
        std::fprintf(to_, "walk %d\n", static_cast<int>(app));
        std::fflush(to_);
        char line[256];
        if (!std::fgets(line, sizeof line, from_)) die("the reference walker ended");
        long nodes = 0;
        double seconds = 0;
        if (std::sscanf(line, "ok %ld %lf", &nodes, &seconds) != 2) die(std::string("reference: ") + line);
        return {nodes, seconds};
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

bool same(const vesk_state::atspi::Element& a, const vesk_state::atspi::Element& b) {
    auto frame = [](const auto& f) {
        return f ? std::to_string(f->x) + "," + std::to_string(f->y) + "," + std::to_string(f->w) + "," +
                       std::to_string(f->h)
                 : std::string("-");
    };
    return a.index == b.index && a.depth == b.depth && a.parent_index == b.parent_index && a.role == b.role &&
           a.name == b.name && a.description == b.description && a.value == b.value && a.actions == b.actions &&
           a.actionable == b.actionable && a.checked == b.checked && a.enabled == b.enabled &&
           a.selected == b.selected && frame(a.frame) == frame(b.frame);
}

// The plain walk, one call at a time, over the same connections.
std::vector<vesk_state::atspi::Element> sequential_walk(std::uint32_t pid) {
    auto found = vesk_state::atspi::find_application(pid);
    if (!found) die(found.error().text());
    auto root = vesk_state::atspi::make_node(found->connection, found->object);
    if (!root) die(root.error().text());
    auto records = vesk_state::atspi::walk(**root);
    if (!records) die(records.error().text());
    return std::move(*records);
}

int run(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 750;
    auto x = vesk_testing::XServer::start();
    auto session = vesk_testing::SessionBus::start();
    session->use_in_this_process();
    session->enable_accessibility();
    auto app = vesk_testing::FixtureApp::start(x->display(), *session, {.rows = rows});
    const auto pid = static_cast<std::uint32_t>(app->pid());

    std::vector<std::string> env = vesk_testing::clean_environment(session->environment());
    env.push_back("DISPLAY=" + x->display());
    Reference reference(env);

    // One walk each first, to check that both see the same tree.
    auto first = vesk_state::atspi::walk_tree(pid);
    if (!first) die(first.error().text());
    const long reference_nodes = reference.walk(app->pid()).first;
    std::printf("tree: %zu nodes (reference walker: %ld)\n", first->size(), reference_nodes);
    if (static_cast<long>(first->size()) != reference_nodes) die("the walkers disagree on the tree");
    const auto plain = sequential_walk(pid);
    if (plain.size() != first->size() || !std::equal(plain.begin(), plain.end(), first->begin(), same))
        die("the walk with many calls in flight differs from the plain walk");

    std::vector<double> ours, plain_times, theirs;
    for (int round = 1; round <= rounds; ++round) {
        double ours_s = 0, theirs_s = 0;
        const auto walk_ours = [&] {
            const auto start = Clock::now();
            auto records = vesk_state::atspi::walk_tree(pid);
            ours_s = std::chrono::duration<double>(Clock::now() - start).count();
            if (!records || records->size() != first->size()) die("our walk failed or changed");
        };
        const auto walk_theirs = [&] {
            long nodes = 0;
            std::tie(nodes, theirs_s) = reference.walk(app->pid());
            if (nodes != reference_nodes) die("the reference walk changed");
        };
        if (round % 2) {
            walk_ours();
            walk_theirs();
        } else {
            walk_theirs();
            walk_ours();
        }
        const auto plain_start = Clock::now();
        if (sequential_walk(pid).size() != plain.size()) die("the plain walk changed");
        const double plain_s = std::chrono::duration<double>(Clock::now() - plain_start).count();
        ours.push_back(ours_s);
        theirs.push_back(theirs_s);
        plain_times.push_back(plain_s);
        std::printf("round %d: ours %.1f ms, reference %.1f ms (ours one call at a time: %.1f ms)\n", round,
                    ours_s * 1000, theirs_s * 1000, plain_s * 1000);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("median ours %.1f ms, median reference (python3 gi Atspi) %.1f ms, ratio ours/reference %.3f\n",
                a * 1000, b * 1000, a / b);
    std::printf("median ours one call at a time %.1f ms\n", median(plain_times) * 1000);
    return 0;
}

}  // namespace

// A failure stops the X server, the bus, the fixture and the reference
// walker on its way out.
int main(int argc, char** argv) {
    return vesk_bench::guarded([&] { return run(argc, argv); });
}
