#include "core/src/dbus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstring>

#include <string>

#include "core/src/peer_credentials.hpp"
#include "core/src/spawn.hpp"

namespace vesk_core::dbus {
namespace {

// sd_bus_error freed on every path.
struct ErrorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorHolder() { sd_bus_error_free(&error); }
};

std::string owned(std::string_view s) { return std::string(s); }

// Whether a failed call's error means that no answer came: the time-out
// ran out, or the connection went away with the call.
bool unanswered(int r, const sd_bus_error* error) {
    if (error && sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) return true;
    return r == -ETIMEDOUT || r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ESHUTDOWN;
}

struct AsyncCall {
    ReplyHandler handler;
};

int on_async_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* call = static_cast<AsyncCall*>(userdata);
    ReplyHandler handler = std::move(call->handler);
    if (!handler) return 0;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply); error && sd_bus_error_is_set(error)) {
        VeskError failure = error_failure(*error);
        if (unanswered(0, error)) failure = VeskError::no_reply(failure.detail());
        handler(std::move(failure));
    } else {
        handler(Message(sd_bus_message_ref(reply)));
    }
    return 0;
}

void destroy_async_call(void* userdata) { delete static_cast<AsyncCall*>(userdata); }

}  // namespace

VeskError os_failure(std::string_view what, int negative_errno) {
    return VeskError::spawn_failed(owned(what) + ": " + os_error_text(-negative_errno));
}

VeskError error_failure(const sd_bus_error& error) {
    if (error.message && *error.message) return VeskError::spawn_failed(error.message);
    if (error.name && *error.name) return VeskError::spawn_failed(error.name);
    return VeskError::spawn_failed("D-Bus call failed");
}

// --- Message ---------------------------------------------------------------

Message::~Message() {
    if (m_) sd_bus_message_unref(m_);
}

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        if (m_) sd_bus_message_unref(m_);
        m_ = std::exchange(other.m_, nullptr);
    }
    return *this;
}

Status Message::append_one(std::string_view s) {
    // A D-Bus string ends at its first NUL: the peer would get a shorter
    // text than the caller wrote.
    if (s.find('\0') != std::string_view::npos)
        return VeskError::invalid_argument("a D-Bus string cannot hold U+0000");
    const std::string text(s);
    const int r = sd_bus_message_append_basic(m_, 's', text.c_str());
    if (r < 0) return os_failure("cannot append a string", r);
    return ok();
}

Status Message::append_one(std::uint32_t v) {
    const int r = sd_bus_message_append_basic(m_, 'u', &v);
    if (r < 0) return os_failure("cannot append a number", r);
    return ok();
}

Status Message::append_one(std::int32_t v) {
    const int r = sd_bus_message_append_basic(m_, 'i', &v);
    if (r < 0) return os_failure("cannot append a number", r);
    return ok();
}

Status Message::append_one(bool v) {
    const int b = v ? 1 : 0;
    const int r = sd_bus_message_append_basic(m_, 'b', &b);
    if (r < 0) return os_failure("cannot append a boolean", r);
    return ok();
}

Status Message::append_one(double v) {
    const int r = sd_bus_message_append_basic(m_, 'd', &v);
    if (r < 0) return os_failure("cannot append a number", r);
    return ok();
}

Status Message::open(char type, const char* contents) {
    const int r = sd_bus_message_open_container(m_, type, contents);
    if (r < 0) return os_failure("cannot open a container", r);
    return ok();
}

Status Message::close() {
    const int r = sd_bus_message_close_container(m_);
    if (r < 0) return os_failure("cannot close a container", r);
    return ok();
}

Status Message::enter(char type, const char* contents) {
    const int r = sd_bus_message_enter_container(m_, type, contents);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    return ok();
}

Status Message::exit() {
    const int r = sd_bus_message_exit_container(m_);
    if (r < 0) return os_failure("unexpected reply type", r);
    return ok();
}

Result<std::string> Message::read_string() {
    char type = 0;
    if (sd_bus_message_peek_type(m_, &type, nullptr) <= 0 || (type != 's' && type != 'o' && type != 'g'))
        return VeskError::spawn_failed("unexpected reply type: expected a string");
    const char* s = nullptr;
    const int r = sd_bus_message_read_basic(m_, type, &s);
    if (r < 0) return os_failure("unexpected reply type", r);
    return std::string(s ? s : "");
}

Result<std::uint32_t> Message::read_basic_u32(char type) {
    std::uint32_t v = 0;
    const int r = sd_bus_message_read_basic(m_, type, &v);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    return v;
}

Result<std::uint32_t> Message::read_u32() { return read_basic_u32('u'); }

Result<std::int32_t> Message::read_i32() {
    auto v = read_basic_u32('i');
    if (!v) return v.take_error();
    return static_cast<std::int32_t>(*v);
}

Result<double> Message::read_double() {
    double v = 0;
    const int r = sd_bus_message_read_basic(m_, 'd', &v);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    return v;
}

Result<bool> Message::read_bool() {
    int v = 0;
    const int r = sd_bus_message_read_basic(m_, 'b', &v);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    return v != 0;
}

Result<std::vector<std::string>> Message::read_strings() {
    VESK_TRY(enter('a', "s"));
    std::vector<std::string> out;
    const char* s = nullptr;
    int r;
    while ((r = sd_bus_message_read_basic(m_, 's', &s)) > 0) out.emplace_back(s);
    if (r < 0) return os_failure("unexpected reply type", r);
    VESK_TRY(exit());
    return out;
}

Result<std::vector<NameAndPath>> Message::read_name_paths() {
    VESK_TRY(enter('a', "(so)"));
    std::vector<NameAndPath> out;
    int r;
    const char* name = nullptr;
    const char* path = nullptr;
    while ((r = sd_bus_message_read(m_, "(so)", &name, &path)) > 0) out.push_back({name, path});
    if (r < 0) return os_failure("unexpected reply type", r);
    VESK_TRY(exit());
    return out;
}

Status Message::read_name_paths(const std::function<bool(std::string_view, std::string_view)>& each) {
    VESK_TRY(enter('a', "(so)"));
    int r;
    const char* name = nullptr;
    const char* path = nullptr;
    while ((r = sd_bus_message_read(m_, "(so)", &name, &path)) > 0)
        if (!each(name, path)) return ok();
    if (r < 0) return os_failure("unexpected reply type", r);
    return exit();
}

Result<NameAndPath> Message::read_name_path() {
    const char* name = nullptr;
    const char* path = nullptr;
    const int r = sd_bus_message_read(m_, "(so)", &name, &path);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    return NameAndPath{name, path};
}

Result<Rect> Message::read_rect() {
    Rect rect;
    const int r = sd_bus_message_read(m_, "(iiii)", &rect.x, &rect.y, &rect.w, &rect.h);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    return rect;
}

Result<std::vector<std::uint32_t>> Message::read_u32s() {
    const void* data = nullptr;
    size_t size = 0;
    const int r = sd_bus_message_read_array(m_, 'u', &data, &size);
    if (r < 0) return os_failure("unexpected reply type", r);
    if (r == 0) return VeskError::spawn_failed("unexpected reply type: missing value");
    const auto* words = static_cast<const std::uint32_t*>(data);
    return std::vector<std::uint32_t>(words, words + size / sizeof(std::uint32_t));
}

// --- Bus -------------------------------------------------------------------

namespace {
// Every call waits for its reply, so nothing queued needs flushing; a flush
// would wait without bound for a peer that stopped reading.
void close_bus(sd_bus* b) {
    if (b) sd_bus_close_unref(b);
}
}  // namespace

Bus::~Bus() { close_bus(b_); }

Bus& Bus::operator=(Bus&& other) noexcept {
    if (this != &other) {
        close_bus(b_);
        b_ = std::exchange(other.b_, nullptr);
        peer_ = other.peer_;
    }
    return *this;
}

Result<Bus> Bus::session() {
    sd_bus* b = nullptr;
    const int r = sd_bus_open_user(&b);
    if (r < 0) return os_failure("cannot connect to the session bus", r);
    return Bus(b, false);
}

Result<Bus> Bus::started(std::string_view address, bool bus_client) {
    sd_bus* b = nullptr;
    int r = sd_bus_new(&b);
    if (r < 0) return os_failure("cannot create a bus connection", r);
    Bus bus(b, !bus_client);
    const std::string addr(address);
    if ((r = sd_bus_set_address(b, addr.c_str())) < 0) return os_failure("bad bus address " + addr, r);
    if ((r = sd_bus_set_bus_client(b, bus_client ? 1 : 0)) < 0) return os_failure("cannot set up connection", r);
    if ((r = sd_bus_start(b)) < 0) return os_failure("cannot connect to " + addr, r);
    return bus;
}

Result<Bus> Bus::at_address(std::string_view address) { return started(address, true); }

namespace {

// The value of `key` in a single unix address, its escapes (%XX) undone.
std::optional<std::string> address_value(std::string_view address, std::string_view key) {
    address.remove_prefix(std::string_view("unix:").size());
    while (!address.empty()) {
        const std::size_t comma = address.find(',');
        const std::string_view pair = address.substr(0, comma);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == key) {
            std::string out;
            const std::string_view value = pair.substr(equals + 1);
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
                    out.push_back(static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16)));
                    i += 2;
                } else {
                    out.push_back(value[i]);
                }
            }
            return out;
        }
        if (comma == std::string_view::npos) break;
        address.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

}  // namespace

Result<Bus> Bus::started_on_socket(std::string_view address, pid_t served_by) {
    const std::string what = "cannot connect to " + std::string(address);
    if (!single_unix_address(address)) return VeskError::spawn_failed("not a single Unix socket address: " + std::string(address));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (auto path = address_value(address, "path")) {
        if (path->empty() || path->size() >= sizeof addr.sun_path || path->find('\0') != std::string::npos)
            return VeskError::spawn_failed(what + ": unusable path");
        std::memcpy(addr.sun_path, path->data(), path->size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
    } else {
        const auto name = address_value(address, "abstract").value_or("");
        if (name.size() + 1 > sizeof addr.sun_path) return VeskError::spawn_failed(what + ": unusable name");
        std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return os_failure(what, -errno);
    // Who listens is known once connected, before a byte is sent.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int err = errno;
        ::close(fd);
        return os_failure(what, -err);
    }
    const auto cred = peer_credentials(fd);
    if (!cred || cred->pid != served_by) {
        ::close(fd);
        return VeskError::spawn_failed(what + ": served by another process than " + std::to_string(served_by));
    }
    sd_bus* b = nullptr;
    int r = sd_bus_new(&b);
    if (r < 0) {
        ::close(fd);
        return os_failure("cannot create a bus connection", r);
    }
    Bus bus(b, true);
    if ((r = sd_bus_set_fd(b, fd, fd)) < 0) {
        ::close(fd);
        return os_failure(what, r);
    }
    if ((r = sd_bus_start(b)) < 0) return os_failure(what, r);
    return bus;
}

Result<Bus> Bus::peer(std::string_view address, std::chrono::microseconds setup_timeout,
                      std::optional<pid_t> served_by) {
    auto bus = served_by ? started_on_socket(address, *served_by) : started(address, false);
    if (!bus) return bus;
    // The library would wait for the peer's authentication far longer, and
    // only inside the first call: a peer that accepts and never speaks must
    // not hold anyone longer than the set-up time-out.
    const std::uint64_t deadline = monotonic_usec() + static_cast<std::uint64_t>(setup_timeout.count());
    for (;;) {
        int r = sd_bus_is_ready(bus->b_);
        if (r > 0) return bus;
        if (r < 0) return os_failure("cannot connect to " + std::string(address), r);
        r = sd_bus_process(bus->b_, nullptr);
        if (r < 0) return os_failure("cannot connect to " + std::string(address), r);
        if (r > 0) continue;
        const std::uint64_t now = monotonic_usec();
        if (now >= deadline)
            return VeskError::no_reply("the peer at " + std::string(address) + " did not complete its set-up in time");
        r = sd_bus_wait(bus->b_, deadline - now);
        if (r < 0 && r != -EINTR) return os_failure("cannot connect to " + std::string(address), r);
    }
}

std::optional<pid_t> Bus::peer_pid() const {
    const int fd = sd_bus_get_fd(b_);
    const auto cred = fd < 0 ? std::nullopt : peer_credentials(fd);
    if (!cred || cred->pid <= 0) return std::nullopt;
    return cred->pid;
}

std::uint64_t monotonic_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

Result<Message> Bus::method_call(std::string_view destination, std::string_view path, std::string_view interface,
                                 std::string_view member) const {
    const std::string dest(destination), p(path), i(interface), m(member);
    sd_bus_message* message = nullptr;
    const int r = sd_bus_message_new_method_call(b_, &message, peer_ || dest.empty() ? nullptr : dest.c_str(),
                                                 p.c_str(), i.c_str(), m.c_str());
    if (r < 0) return os_failure("cannot make a call of " + i + "." + m, r);
    return Message(message);
}

Reply Bus::call(Message& message) const {
    ErrorHolder error;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call(b_, message.get(), static_cast<std::uint64_t>(call_timeout.count()), &error.error, &reply);
    if (r < 0) {
        VeskError failure =
            sd_bus_error_is_set(&error.error) ? error_failure(error.error) : os_failure("D-Bus call failed", r);
        if (unanswered(r, &error.error)) return VeskError::no_reply(failure.detail());
        return failure;
    }
    return Message(reply);
}

Reply Bus::get_property(std::string_view destination, std::string_view path, std::string_view interface,
                        std::string_view property) const {
    return call_method(destination, path, "org.freedesktop.DBus.Properties", "Get", interface, property);
}

Status Bus::call_async(Message& message, ReplyHandler handler,
                       std::optional<std::chrono::microseconds> timeout) const {
    auto* call = new AsyncCall{std::move(handler)};
    sd_bus_slot* slot = nullptr;
    // A floating slot belongs to the connection and goes with the reply (or
    // with the connection). UINT64_MAX: no time-out of the library's own.
    const std::uint64_t usec = timeout ? static_cast<std::uint64_t>(timeout->count()) : UINT64_MAX;
    const int r = sd_bus_call_async(b_, &slot, message.get(), on_async_reply, call, usec);
    if (r < 0) {
        delete call;
        return os_failure("D-Bus call failed", r);
    }
    sd_bus_slot_set_destroy_callback(slot, destroy_async_call);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return ok();
}

Result<bool> Bus::process_once() const {
    const int r = sd_bus_process(b_, nullptr);
    if (r < 0) return os_failure("D-Bus connection failed", r);
    return r > 0;
}

Status Bus::process_until(const std::function<bool()>& done) const {
    while (!done()) {
        const int r = sd_bus_process(b_, nullptr);
        if (r < 0) return os_failure("D-Bus connection failed", r);
        if (r > 0) continue;
        if (done()) break;
        const int w = sd_bus_wait(b_, UINT64_MAX);
        if (w < 0 && w != -EINTR) return os_failure("D-Bus connection failed", w);
    }
    return ok();
}

std::uint64_t Bus::timeout_usec() const {
    std::uint64_t usec = UINT64_MAX;
    if (sd_bus_get_timeout(b_, &usec) < 0) return 0;
    return usec;
}

bool single_unix_address(std::string_view address) {
    constexpr std::string_view transport = "unix:";
    if (!address.starts_with(transport) || address.find(';') != std::string_view::npos) return false;
    address.remove_prefix(transport.size());
    int places = 0;
    while (true) {
        const std::size_t comma = address.find(',');
        const std::string_view pair = address.substr(0, comma);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == pair.size()) return false;
        const std::string_view key = pair.substr(0, equals);
        if (key == "path" || key == "abstract") ++places;
        else if (key != "guid") return false;
        if (comma == std::string_view::npos) break;
        address.remove_prefix(comma + 1);
    }
    return places == 1;
}

bool valid_bus_name(std::string_view name) {
    // D-Bus rules for bus names: at most 255 bytes; unique names
    // start with ':'; elements separated by '.', at least two, none empty;
    // [A-Za-z0-9_-] only; in well-known names no element starts with a digit.
    if (name.empty() || name.size() > 255) return false;
    const bool unique = name.front() == ':';
    if (unique) name.remove_prefix(1);
    int elements = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view element = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (element.empty()) return false;
        if (!unique && element.front() >= '0' && element.front() <= '9') return false;
        for (char c : element) {
            const bool good = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
            if (!good) return false;
        }
        ++elements;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return elements >= 2;
}

}  // namespace vesk_core::dbus
