// A hostile accessible application for tests. It registers on the
// accessibility registry of the session bus in its environment, as a real
// application does, serves a small tree over the accessibility bus and
// misbehaves on purpose as its mode says:
//
//   plain      the tree as it is
//   cycle      the label's child is the frame, one of its ancestors
//   million    the root and every node below it have 1,000,000 children
//   silent     GetChildren of the frame is kept and never answered
//   nactions   NActions answers 1 the first time per node (GetName then
//              answers "click") and 2^31-1 afterwards, GetName never
//              "click" again
//   unixexec   GetApplicationBusAddress answers a unixexec: address that
//              would run `touch <marker>`
//   noauth     GetApplicationBusAddress answers the address of a Unix
//              socket that accepts connections and never authenticates
//   tcp        it answers a tcp: address of such a listener on 127.0.0.1
//   several    it answers two unix:path= addresses of such listeners
//   peerdrop   GetApplicationBusAddress answers the address of a Unix
//              socket where it serves the tree over a direct connection,
//              which it closes after answering 30 calls on it
//   slow       busy but answering: every call is answered, one at a time, 10 ms
//              after it is read, and the frame has 60 more children
//              (panels, /s/0 to /s/59) after the label
//
// The tree: root (application "hostile") > frame "Hostile Window" >
// button "Press" (action click), entry "Field" (editable text "old"),
// label "Note"; numbered 0 to 4 by a walk.
//
// Usage: vesk-hostile-a11y --mode MODE --dir DIR [--marker PATH]
// With DISPLAY set it maps a window titled "Hostile Window". In DIR it
// writes "ready" (the window id in decimal, 0 without a display) once it is
// registered, appends to "log" what tests must see (every EditableText
// call, DoAction, GrabFocus, the calls it keeps), and rewrites "counts" (one
// "Member N" line per method received) at most every 50 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* root_path = "/org/a11y/atspi/accessible/root";
constexpr const char* accessible = "org.a11y.atspi.Accessible";
constexpr const char* component = "org.a11y.atspi.Component";
constexpr const char* action = "org.a11y.atspi.Action";
constexpr const char* text_iface = "org.a11y.atspi.Text";
constexpr const char* editable = "org.a11y.atspi.EditableText";
constexpr const char* application = "org.a11y.atspi.Application";
constexpr const char* properties = "org.freedesktop.DBus.Properties";

constexpr int million = 1000000;

enum class Mode { Plain, Cycle, Million, Silent, NActions, UnixExec, NoAuth, Tcp, Several, Slow, PeerDrop };

constexpr long peer_calls_before_drop = 30;

constexpr int slow_panels = 60;
constexpr auto slow_answer = std::chrono::milliseconds(10);

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "vesk-hostile-a11y: %s\n", why.c_str());
    std::exit(2);
}

void check(int r, const char* what) {
    if (r < 0) die(std::string(what) + ": " + std::strerror(-r));
}

struct Node {
    std::uint32_t role = 0;
    std::string name;
    std::vector<std::string> interfaces;
    std::uint32_t state = 0;  // bits 0-31; the upper word stays 0
    std::int32_t x = 0, y = 0, w = 0, h = 0;
};

// AT-SPI state bits.
constexpr std::uint32_t bit(int n) { return std::uint32_t{1} << n; }
constexpr std::uint32_t live_state = bit(8) | bit(24) | bit(25) | bit(30);  // enabled, sensitive, showing, visible

class App {
public:
    App(Mode mode, std::string dir, std::string marker)
        : mode_(mode), dir_(std::move(dir)), marker_(std::move(marker)) {}

    void run();

private:
    // What a path names; false for paths outside the tree.
    bool node_at(const std::string& path, Node& node) const;
    int on_message(sd_bus_message* m);
    int reply_children(sd_bus_message* m, const std::string& path);
    int reply_property(sd_bus_message* m, const std::string& path, const Node& node);
    std::string bus_address() const;
    void log(const std::string& line);
    void flush_counts();
    void serve_socket();
    void listen_unix(const std::string& path);
    void listen_tcp();

    static int filter(sd_bus_message* m, void* self, sd_bus_error*) { return static_cast<App*>(self)->on_message(m); }

    Mode mode_;
    std::string dir_;
    std::string marker_;
    sd_bus* bus_ = nullptr;
    std::string unique_;
    std::string entry_text_ = "old";
    std::map<std::string, long> counts_;
    bool counts_dirty_ = true;
    std::chrono::steady_clock::time_point counts_written_{};
    std::map<std::string, int> nactions_seen_, getname_seen_;
    std::vector<sd_bus_message*> kept_;
    std::vector<int> listeners_;
    std::string tcp_port_;
    std::vector<int> peers_;
    // peerdrop: the direct connection, and the calls answered on it.
    sd_bus* peer_bus_ = nullptr;
    bool peer_dropped_ = false;
    long peer_calls_ = 0;
    void serve_peer_bus();
};

bool App::node_at(const std::string& path, Node& node) const {
    const std::vector<std::string> base = {accessible, component};
    if (path == root_path) {
        node = {75, "hostile", {accessible, application}, 0, 0, 0, 0, 0};
    } else if (path == "/n/1") {
        node = {23, "Hostile Window", base, live_state, 10, 10, 200, 100};
    } else if (path == "/n/2") {
        node = {43, "Press", base, live_state | bit(11), 20, 20, 60, 20};
        node.interfaces.push_back(action);
    } else if (path == "/n/3") {
        node = {79, "Field", base, live_state | bit(7) | bit(11), 20, 50, 120, 20};
        node.interfaces.push_back(text_iface);
        node.interfaces.push_back(editable);
    } else if (path == "/n/4") {
        node = {29, "Note", base, live_state, 20, 80, 60, 20};
    } else if (mode_ == Mode::Million && path.rfind("/m/", 0) == 0) {
        node = {39, "", {accessible}, live_state, 0, 0, 0, 0};
    } else if (mode_ == Mode::Slow && path.rfind("/s/", 0) == 0) {
        node = {39, "Panel " + path.substr(3), {accessible}, live_state, 0, 0, 0, 0};
    } else {
        return false;
    }
    return true;
}

std::string App::bus_address() const {
    switch (mode_) {
        case Mode::UnixExec:
            // Blanks are escaped in D-Bus addresses.
            return "unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20" + marker_;
        case Mode::NoAuth:
        case Mode::PeerDrop:
            return "unix:path=" + dir_ + "/peer.sock";
        case Mode::Tcp:
            return "tcp:host=127.0.0.1,port=" + tcp_port_;
        case Mode::Several:
            return "unix:path=" + dir_ + "/peer.sock;unix:path=" + dir_ + "/peer2.sock";
        default:
            return "";
    }
}

void App::log(const std::string& line) {
    std::ofstream out(dir_ + "/log", std::ios::app);
    out << line << '\n';
}

// At most every 50 ms; the main loop wakes at least that often, so the
// file is never more than about 100 ms behind.
void App::flush_counts() {
    const auto now = std::chrono::steady_clock::now();
    if (!counts_dirty_ || now - counts_written_ < std::chrono::milliseconds(50)) return;
    counts_written_ = now;
    counts_dirty_ = false;
    const std::string tmp = dir_ + "/counts.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [member, n] : counts_) out << member << ' ' << n << '\n';
    }
    std::rename(tmp.c_str(), (dir_ + "/counts").c_str());
}

int App::reply_children(sd_bus_message* m, const std::string& path) {
    std::vector<std::string> children;
    if (path == root_path && mode_ != Mode::Million) children = {"/n/1"};
    if (path == "/n/1") children = {"/n/2", "/n/3", "/n/4"};
    if (path == "/n/1" && mode_ == Mode::Slow)
        for (int i = 0; i < slow_panels; ++i) children.push_back("/s/" + std::to_string(i));
    if (path == "/n/4" && mode_ == Mode::Cycle) children = {"/n/1"};
    if (path == "/n/1" && mode_ == Mode::Silent) {
        log("kept GetChildren " + path);
        kept_.push_back(sd_bus_message_ref(m));
        return 1;
    }
    sd_bus_message* r = nullptr;
    check(sd_bus_message_new_method_return(m, &r), "new reply");
    check(sd_bus_message_open_container(r, 'a', "(so)"), "open array");
    const char* name = unique_.c_str();
    if (mode_ == Mode::Million && (path == root_path || path.rfind("/m/", 0) == 0)) {
        // The entry first, so that a text write would find it, then
        // panels; every node has a million children.
        const bool root = path == root_path;
        if (root) check(sd_bus_message_append(r, "(so)", name, "/n/3"), "append child");
        char child[32];
        for (int i = 0; i < (root ? million - 1 : million); ++i) {
            std::snprintf(child, sizeof child, "/m/%d", i);
            check(sd_bus_message_append(r, "(so)", name, child), "append child");
        }
    } else {
        for (const auto& c : children) check(sd_bus_message_append(r, "(so)", name, c.c_str()), "append child");
    }
    check(sd_bus_message_close_container(r), "close array");
    const int s = sd_bus_send(sd_bus_message_get_bus(m), r, nullptr);
    sd_bus_message_unref(r);
    check(s, "send children");
    return 1;
}

int App::reply_property(sd_bus_message* m, const std::string& path, const Node& node) {
    const char* interface = nullptr;
    const char* property = nullptr;
    if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return 0;
    const std::string i = interface, p = property;
    if (i == accessible && p == "Name") return sd_bus_reply_method_return(m, "v", "s", node.name.c_str());
    if (i == accessible && p == "Description") return sd_bus_reply_method_return(m, "v", "s", "");
    if (i == accessible && p == "ChildCount") return sd_bus_reply_method_return(m, "v", "i", 0);
    if (i == action && p == "NActions") {
        std::int32_t n = 1;
        if (mode_ == Mode::NActions && nactions_seen_[path]++ > 0) n = 2147483647;
        return sd_bus_reply_method_return(m, "v", "i", n);
    }
    if (i == text_iface && p == "CharacterCount")
        return sd_bus_reply_method_return(m, "v", "i", static_cast<std::int32_t>(entry_text_.size()));
    if (i == application && p == "ToolkitName") return sd_bus_reply_method_return(m, "v", "s", "hostile");
    if (i == application && p == "Version") return sd_bus_reply_method_return(m, "v", "s", "1");
    if (i == application && p == "AtspiVersion") return sd_bus_reply_method_return(m, "v", "s", "2.1");
    if (i == application && p == "Id") return sd_bus_reply_method_return(m, "v", "i", 0);
    return 0;
}

int App::on_message(sd_bus_message* m) {
    std::uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    const char* iface = sd_bus_message_get_interface(m);
    const char* member_c = sd_bus_message_get_member(m);
    const char* path_c = sd_bus_message_get_path(m);
    if (!iface || !member_c || !path_c) return 0;
    const std::string interface = iface, member = member_c, path = path_c;
    ++counts_[member];
    counts_dirty_ = true;
    if (sd_bus_message_get_bus(m) == peer_bus_) ++peer_calls_;
    // A busy application: it works through its calls in order, each taking
    // its time.
    if (mode_ == Mode::Slow) std::this_thread::sleep_for(slow_answer);

    if (interface == application && member == "GetApplicationBusAddress")
        return sd_bus_reply_method_return(m, "s", bus_address().c_str());
    Node node;
    if (!node_at(path, node)) return 0;
    if (interface == properties && member == "Get") return reply_property(m, path, node);
    if (interface == properties && member == "Set") return sd_bus_reply_method_return(m, "");

    if (interface == accessible) {
        if (member == "GetRole") return sd_bus_reply_method_return(m, "u", node.role);
        if (member == "GetState") return sd_bus_reply_method_return(m, "au", 2, node.state, std::uint32_t{0});
        if (member == "GetChildren") return reply_children(m, path);
        if (member == "GetInterfaces") {
            sd_bus_message* r = nullptr;
            check(sd_bus_message_new_method_return(m, &r), "new reply");
            std::vector<const char*> names;
            for (const auto& n : node.interfaces) names.push_back(n.c_str());
            names.push_back(nullptr);
            check(sd_bus_message_append_strv(r, const_cast<char**>(names.data())), "append interfaces");
            const int s = sd_bus_send(sd_bus_message_get_bus(m), r, nullptr);
            sd_bus_message_unref(r);
            return s < 0 ? s : 1;
        }
        return 0;
    }
    const auto has = [&](const char* name) {
        for (const auto& n : node.interfaces)
            if (n == name) return true;
        return false;
    };
    if (interface == component && has(component)) {
        if (member == "GetExtents") return sd_bus_reply_method_return(m, "(iiii)", node.x, node.y, node.w, node.h);
        if (member == "GrabFocus") {
            log("GrabFocus " + path);
            return sd_bus_reply_method_return(m, "b", 1);
        }
    }
    if (interface == action && has(action)) {
        std::int32_t i = 0;
        if (sd_bus_message_read(m, "i", &i) < 0) return 0;
        if (member == "GetName") {
            const bool first = getname_seen_[path]++ == 0;
            return sd_bus_reply_method_return(m, "s", mode_ != Mode::NActions || first ? "click" : "poke");
        }
        if (member == "DoAction") {
            log("DoAction " + path + " " + std::to_string(i));
            return sd_bus_reply_method_return(m, "b", 1);
        }
    }
    if (interface == text_iface && has(text_iface) && member == "GetText") {
        std::int32_t start = 0, end = 0;
        if (sd_bus_message_read(m, "ii", &start, &end) < 0) return 0;
        return sd_bus_reply_method_return(m, "s", entry_text_.c_str());
    }
    if (interface == editable && has(editable)) {
        if (member == "SetTextContents") {
            const char* t = nullptr;
            if (sd_bus_message_read(m, "s", &t) < 0) return 0;
            log("SetTextContents " + std::string(t));
            entry_text_ = t;
            return sd_bus_reply_method_return(m, "b", 1);
        }
        if (member == "DeleteText") {
            std::int32_t start = 0, end = 0;
            if (sd_bus_message_read(m, "ii", &start, &end) < 0) return 0;
            log("DeleteText " + std::to_string(start) + " " + std::to_string(end));
            return sd_bus_reply_method_return(m, "b", 1);
        }
        if (member == "InsertText") {
            std::int32_t position = 0, length = 0;
            const char* t = nullptr;
            if (sd_bus_message_read(m, "isi", &position, &t, &length) < 0) return 0;
            log("InsertText " + std::to_string(position) + " " + std::string(t) + " " + std::to_string(length));
            return sd_bus_reply_method_return(m, "b", 1);
        }
    }
    return 0;
}

// The never-authenticating peer: takes every connection and every byte
// sent on it, and answers nothing.
void App::serve_socket() {
    std::vector<pollfd> fds;
    for (int l : listeners_) fds.push_back({l, POLLIN, 0});
    for (int p : peers_) fds.push_back({p, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (std::size_t k = 0; k < listeners_.size(); ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        const int c = ::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0 && mode_ == Mode::PeerDrop) {
            log("accepted a peer connection");
            if (peer_bus_ || peer_dropped_) {
                ::close(c);
                continue;
            }
            sd_id128_t id{};
            check(sd_id128_randomize(&id), "server id");
            check(sd_bus_new(&peer_bus_), "new peer bus");
            check(sd_bus_set_fd(peer_bus_, c, c), "peer fd");
            check(sd_bus_set_server(peer_bus_, 1, id), "peer server");
            check(sd_bus_set_anonymous(peer_bus_, 1), "peer anonymous");
            check(sd_bus_add_filter(peer_bus_, nullptr, &App::filter, this), "peer filter");
            check(sd_bus_start(peer_bus_), "peer start");
        } else if (c >= 0) {
            peers_.push_back(c);
            log("accepted a peer connection");
        }
    }
    for (std::size_t k = listeners_.size(); k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n == 0) {
            ::close(fds[k].fd);
            std::erase(peers_, fds[k].fd);
        }
    }
}

// The direct connection of peerdrop: served until it has answered its
// calls, then closed under the daemon.
void App::serve_peer_bus() {
    if (!peer_bus_) return;
    for (;;) {
        const int p = sd_bus_process(peer_bus_, nullptr);
        if (p <= 0 || peer_calls_ >= peer_calls_before_drop) break;
    }
    if (peer_calls_ >= peer_calls_before_drop) {
        sd_bus_flush(peer_bus_);
        log("dropped the peer connection");
        sd_bus_close_unref(peer_bus_);
        peer_bus_ = nullptr;
        peer_dropped_ = true;
    }
}

void App::listen_unix(const std::string& path) {
    const int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) die("socket path too long");
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 64) != 0)
        die("cannot listen on " + path);
    listeners_.push_back(l);
}

void App::listen_tcp() {
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 64) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        die("cannot listen on 127.0.0.1");
    tcp_port_ = std::to_string(ntohs(addr.sin_port));
    listeners_.push_back(l);
}

std::string read_address(sd_bus* session) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error,
                                     &reply, "");
    if (r < 0) die(std::string("GetAddress: ") + (error.message ? error.message : std::strerror(-r)));
    const char* address = nullptr;
    check(sd_bus_message_read(reply, "s", &address), "read address");
    std::string out = address;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

// A mapped window titled "Hostile Window" with this process's pid; 0
// without a display.
std::uint32_t make_window() {
    if (!std::getenv("DISPLAY")) return 0;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) die("cannot open the display");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                            nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    };
    const std::string title = "Hostile Window";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The connection stays open for the life of the process: the window
    // goes with it.
    return w;
}

void App::run() {
    const std::uint32_t window = make_window();

    if (mode_ == Mode::NoAuth || mode_ == Mode::Several || mode_ == Mode::PeerDrop) listen_unix(dir_ + "/peer.sock");
    if (mode_ == Mode::Several) listen_unix(dir_ + "/peer2.sock");
    if (mode_ == Mode::Tcp) listen_tcp();

    sd_bus* session = nullptr;
    check(sd_bus_open_user(&session), "session bus");
    const std::string address = read_address(session);
    sd_bus_flush_close_unref(session);

    check(sd_bus_new(&bus_), "new bus");
    check(sd_bus_set_address(bus_, address.c_str()), "bus address");
    check(sd_bus_set_bus_client(bus_, 1), "bus client");
    check(sd_bus_start(bus_), "accessibility bus");
    const char* unique = nullptr;
    check(sd_bus_get_unique_name(bus_, &unique), "unique name");
    unique_ = unique;
    check(sd_bus_add_filter(bus_, nullptr, &App::filter, this), "filter");

    // Registration, as a toolkit's bridge does it: the application's root
    // is embedded in the registry's.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, "org.a11y.atspi.Registry", root_path, "org.a11y.atspi.Socket", "Embed",
                                     &error, &reply, "(so)", unique_.c_str(), root_path);
    if (r < 0) die(std::string("Embed: ") + (error.message ? error.message : std::strerror(-r)));
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    log("embedded as " + unique_);

    {
        const std::string tmp = dir_ + "/ready.tmp";
        std::ofstream(tmp) << window << '\n';
        std::rename(tmp.c_str(), (dir_ + "/ready").c_str());
    }

    for (;;) {
        for (;;) {
            const int p = sd_bus_process(bus_, nullptr);
            if (p < 0) die(std::string("bus: ") + std::strerror(-p));
            if (p == 0) break;
            flush_counts();
        }
        flush_counts();
        if (!listeners_.empty()) serve_socket();
        serve_peer_bus();
        std::vector<pollfd> fds;
        fds.push_back({sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0});
        if (peer_bus_)
            fds.push_back({sd_bus_get_fd(peer_bus_), static_cast<short>(sd_bus_get_events(peer_bus_)), 0});
        for (int l : listeners_) fds.push_back({l, POLLIN, 0});
        for (int p : peers_) fds.push_back({p, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 50);
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string mode_text, dir, marker;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--mode") mode_text = argv[i + 1];
        else if (key == "--dir") dir = argv[i + 1];
        else if (key == "--marker") marker = argv[i + 1];
        else die("unknown option " + key);
    }
    static const std::map<std::string, Mode> modes = {
        {"plain", Mode::Plain},       {"cycle", Mode::Cycle},       {"million", Mode::Million},
        {"silent", Mode::Silent},     {"nactions", Mode::NActions}, {"unixexec", Mode::UnixExec},
        {"noauth", Mode::NoAuth},     {"tcp", Mode::Tcp},           {"several", Mode::Several},
        {"slow", Mode::Slow},         {"peerdrop", Mode::PeerDrop},
    };
    const auto mode = modes.find(mode_text);
    if (mode == modes.end() || dir.empty()) die("usage: vesk-hostile-a11y --mode MODE --dir DIR [--marker PATH]");
    if (mode->second == Mode::UnixExec && marker.empty()) die("unixexec needs --marker");
    App app(mode->second, dir, marker);
    app.run();
    return 0;
}
