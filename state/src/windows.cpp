#include "state/src/windows.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>

#include "core/src/job.hpp"
#include "state/src/capture.hpp"
#include "core/src/utf8.hpp"

namespace vesk_state {

using vesk_core::Bounds;
using vesk_core::Result;
using vesk_core::VeskError;
using vesk_core::x11::Connection;
using vesk_core::x11::Ptr;

namespace {

using PropertyReply = Ptr<xcb_get_property_reply_t>;

Result<PropertyReply> read_property(const Connection& conn, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type, std::uint32_t long_length) {
    return conn.reply(xcb_get_property_reply,
                      xcb_get_property(conn.get(), 0, window, property, type, 0, long_length));
}

std::string_view property_bytes(const xcb_get_property_reply_t* reply) {
    return {static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// The title a _NET_WM_NAME reply carries: non-empty valid UTF-8, with a
// character cut by the read limit dropped.
std::optional<std::string> title_of(const xcb_get_property_reply_t* reply) {
    std::string_view value = property_bytes(reply);
    if (reply->bytes_after > 0) value = vesk_core::utf8::drop_cut_character(value);
    if (value.empty() || !vesk_core::utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint32_t> pid_of_window(const Connection& conn, xcb_window_t window) {
    auto pid_atom = conn.intern_atom("_NET_WM_PID");
    if (!pid_atom) return std::nullopt;
    auto cardinal = conn.intern_atom("CARDINAL");
    if (!cardinal) return std::nullopt;
    auto reply = read_property(conn, window, *pid_atom, *cardinal, 1);
    if (!reply) return std::nullopt;
    const std::string_view value = property_bytes(reply->get());
    if ((*reply)->format != 32 || value.size() < 4) return std::nullopt;
    std::uint32_t pid = 0;
    std::memcpy(&pid, value.data(), sizeof pid);
    return pid;
}

}  // namespace

Result<std::vector<ManagedWindow>> managed_windows(const Connection& conn, xcb_window_t root) {
    auto stacking = conn.intern_atom("_NET_CLIENT_LIST_STACKING");
    if (!stacking) return stacking.take_error();
    auto utf8 = conn.intern_atom("UTF8_STRING");
    if (!utf8) return utf8.take_error();
    auto net_wm_name = conn.intern_atom("_NET_WM_NAME");
    if (!net_wm_name) return net_wm_name.take_error();
    auto list = read_property(conn, root, *stacking, XCB_ATOM_WINDOW, stacking_list_max_ids);
    if (!list) return list.take_error();

    const std::string_view ids = property_bytes(list->get());
    std::vector<ManagedWindow> windows;
    windows.reserve(ids.size() / 4);
    for (std::size_t at = 0; at + 4 <= ids.size(); at += 4) {
        ManagedWindow entry;
        std::memcpy(&entry.window, ids.data() + at, 4);
        entry.pid = pid_of_window(conn, entry.window);
        if (auto name = read_property(conn, entry.window, *net_wm_name, *utf8, title_max_bytes / 4); name.ok()) {
            if (auto title = title_of(name->get())) entry.title = std::move(*title);
        }
        windows.push_back(std::move(entry));
    }
    return windows;
}

std::optional<Bounds> window_bounds(const Connection& conn, xcb_window_t root, xcb_window_t window) {
    auto origin = conn.reply(xcb_translate_coordinates_reply,
                             xcb_translate_coordinates(conn.get(), window, root, 0, 0));
    auto geometry = conn.reply(xcb_get_geometry_reply, xcb_get_geometry(conn.get(), window));
    if (!origin || !geometry) return std::nullopt;
    return Bounds{(*origin)->dst_x, (*origin)->dst_y, (*geometry)->width, (*geometry)->height};
}

Result<WindowStateSync> get_window_state_sync(std::string_view display, std::uint32_t window, std::uint32_t pid,
                                              bool include_screenshot, const std::filesystem::path& proc) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return conn.take_error();
    const Connection& c = *conn;
    auto net_wm_name = c.intern_atom("_NET_WM_NAME");
    if (!net_wm_name) return net_wm_name.take_error();
    auto utf8 = c.intern_atom("UTF8_STRING");
    if (!utf8) return utf8.take_error();

    WindowStateSync state;
    auto name = read_property(c, window, *net_wm_name, *utf8, title_max_bytes / 4);
    if (name.ok()) {
        state.title = title_of(name->get());
    } else if (!c.status()) {
        // The request could not be sent or the connection broke; an error
        // reply only leaves the title absent.
        return name.take_error();
    }

    auto geometry = c.reply(xcb_get_geometry_reply, xcb_get_geometry(c.get(), window));
    if (!geometry) return geometry.take_error();
    const auto& g = **geometry;
    state.bounds = Bounds{g.x, g.y, g.width, g.height};
    if (include_screenshot) {
        auto shot = capture_rect(c, window, 0, 0, g.width, g.height);
        if (!shot) return shot.take_error();
        state.screenshot = std::move(*shot);
    }
    state.process_name = read_process_name(pid, proc);
    return state;
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string user_display_name(const char* display_env) {
    if (display_env == nullptr || !vesk_core::utf8::is_valid(display_env)) return ":0";
    return display_env;
}

Result<std::vector<vesk_core::UserWindow>> list_user_windows_on(std::string_view display,
                                                                std::optional<std::string_view> filter,
                                                                const std::filesystem::path& proc) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return conn.take_error();
    const Connection& c = *conn;
    const std::vector<vesk_core::ProcessEntry> processes = list_processes(proc);
    std::optional<std::string> needle;
    if (filter) needle = unicode_lower(*filter);
    auto windows = managed_windows(c, c.root());
    if (!windows) return windows.take_error();

    std::vector<vesk_core::UserWindow> result;
    for (auto& w : *windows) {
        if (!w.pid) continue;
        const vesk_core::ProcessEntry* process = nullptr;
        for (const auto& p : processes) {
            if (p.pid == *w.pid) {
                process = &p;
                break;
            }
        }
        if (!process) continue;
        if (needle) {
            const bool by_process = unicode_lower(process->name).find(*needle) != std::string::npos;
            const bool by_title = !w.title.empty() && unicode_lower(w.title).find(*needle) != std::string::npos;
            if (!by_process && !by_title) continue;
        }
        vesk_core::UserWindow entry;
        entry.pid = *w.pid;
        entry.process = process->name;
        if (!w.title.empty()) entry.title = std::move(w.title);
        entry.bounds = window_bounds(c, c.root(), w.window);
        result.push_back(std::move(entry));
    }
    return result;
}

Result<std::vector<vesk_core::UserWindow>> list_user_windows(std::optional<std::string_view> filter) {
    return vesk_core::run_job([&] { return list_user_windows_on(user_display_name(std::getenv("DISPLAY")), filter); });
}

}  // namespace vesk_state
