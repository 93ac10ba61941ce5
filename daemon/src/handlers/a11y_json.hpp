// The JSON forms of the accessibility and desktop records that the tools
// answer with. Absent members are left out or written as null, member by
// member, as the agent-facing forms fix them.
#pragma once

#include <nlohmann/json.hpp>

#include "core/src/records.hpp"

namespace vesk_daemon::handlers {

// {"h", "w", "x", "y"}
nlohmann::json bounds_json(const vesk_core::Bounds& b);
// "name" null when absent; "parent_index", "description", "value",
// "checked", "enabled", "selected" and "frame" left out when absent.
nlohmann::json element_json(const vesk_core::A11yElement& e);
// "pid" and "title" null when absent, "bounds" left out.
nlohmann::json window_entry_json(const vesk_core::WindowEntry& w);
nlohmann::json process_json(const vesk_core::ProcessEntry& p);
// "title" and "bounds" left out when absent.
nlohmann::json user_window_json(const vesk_core::UserWindow& w);
// {"app_name", "bounds", "title", "window_id"} and, when present, "tree"
// and "screenshot" (Base64 of the PNG).
nlohmann::json window_state_json(const vesk_core::WindowState& s);

}  // namespace vesk_daemon::handlers
