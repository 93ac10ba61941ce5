// Real clipboard peers for the clipboard tests: xclip and xsel as readers
// and as foreground owners (killed and reaped when dropped), and a look at
// the type an owner answers with.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/spawn.hpp"
#include "core/src/x11.hpp"
#include "runtime/src/clipboard/selection_x.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace clipboard_peers {

inline std::vector<std::string> env_for(const std::string& display) {
    return vesk_testing::clean_environment({"DISPLAY=" + display});
}

// `xclip -o` of the display's CLIPBOARD with the given target.
inline vesk_testing::RunResult xclip_out(const std::string& display, const std::string& target = "UTF8_STRING") {
    vesk_testing::require_program("xclip");
    return vesk_testing::run_program({"xclip", "-o", "-selection", "clipboard", "-t", target}, env_for(display));
}

// The UTF-8 text xclip reads, or "<failed>" when it reads nothing.
inline std::string clipboard_text(const std::string& display) {
    auto r = xclip_out(display);
    return r.status == 0 ? r.out : "<failed>";
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A peer that owns CLIPBOARD in the foreground until dropped.
class PeerOwner {
public:
    enum class Kind { Xclip, Xsel };

    PeerOwner(Kind kind, const std::string& display, const std::string& text) {
        const std::string path = dir_.file("clipboard.txt");
        std::ofstream(path, std::ios::binary) << text;
        std::vector<std::string> argv;
        if (kind == Kind::Xclip) {
            vesk_testing::require_program("xclip");
            argv = {"xclip", "-selection", "clipboard", "-quiet", "-i", path};
        } else {
            vesk_testing::require_program("xsel");
            // xsel offers UTF8_STRING only when the atom already exists as
            // it starts (it looks it up without creating it); on a fresh
            // server it would refuse every UTF8_STRING request. Any desktop
            // has the atom, so make sure this server has it too.
            auto conn = vesk_core::x11::open_connection(display);
            if (!conn || !conn->intern_atom("UTF8_STRING").ok()) ADD_FAILURE() << "cannot intern UTF8_STRING";
            argv = {"sh", "-c", "exec xsel --clipboard --nodetach --input < \"$0\"", path};
        }
        auto pid = vesk_core::spawn_process({.argv = argv,
                                             .env = env_for(display),
                                             .in = vesk_core::Stdio::Null,
                                             .out = vesk_core::Stdio::Null,
                                             .err = vesk_core::Stdio::Null});
        if (!pid) ADD_FAILURE() << pid.error().text();
        pid_ = pid ? *pid : -1;
    }
    ~PeerOwner() {
        if (pid_ > 0) vesk_testing::kill_and_reap(pid_);
    }
    PeerOwner(const PeerOwner&) = delete;
    PeerOwner& operator=(const PeerOwner&) = delete;

    bool running() const { return pid_ > 0 && vesk_testing::process_running(pid_); }

private:
    vesk_testing::TempDir dir_;
    pid_t pid_ = -1;
};

// The name of the property type the CLIPBOARD owner answers a UTF8_STRING
// request with ("INCR" for an incremental transfer); empty when it refuses.
inline std::string answer_type(const std::string& display) {
    namespace clip = vesk_runtime::clipboard;
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return "";
    auto atoms = clip::intern_atoms(*conn);
    auto window = clip::create_hidden_window(*conn);
    if (!atoms || !window) return "";
    xcb_convert_selection(conn->get(), *window, atoms->clipboard, atoms->utf8_string, atoms->data, XCB_CURRENT_TIME);
    (void)conn->flush();
    const auto deadline = clip::SteadyClock::now() + std::chrono::seconds(5);
    while (auto event = clip::wait_for_event(*conn, deadline, nullptr)) {
        if (clip::event_code(*event) != XCB_SELECTION_NOTIFY) continue;
        if (reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == XCB_ATOM_NONE) return "";
        auto prop = conn->reply(xcb_get_property_reply,
                                xcb_get_property(conn->get(), 0, *window, atoms->data, XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
        if (!prop) return "";
        auto name = conn->reply(xcb_get_atom_name_reply, xcb_get_atom_name(conn->get(), (*prop)->type));
        if (!name) return "";
        return std::string(xcb_get_atom_name_name(name->get()), xcb_get_atom_name_name_length(name->get()));
    }
    return "";
}

// Whether a client owns the display's CLIPBOARD (asks nothing of it).
inline bool has_owner(const std::string& display) {
    namespace clip = vesk_runtime::clipboard;
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return false;
    auto atoms = clip::intern_atoms(*conn);
    if (!atoms) return false;
    auto owner = clip::selection_owner(*conn, atoms->clipboard);
    return owner && *owner != XCB_WINDOW_NONE;
}

// Compares texts too long to print: sizes and the first differing byte.
inline testing::AssertionResult same_text(const std::optional<std::string>& actual, const std::string& expected) {
    if (!actual) return testing::AssertionFailure() << "no text (expected " << expected.size() << " bytes)";
    if (*actual == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual->size() && at < expected.size() && (*actual)[at] == expected[at]) ++at;
    return testing::AssertionFailure() << actual->size() << " bytes, expected " << expected.size()
                                       << "; first difference at byte " << at;
}

// Text of `size` bytes with multi-byte characters spread through it and a
// marker at the end, so that a cut or a lost piece shows.
inline std::string sample_text(std::size_t size) {
    std::string text;
    text.reserve(size);
    const std::string unit = "line \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 of sample text\n";
    while (text.size() + unit.size() + 4 <= size) text += unit;
    while (text.size() + 4 < size) text += 'x';
    text += "END.";
    return text.substr(0, size);
}

}  // namespace clipboard_peers
