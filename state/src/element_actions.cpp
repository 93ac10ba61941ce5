#include "state/src/element_actions.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "core/src/cancel.hpp"
#include "core/src/utf8.hpp"
#include "state/src/atspi_walk.hpp"

namespace vesk_state::atspi {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;

std::optional<std::string> choose_action(const std::vector<std::string>& actions) {
    for (const auto& name : actions) {
        const std::string lower = vesk_core::utf8::ascii_lower(name);
        for (std::string_view word : preferred_action_words)
            if (lower.find(word) != std::string::npos) return name;
    }
    if (actions.empty()) return std::nullopt;
    return actions.front();
}

Result<std::unique_ptr<AtspiNode>> live_node(const A11yServices& services, std::uint32_t pid, std::uint64_t index) {
    auto app = services.app_accessible(pid);
    if (!app) return app.take_error();
    auto root = (*app)->node((*app)->object());
    if (!root) return root.take_error();
    auto node = services.walk_to_index(**root, index);
    if (!node) return node.take_error();
    if (!*node) return VeskError::not_supported();
    return std::move(*node);
}

Status invoke_action(const A11yServices& services, std::uint32_t pid, std::uint64_t index, std::string_view name,
                     const WalkLimits& limits) {
    auto found = live_node(services, pid, index);
    if (!found) return found.take_error();
    const std::unique_ptr<AtspiNode>& node = *found;
    const auto deadline = limits.now() + limits.max_duration;

    auto interfaces = node->interfaces();
    if (unanswered(interfaces)) return unanswered_at(index);
    if (!interfaces || !has_interface(*interfaces, atspi_action_interface)) return VeskError::not_supported();
    auto count = node->action_count();
    if (unanswered(count)) return unanswered_at(index);
    if (!count) return VeskError::not_supported();
    // The node may claim any number of actions: the search for the name
    // ends with the traversal's time, or when nobody waits any more.
    for (std::int32_t i = 0; i < *count; ++i) {
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        if (limits.now() > deadline) return VeskError::not_supported();
        auto live = node->action_name(i);
        if (unanswered(live)) return unanswered_at(index);
        if (!live || *live != name) continue;
        // The answer's value is not examined: false counts as done.
        auto done = node->do_action(i);
        if (unanswered(done)) return unanswered_at(index);
        if (!done) return VeskError::not_supported();
        return vesk_core::ok();
    }
    return VeskError::not_supported();
}

Result<Element> actionable_element(const A11yServices& services, std::uint32_t pid, std::uint64_t index,
                                   std::string_view remedy) {
    auto elements = services.walk_tree(pid);
    if (!elements) return elements.take_error();
    if (index >= elements->size()) {
        return VeskError::invalid_argument("element " + std::to_string(index) +
                                           " not found (total: " + std::to_string(elements->size()) + ")");
    }
    Element& element = (*elements)[static_cast<std::size_t>(index)];
    if (!element.actionable) {
        return VeskError::invalid_argument("suspected_noop: element " + std::to_string(index) + " (" +
                                           element.role + ") is not actionable" + std::string(remedy));
    }
    return std::move(element);
}

Status perform_action(const A11yServices& services, std::uint32_t pid, std::uint64_t index,
                      std::chrono::milliseconds pause) {
    auto element = actionable_element(services, pid, index, "; use a coordinate click instead");
    if (!element) return element.take_error();
    // An element can be actionable without any action name (an enabled
    // button with a frame): there is nothing to perform.
    const std::optional<std::string> chosen = choose_action(element->actions);
    if (!chosen) return VeskError::not_supported();
    VESK_TRY(invoke_action(services, pid, index, *chosen));
    std::this_thread::sleep_for(pause);
    return vesk_core::ok();
}

Result<vesk_core::Bounds> element_frame(const A11yServices& services, std::uint32_t pid, std::uint64_t index) {
    auto elements = services.walk_tree(pid);
    if (!elements) return elements.take_error();
    for (const Element& e : *elements) {
        if (e.index != index) continue;
        if (e.frame) return *e.frame;
        break;
    }
    return VeskError::invalid_argument("element " + std::to_string(index) + " not found for pid " +
                                       std::to_string(pid));
}

Status invoke_menu(const A11yServices& services, std::uint32_t pid, const std::vector<std::string>& path) {
    if (path.empty()) return VeskError::invalid_argument("menu path must not be empty");
    auto walked = services.walk_tree(pid);
    if (!walked) return walked.take_error();
    const std::vector<Element>& elements = *walked;

    const auto bar = std::find_if(elements.begin(), elements.end(), [](const Element& e) { return e.role == "menu bar"; });
    if (bar == elements.end())
        return VeskError::invalid_argument("pid " + std::to_string(pid) + " has no application menu bar");

    // Each segment is looked up among the direct children of the entry the
    // previous one named: one pass over the list per segment.
    std::uint64_t current = bar->index;
    const Element* target = &*bar;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const std::string_view wanted = vesk_core::utf8::trim_white_space(path[k]);
        // Toolkits pad some item names ("Save As...      "): the name is
        // compared trimmed, as the segment is, and otherwise exactly.
        const auto found = std::find_if(elements.begin(), elements.end(), [&](const Element& e) {
            return e.parent_index == current && e.name && vesk_core::utf8::trim_white_space(*e.name) == wanted;
        });
        if (found == elements.end()) {
            std::string joined;
            for (std::size_t j = 0; j <= k; ++j) joined += (j ? " > " : "") + path[j];
            return VeskError::invalid_argument("menu path not found at segment " + std::to_string(k) + " (" +
                                               joined + "): no entry named " + quoted(wanted) + " under index " +
                                               std::to_string(current));
        }
        current = found->index;
        target = &*found;
    }

    const auto& actions = target->actions;
    if (actions.empty()) {
        return VeskError::invalid_argument("menu item " + quoted(target->name.value_or("")) +
                                           " exposes no AT-SPI action to invoke");
    }
    const bool has_press = std::find(actions.begin(), actions.end(), "press") != actions.end();
    const std::string action = has_press ? std::string("press") : actions.front();
    return invoke_action(services, pid, current, action);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += "\"";
    return out;
}

}  // namespace vesk_state::atspi
