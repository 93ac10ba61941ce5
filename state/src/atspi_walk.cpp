#include "state/src/atspi_walk.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/src/cancel.hpp"
#include "core/src/utf8.hpp"

namespace vesk_state::atspi {
namespace {

using vesk_core::Result;
using vesk_core::VeskError;

constexpr std::array<std::string_view, 130> role_names = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas", "check box",
    "check menu item", "color chooser",
    "column header", "combo box", "date editor", "desktop icon", "desktop frame", "dial", "dialog",
    "directory pane", "drawing area", "file chooser",
    "filler", "focus traversable", "font chooser", "frame", "glass pane", "html container", "icon", "image",
    "internal frame", "label",
    "layered pane", "list", "list item", "menu", "menu bar", "menu item", "option pane", "page tab",
    "page tab list", "panel",
    "password text", "popup menu", "progress bar", "button", "radio button", "radio menu item", "root pane",
    "row header", "scroll bar", "scroll pane",
    "separator", "slider", "spin button", "split pane", "status bar", "table", "table cell",
    "table column header", "table row header", "tearoff menu item",
    "terminal", "text", "toggle button", "tool bar", "tool tip", "tree", "tree table", "unknown", "viewport",
    "window",
    "extended", "header", "footer", "paragraph", "ruler", "application", "autocomplete", "editbar", "embedded",
    "entry",
    "chart", "caption", "document frame", "heading", "page", "section", "redundant object", "form", "link",
    "input method window",
    "table row", "tree item", "document spreadsheet", "document presentation", "document text", "document web",
    "document email", "comment", "list box", "grouping",
    "image map", "notification", "info bar", "level bar", "title bar", "block quote", "audio", "video",
    "definition", "article",
    "landmark", "log", "marquee", "math", "rating", "timer", "static", "math fraction", "math root", "subscript",
    "superscript", "description list", "description term", "description value", "footnote", "content deletion",
    "content insertion", "mark", "suggestion", "push button menu",
};

bool blank(std::string_view s) { return vesk_core::utf8::trim_white_space(s).empty(); }

bool bit(std::uint64_t state, unsigned n) { return (state >> n) & 1u; }

}  // namespace

VeskError bounds_error(std::size_t records) {
    return VeskError::invalid_argument("accessibility tree walk exceeded its bounds (" + std::to_string(records) +
                                       " nodes, unresponsive or pathologically large application); retry or "
                                       "restart the application");
}

std::string_view role_name(std::uint32_t role) {
    return role < role_names.size() ? role_names[role] : std::string_view{};
}

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits in exponent form, then written out.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // The value is 0.<digits> x 10^(exponent + 1).
    const long point = static_cast<long>(exponent) + 1;
    const long n = static_cast<long>(digits.size());
    if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

bool is_indexable(std::string_view role, bool has_actions, bool editable, bool has_value, bool selectable,
                  bool has_frame, std::optional<bool> enabled) {
    const std::string normalised = vesk_core::utf8::ascii_lower(vesk_core::utf8::trim_white_space(role));
    static constexpr std::string_view decorative[] = {"icon",   "label",     "image",      "static",
                                                      "filler", "separator", "static text"};
    const bool is_decorative = std::find(std::begin(decorative), std::end(decorative), normalised) !=
                               std::end(decorative);
    const bool is_enabled = enabled.value_or(false);
    if (has_frame && is_enabled && (normalised == "button" || normalised == "push button")) return true;
    return !is_decorative && is_enabled && (has_actions || editable || has_value || selectable);
}

Element make_element(NodeReads reads, std::uint64_t index, std::uint64_t depth,
                     std::optional<std::uint64_t> parent_index) {
    Element e;
    e.index = index;
    e.depth = depth;
    e.parent_index = parent_index;
    if (reads.role) e.role = std::string(role_name(*reads.role));
    e.description = std::move(reads.description);
    bool selectable = false;
    if (reads.state) {
        const std::uint64_t s = *reads.state;
        e.enabled = bit(s, state_enabled) || bit(s, state_sensitive);
        selectable = bit(s, state_selectable);
        const std::string role = vesk_core::utf8::ascii_lower(e.role);
        if (role.find("check") != std::string::npos) {
            e.checked = bit(s, state_checked);
            e.selected = bit(s, state_checked);
        } else if (role.find("radio") != std::string::npos || role.find("list item") != std::string::npos ||
                   role.find("menu item") != std::string::npos || role == "page tab" || role == "tab item" ||
                   role == "tab") {
            e.selected = bit(s, state_checked) || bit(s, state_selected);
        }
    }
    const bool editable =
        reads.interfaces && has_interface(*reads.interfaces, atspi_editable_text_interface);
    e.frame = reads.frame;
    e.actions = std::move(reads.actions);
    e.value = std::move(reads.value);
    if (reads.name && !blank(*reads.name)) e.name = std::move(reads.name);
    else if (e.value) e.name = e.value;
    e.actionable =
        is_indexable(e.role, !e.actions.empty(), editable, e.value.has_value(), selectable, e.frame.has_value(),
                     e.enabled);
    return e;
}

NodeReads read_node(const AtspiNode& node) {
    NodeReads r;
    if (auto role = node.role()) r.role = *role;
    if (auto name = node.name()) r.name = std::move(*name);
    if (auto description = node.description()) r.description = std::move(*description);
    if (auto state = node.state()) r.state = *state;
    auto interfaces = node.interfaces();
    if (!interfaces) return r;
    r.interfaces = std::move(*interfaces);
    const auto& list = *r.interfaces;
    if (has_interface(list, atspi_component_interface))
        if (auto frame = node.extents()) r.frame = *frame;
    if (has_interface(list, atspi_action_interface)) {
        if (auto count = node.action_count()) {
            for (std::int32_t i = 0; i < *count; ++i) {
                auto name = node.action_name(i);
                if (name && !blank(*name)) r.actions.push_back(std::move(*name));
            }
        }
    }
    if (has_interface(list, atspi_text_interface)) {
        auto count = node.character_count();
        if (count && *count >= 1)
            if (auto text = node.text(0, std::min(*count, max_text_chars))) r.value = std::move(*text);
    }
    if (!r.value && has_interface(list, atspi_value_interface))
        if (auto value = node.current_value()) r.value = number_text(*value);
    return r;
}

Result<std::vector<Element>> walk(const AtspiNode& root, const WalkLimits& limits) {
    struct Entry {
        std::unique_ptr<AtspiNode> owned;  // empty for the caller's root
        const AtspiNode* node;
        std::optional<std::uint64_t> parent;
        std::uint64_t depth;
    };
    const auto deadline = limits.now() + limits.max_duration;
    std::vector<Element> records;
    std::vector<Entry> stack;
    stack.push_back({nullptr, &root, std::nullopt, 0});
    while (!stack.empty()) {
        if (records.size() >= limits.max_records || limits.now() > deadline) return bounds_error(records.size());
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        Entry entry = std::move(stack.back());
        stack.pop_back();
        const std::uint64_t index = records.size();
        records.push_back(make_element(read_node(*entry.node), index, entry.depth, entry.parent));
        auto children = entry.node->children();
        if (!children) continue;
        for (auto it = children->rbegin(); it != children->rend(); ++it) {
            auto child = entry.node->node_for(*it);
            if (!child) continue;
            const AtspiNode* raw = child->get();
            stack.push_back({std::move(*child), raw, index, entry.depth + 1});
        }
    }
    return records;
}

std::unique_ptr<AtspiNode> walk_to_index(const AtspiNode& root, std::uint64_t index) {
    if (index == 0) {
        auto own = root.node_for(root.ref());
        return own ? std::move(*own) : nullptr;
    }
    std::vector<std::unique_ptr<AtspiNode>> stack;
    const AtspiNode* current = &root;
    std::uint64_t counter = 0;
    std::unique_ptr<AtspiNode> holder;
    while (true) {
        if (counter == index) return holder ? std::move(holder) : nullptr;
        if (vesk_core::call_cancelled()) return nullptr;  // the client has gone
        ++counter;
        if (auto children = current->children()) {
            for (auto it = children->rbegin(); it != children->rend(); ++it)
                if (auto child = current->node_for(*it)) stack.push_back(std::move(*child));
        }
        if (stack.empty()) return nullptr;
        holder = std::move(stack.back());
        stack.pop_back();
        current = holder.get();
    }
}

}  // namespace vesk_state::atspi
