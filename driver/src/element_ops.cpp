#include "driver/src/element_ops.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace vesk_driver {

using vesk_core::MouseButton;
using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;
using vesk_state::AtspiApplication;
using vesk_state::AtspiBusDaemon;
using vesk_state::AtspiNode;

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The depth-first search for the focused node, within the process's own
// subtrees and a budget shared by the whole search.
struct FocusSearch {
    const AtspiApplication& app;
    const AtspiBusDaemon& bus;
    std::uint32_t pid;
    std::uint32_t budget = focused_search_budget;

    Result<bool> editable_below(const AtspiNode& node) {
        if (budget == 0) return false;
        --budget;
        auto state = node.state();
        if (state.ok() && (*state & vesk_state::atspi_state_focused) != 0) {
            // The focused node decides for its whole subtree.
            auto interfaces = node.interfaces();
            if (!interfaces) return VeskError::not_supported();
            return contains(*interfaces, vesk_state::atspi_editable_text_interface);
        }
        auto children = node.children();
        if (!children) return false;
        for (const auto& ref : *children) {
            auto child = app.node(ref);
            if (!child) continue;
            if (bus.pid_of(**child) != pid) continue;
            auto found = editable_below(**child);
            if (!found) return found;
            if (*found) return true;
        }
        return false;
    }
};

}  // namespace

std::optional<std::string> choose_action(const std::vector<std::string>& actions) {
    for (const auto& name : actions) {
        const std::string lower = ascii_lower(name);
        for (std::string_view word : preferred_action_words)
            if (lower.find(word) != std::string::npos) return name;
    }
    if (actions.empty()) return std::nullopt;
    return actions.front();
}

std::pair<std::int32_t, std::int32_t> frame_centre(const vesk_core::Bounds& frame) {
    const auto half = [](std::uint32_t v) { return static_cast<std::int32_t>(v) / 2; };
    const auto wrap_add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    return {wrap_add(frame.x, half(frame.w)), wrap_add(frame.y, half(frame.h))};
}

Status ElementOps::click_element(std::uint32_t pid, std::uint64_t index, MouseButton button) const {
    if (button != MouseButton::Left) {
        auto frame = a11y.element_frame(pid, index);
        if (!frame) return frame.take_error();
        const auto [x, y] = frame_centre(*frame);
        return input.click(x, y, button, 1);
    }

    auto elements = services.walk_tree(pid);
    if (!elements) return elements.take_error();
    if (index >= elements->size()) {
        return VeskError::invalid_argument("element " + std::to_string(index) +
                                           " not found (total: " + std::to_string(elements->size()) + ")");
    }
    const auto& element = (*elements)[static_cast<std::size_t>(index)];
    if (!element.actionable) {
        return VeskError::invalid_argument("suspected_noop: element " + std::to_string(index) + " (" +
                                           element.role + ") is not actionable; use a coordinate click instead");
    }
    // An actionable element without action names has nothing to perform.
    const std::optional<std::string> chosen = choose_action(element.actions);
    if (!chosen) return VeskError::not_supported();

    auto app = services.app_accessible(pid);
    if (!app) return app.take_error();
    auto root = (*app)->node((*app)->object());
    if (!root) return root.take_error();
    std::unique_ptr<AtspiNode> node = services.walk_to_index(**root, index);
    if (!node) return VeskError::not_supported();

    auto interfaces = node->interfaces();
    if (!interfaces || !contains(*interfaces, vesk_state::atspi_action_interface)) return VeskError::not_supported();
    auto count = node->action_count();
    if (!count) return VeskError::not_supported();
    std::optional<std::int32_t> match;
    for (std::int32_t i = 0; i < *count; ++i) {
        auto name = node->action_name(i);
        if (name.ok() && *name == *chosen) {
            match = i;
            break;
        }
    }
    if (!match) return VeskError::not_supported();
    // The answer's value is not examined: false counts as done.
    auto done = node->do_action(*match);
    if (!done) return VeskError::not_supported();
    std::this_thread::sleep_for(pause);
    return vesk_core::ok();
}

Result<bool> ElementOps::focused_is_editable(std::uint32_t pid) const {
    auto app = services.app_accessible(pid);
    if (!app) return app.take_error();
    auto root = (*app)->node((*app)->object());
    if (!root) return root.take_error();
    auto bus = (*app)->bus_daemon();
    if (!bus) return bus.take_error();
    FocusSearch search{**app, **bus, pid};
    return search.editable_below(**root);
}

Status ElementOps::type_text(std::optional<std::uint32_t> pid, std::string_view text) const {
    VESK_TRY(input.type_text(pid, text));
    if (!pid) return vesk_core::ok();
    auto editable = focused_is_editable(*pid);
    // A failed check leaves the text as typed by key events.
    if (!editable || *editable) return vesk_core::ok();
    return services.type_into_editable(*pid, text);
}

}  // namespace vesk_driver
