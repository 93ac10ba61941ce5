#include "state/src/text_writing.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "core/src/cancel.hpp"
#include "core/src/nul_check.hpp"
#include "state/src/atspi_walk.hpp"
#include "state/src/element_actions.hpp"

namespace vesk_state::atspi {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;

namespace {

// What can be written at all: InsertText takes its length as a signed
// 32-bit number of bytes, and a D-Bus string ends at its first NUL.
Status check_text(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return VeskError::invalid_argument("text of " + std::to_string(text.size()) + " bytes is too long to write");
    return vesk_core::refuse_nul("text", text);
}

enum class Focus { Keep, Grab };

// Replaces the text of the node at `index`. The length that InsertText
// takes counts the text's UTF-8 bytes: toolkits read that many bytes, so a
// count of characters would cut non-ASCII text short. A call the
// application leaves unanswered ends the write with the bounds error: the
// next step must not guess what the last one did.
Status write_text(const AtspiNode& node, std::uint64_t index, std::string_view text, Focus focus) {
    auto interfaces = node.interfaces();
    if (unanswered(interfaces)) return unanswered_at(index);
    if (!interfaces) return VeskError::not_supported();
    if (focus == Focus::Grab && has_interface(*interfaces, atspi_component_interface))
        if (unanswered(node.grab_focus())) return unanswered_at(index);
    if (!has_interface(*interfaces, atspi_editable_text_interface)) return VeskError::not_supported();

    auto set = node.set_text_contents(text);
    if (unanswered(set)) return unanswered_at(index);
    if (set.ok() && *set) return vesk_core::ok();

    if (!has_interface(*interfaces, atspi_text_interface)) return VeskError::not_supported();
    auto count = node.character_count();
    if (unanswered(count)) return unanswered_at(index);
    if (!count) return VeskError::not_supported();
    auto deleted = node.delete_text(0, *count);
    if (unanswered(deleted)) return unanswered_at(index);
    if (!deleted || !*deleted) return VeskError::not_supported();
    auto inserted = node.insert_text(0, text, static_cast<std::int32_t>(text.size()));
    if (unanswered(inserted)) return unanswered_at(index);
    if (!inserted || !*inserted) return VeskError::not_supported();
    return vesk_core::ok();
}

}  // namespace

Status set_value(const A11yServices& services, std::uint32_t pid, std::uint64_t index, std::string_view text) {
    VESK_TRY(check_text(text));
    VESK_TRY(actionable_element(services, pid, index));
    auto node = live_node(services, pid, index);
    if (!node) return node.take_error();
    return write_text(**node, index, text, Focus::Keep);
}

Result<FocusedEditable> focused_is_editable(const A11yServices& services, std::uint32_t pid,
                                            const WalkLimits& limits) {
    auto app = services.app_accessible(pid);
    if (!app) return app.take_error();
    auto root = (*app)->node((*app)->object());
    if (!root) return root.take_error();
    auto bus = (*app)->bus_daemon();
    if (!bus) return bus.take_error();
    const auto deadline = limits.now() + limits.max_duration;

    // Depth-first with a stack of references still to visit, the next one
    // last; children are made into nodes only when their turn comes. The
    // nodes visited and those waiting share the walk's bound, so that no
    // list of children of any length is held, and skipped children count.
    std::vector<AtspiObjectRef> pending;
    std::size_t visited = 0;
    std::unique_ptr<AtspiNode> node = std::move(*root);
    for (;;) {
        if (visited >= limits.max_records || limits.now() > deadline) return FocusedEditable::Unknown;
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        ++visited;
        auto state = node->state();
        if (unanswered(state)) return bounds_error(visited);
        if (state.ok() && (*state & atspi_state_focused) != 0) {
            // The focused node decides for its own subtree.
            auto interfaces = node->interfaces();
            if (unanswered(interfaces)) return bounds_error(visited);
            if (!interfaces) return VeskError::not_supported();
            if (has_interface(*interfaces, atspi_editable_text_interface)) return FocusedEditable::Yes;
        } else {
            const std::size_t room = limits.max_records - visited - pending.size();
            auto children = node->children(room + 1);
            if (unanswered(children)) return bounds_error(visited);
            if (children.ok()) {
                if (children->size() > room) return FocusedEditable::Unknown;
                pending.insert(pending.end(), std::make_move_iterator(children->rbegin()),
                               std::make_move_iterator(children->rend()));
            }
        }
        // The next child of this process; children that cannot be made into
        // nodes or that another process serves are skipped with their
        // subtrees.
        node.reset();
        while (!node && !pending.empty()) {
            if (limits.now() > deadline) return FocusedEditable::Unknown;
            if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
            auto next = (*app)->node(pending.back());
            pending.pop_back();
            if (next.ok() && (*bus)->pid_of(**next) == pid) node = std::move(*next);
        }
        if (!node) return FocusedEditable::No;
    }
}

Status type_into_editable(const A11yServices& services, std::uint32_t pid, std::string_view text) {
    VESK_TRY(check_text(text));
    auto elements = services.walk_tree(pid);
    if (!elements) return elements.take_error();
    const auto target = std::find_if(elements->begin(), elements->end(), [](const Element& e) {
        return std::find(std::begin(text_roles), std::end(text_roles), e.role) != std::end(text_roles);
    });
    if (target == elements->end())
        return VeskError::invalid_argument("pid " + std::to_string(pid) + " exposes no editable element");
    auto node = live_node(services, pid, target->index);
    if (!node) return node.take_error();
    return write_text(**node, target->index, text, Focus::Grab);
}

}  // namespace vesk_state::atspi
