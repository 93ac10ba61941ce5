#include "state/src/atspi_walk.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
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

// The text a node's reads hold, as counted against the byte bound.
std::size_t text_bytes(const NodeReads& r) {
    std::size_t n = (r.name ? r.name->size() : 0) + (r.description ? r.description->size() : 0) +
                    (r.value ? r.value->size() : 0);
    for (const auto& a : r.actions) n += a.size();
    if (r.interfaces)
        for (const auto& i : *r.interfaces) n += i.size();
    return n;
}

bool bit(std::uint64_t state, unsigned n) { return (state >> n) & 1u; }

}  // namespace

namespace {
constexpr std::string_view bounds_prefix = "accessibility tree walk exceeded its bounds (";
}

VeskError bounds_error(std::size_t records) {
    return VeskError::invalid_argument(std::string(bounds_prefix) + std::to_string(records) +
                                       " nodes, unresponsive or pathologically large application); retry or "
                                       "restart the application");
}

VeskError unanswered_at(std::uint64_t index) { return bounds_error(static_cast<std::size_t>(index) + 1); }

bool is_bounds_error(const VeskError& error) {
    return error.kind() == VeskError::Kind::InvalidArgument && error.detail().starts_with(bounds_prefix);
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

Result<NodeReads> read_node(const AtspiNode& node, const std::function<bool()>& in_time, std::size_t max_bytes) {
    NodeReads r;
    // A failed read leaves its field at the default; an unanswered one ends
    // the reading, and so does text past the byte bound.
    std::optional<VeskError> stop;
    std::size_t bytes = 0;
    const auto charge = [&](std::size_t n) {
        bytes += n;
        if (bytes > max_bytes && !stop) stop = VeskError::invalid_argument("node text past its bound");
    };
    const auto read = [&](auto result, auto& field) {
        if (result.ok()) field = std::move(*result);
        else if (result.error().is_no_reply()) stop = result.take_error();
        return !stop;
    };
    const auto text = [&](auto result, std::optional<std::string>& field) {
        if (!read(std::move(result), field)) return false;
        if (field) charge(field->size());
        return !stop;
    };
    if (!read(node.role(), r.role) || !text(node.name(), r.name) || !text(node.description(), r.description) ||
        !read(node.state(), r.state) || !read(node.interfaces(), r.interfaces))
        return std::move(*stop);
    if (!r.interfaces) return r;
    const auto& list = *r.interfaces;
    for (const auto& name : list) charge(name.size());
    if (stop) return std::move(*stop);
    if (has_interface(list, atspi_component_interface) && !read(node.extents(), r.frame)) return std::move(*stop);
    if (has_interface(list, atspi_action_interface)) {
        std::optional<std::int32_t> count;
        if (!read(node.action_count(), count)) return std::move(*stop);
        for (std::int32_t i = 0; count && i < *count; ++i) {
            if (in_time && !in_time()) return VeskError::invalid_argument("out of time reading action names");
            std::optional<std::string> name;
            if (!read(node.action_name(i), name)) return std::move(*stop);
            if (!name || blank(*name)) continue;
            charge(name->size());
            if (stop) return std::move(*stop);
            r.actions.push_back(std::move(*name));
        }
    }
    if (has_interface(list, atspi_text_interface)) {
        std::optional<std::int32_t> count;
        if (!read(node.character_count(), count)) return std::move(*stop);
        if (count && *count >= 1 && !text(node.text(0, std::min(*count, max_text_chars)), r.value))
            return std::move(*stop);
    }
    if (!r.value && has_interface(list, atspi_value_interface)) {
        std::optional<double> value;
        if (!read(node.current_value(), value)) return std::move(*stop);
        if (value) r.value = number_text(*value);
    }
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
    const auto in_time = [&] { return limits.now() <= deadline && !vesk_core::call_cancelled(); };
    std::size_t bytes = 0;  // of text held by the records
    std::vector<Element> records;
    std::vector<Entry> stack;
    stack.push_back({nullptr, &root, std::nullopt, 0});
    while (!stack.empty()) {
        if (records.size() >= limits.max_records || limits.now() > deadline) return bounds_error(records.size());
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        Entry entry = std::move(stack.back());
        stack.pop_back();
        const std::uint64_t index = records.size();
        auto reads = read_node(*entry.node, in_time, limits.max_bytes - bytes);
        if (!reads) {
            if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
            return bounds_error(records.size());
        }
        bytes += text_bytes(*reads);
        records.push_back(make_element(std::move(*reads), index, entry.depth, entry.parent));
        // Every node on the stack will get a number: a tree larger than the
        // bound fails as soon as its nodes are known, not once they are read.
        const std::size_t room = limits.max_records - records.size() - stack.size();
        auto children = entry.node->children(room + 1);
        if (unanswered(children)) return bounds_error(records.size());
        if (!children) continue;
        if (children->size() > room) return bounds_error(limits.max_records);
        for (auto it = children->rbegin(); it != children->rend(); ++it) {
            auto child = entry.node->node_for(*it);
            if (!child) continue;
            const AtspiNode* raw = child->get();
            stack.push_back({std::move(*child), raw, index, entry.depth + 1});
        }
    }
    return records;
}

Result<std::unique_ptr<AtspiNode>> walk_to_index(const AtspiNode& root, std::uint64_t index,
                                                 const WalkLimits& limits) {
    if (index == 0) {
        auto own = root.node_for(root.ref());
        if (!own) return std::unique_ptr<AtspiNode>();
        return std::move(*own);
    }
    const auto deadline = limits.now() + limits.max_duration;
    // The top of the stack is its back. Of the nodes waiting, the k-th from
    // the top gets a number no smaller than the counter plus k, so only the
    // top (index - counter + 1) can still be the wanted one.
    std::deque<std::unique_ptr<AtspiNode>> stack;
    const AtspiNode* current = &root;
    std::uint64_t counter = 0;
    std::unique_ptr<AtspiNode> holder;
    while (true) {
        if (counter == index) return holder;
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        if (limits.now() > deadline) return bounds_error(static_cast<std::size_t>(counter));
        ++counter;
        const std::uint64_t reach = index - counter + 1;
        const std::size_t wanted = reach > all_children ? all_children : static_cast<std::size_t>(reach);
        auto children = current->children(wanted);
        if (unanswered(children)) return bounds_error(static_cast<std::size_t>(counter));
        if (children) {
            for (auto it = children->rbegin(); it != children->rend(); ++it)
                if (auto child = current->node_for(*it)) stack.push_back(std::move(*child));
        }
        while (stack.size() > wanted) stack.pop_front();
        if (stack.empty()) return std::unique_ptr<AtspiNode>();
        holder = std::move(stack.back());
        stack.pop_back();
        current = holder.get();
    }
}

}  // namespace vesk_state::atspi
