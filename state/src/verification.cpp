#include "state/src/verification.hpp"

#include <algorithm>
#include <optional>

#include "core/src/job.hpp"
#include "core/src/x11.hpp"
#include "state/src/element_actions.hpp"

namespace vesk_state::atspi {

using vesk_core::Result;
using vesk_core::VeskError;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The outcome of several predicates of one kind on one sample: the first
// that fails, else the first (the texts of holding predicates of a kind are
// all the same).
template <typename Expectation, typename Evaluate>
Outcome all_hold(const std::vector<const Expectation*>& expectations, Evaluate evaluate) {
    std::optional<Outcome> first;
    for (const Expectation* e : expectations) {
        Outcome outcome = evaluate(*e);
        if (!outcome.first) return outcome;
        if (!first) first = std::move(outcome);
    }
    return std::move(*first);
}

Result<Outcome> sample_windows(std::string_view display, std::uint32_t pid,
                               const std::vector<const vesk_core::WindowExpectation*>& expectations) {
    return vesk_core::run_job([&]() -> Result<Outcome> {
        auto conn = vesk_core::x11::open_connection(display);
        if (!conn) return conn.take_error();
        auto windows = managed_windows(*conn, conn->root());
        if (!windows) return windows.take_error();
        return all_hold(expectations, [&](const vesk_core::WindowExpectation& e) {
            return window_outcome(*windows, pid, e);
        });
    });
}

}  // namespace

Outcome window_outcome(const std::vector<ManagedWindow>& windows, std::uint32_t pid,
                       const vesk_core::WindowExpectation& expectation) {
    bool hit = false;
    std::string titles;
    bool any = false;
    for (const ManagedWindow& w : windows) {
        if (w.pid != pid) continue;
        titles += (any ? ", " : "") + atspi::quoted(w.title);
        any = true;
        if (!expectation.title_contains || w.title.find(*expectation.title_contains) != std::string::npos) hit = true;
    }
    if (!any) return {false, "no window for this pid"};
    return {hit, "windows: [" + titles + "]"};
}

Outcome element_outcome(const Result<std::vector<Element>>& walked, const vesk_core::ElementExpectation& expectation) {
    if (!walked) return {false, "a11y tree unavailable: " + walked.error().text()};
    for (const Element& e : *walked) {
        if (expectation.role && !ascii_iequal(e.role, *expectation.role)) continue;
        if (expectation.label_contains &&
            (!e.name || e.name->find(*expectation.label_contains) == std::string::npos))
            continue;
        return {true, "matching element found"};
    }
    return {false, "no matching element"};
}

Result<vesk_core::VerificationResult> verify_state(const A11yServices& services, std::string_view display,
                                                   std::uint32_t pid,
                                                   const std::vector<vesk_core::StateExpectation>& expectations) {
    // Every predicate holds or the state is not there: all are evaluated,
    // against one walk and one window list.
    std::vector<const vesk_core::ElementExpectation*> elements;
    std::vector<const vesk_core::WindowExpectation*> windows;
    for (const auto& e : expectations) {
        if (e.element) elements.push_back(&*e.element);
        if (e.window) windows.push_back(&*e.window);
    }

    Outcome element{true, "no element predicate"};
    if (!elements.empty()) {
        const auto walked = services.walk_tree(pid);
        element = all_hold(elements, [&](const vesk_core::ElementExpectation& e) { return element_outcome(walked, e); });
    }

    Outcome window{true, "no window predicate"};
    if (!windows.empty()) {
        auto sampled = sample_windows(display, pid, windows);
        if (!sampled) return sampled.take_error();
        window = std::move(*sampled);
    }

    vesk_core::VerificationResult result;
    result.status = window.first && element.first ? "satisfied" : "unsatisfied";
    result.results = {std::move(window), std::move(element)};
    return result;
}

}  // namespace vesk_state::atspi
