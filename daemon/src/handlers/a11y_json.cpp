#include "daemon/src/handlers/a11y_json.hpp"

#include "daemon/src/handlers/image_result.hpp"

namespace vesk_daemon::handlers {

using nlohmann::json;

namespace {

template <typename T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

template <typename T>
void put_if(json& object, const char* key, const std::optional<T>& v) {
    if (v) object[key] = *v;
}

}  // namespace

json bounds_json(const vesk_core::Bounds& b) { return {{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; }

json element_json(const vesk_core::A11yElement& e) {
    json out = {{"index", e.index},   {"depth", e.depth},     {"role", e.role},
                {"name", or_null(e.name)}, {"actions", e.actions}, {"actionable", e.actionable}};
    put_if(out, "parent_index", e.parent_index);
    put_if(out, "description", e.description);
    put_if(out, "value", e.value);
    put_if(out, "checked", e.checked);
    put_if(out, "enabled", e.enabled);
    put_if(out, "selected", e.selected);
    if (e.frame) out["frame"] = bounds_json(*e.frame);
    return out;
}

json window_entry_json(const vesk_core::WindowEntry& w) {
    json out = {{"window_id", w.window_id},
                {"pid", or_null(w.pid)},
                {"title", or_null(w.title)},
                {"z_index", w.z_index},
                {"on_screen", w.on_screen}};
    if (w.bounds) out["bounds"] = bounds_json(*w.bounds);
    return out;
}

json process_json(const vesk_core::ProcessEntry& p) { return {{"pid", p.pid}, {"name", p.name}}; }

json user_window_json(const vesk_core::UserWindow& w) {
    json out = {{"pid", w.pid}, {"process", w.process}};
    put_if(out, "title", w.title);
    if (w.bounds) out["bounds"] = bounds_json(*w.bounds);
    return out;
}

json window_state_json(const vesk_core::WindowState& s) {
    json out = {{"window_id", s.window_id},
                {"title", or_null(s.title)},
                {"app_name", or_null(s.app_name)},
                {"bounds", bounds_json(s.bounds)}};
    if (s.tree) {
        json elements = json::array();
        for (const auto& e : s.tree->elements) elements.push_back(element_json(e));
        out["tree"] = {{"elements", std::move(elements)}};
    }
    if (s.screenshot) out["screenshot"] = encode_png(s.screenshot->png);
    return out;
}

}  // namespace vesk_daemon::handlers
