// A thin RAII layer over libsystemd's sd-bus: owning handles for bus
// connections and messages, typed reads of the reply types the
// accessibility engine meets, and every failure as a VeskError value of kind
// SpawnFailed carrying the D-Bus text. A connection is used only on the
// thread that opened it; nothing is cached between calls.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"

namespace vesk_core::dbus {

// How long one method call may wait for its reply, and a peer connection
// for its set-up: a hung peer cannot hold a caller for longer. A call that
// runs out of it fails with VeskError::no_reply, as does one whose
// connection goes away before the answer.
inline constexpr std::chrono::microseconds call_timeout = std::chrono::seconds(5);

// The text of a failed library call: "<what>: <os text> (os error N)".
VeskError os_failure(std::string_view what, int negative_errno);
// The text of a D-Bus error: its message, or its name when the message is
// empty.
VeskError error_failure(const sd_bus_error& error);

// A (bus name, object path) pair as in a(so) and (so).
struct NameAndPath {
    std::string name;
    std::string path;
    bool operator==(const NameAndPath&) const = default;
};

// An (iiii) rectangle.
struct Rect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// Marks an argument to be appended inside a variant ("v").
template <typename T>
struct Variant {
    T value;
};

// An owning handle of one sd_bus_message. Reads advance through the body.
class Message {
public:
    Message() = default;
    explicit Message(sd_bus_message* m) : m_(m) {}  // takes the reference
    ~Message();
    Message(Message&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    sd_bus_message* get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }

    // Appends arguments: std::string_view/const char* (s), std::uint32_t (u),
    // std::int32_t (i), bool (b), double (d), Variant<T> (v of those). A
    // string holding U+0000 is refused (InvalidArgument): D-Bus would cut it
    // short.
    template <typename... Args>
    Status append(const Args&... args) {
        Status status;
        ((status = status ? append_one(args) : status), ...);
        return status;
    }

    // Typed reads of the next complete value.
    Result<std::string> read_string();       // s (or o, g)
    Result<std::uint32_t> read_u32();        // u
    Result<std::int32_t> read_i32();         // i
    Result<double> read_double();            // d
    Result<bool> read_bool();                // b
    Result<std::vector<std::string>> read_strings();         // as
    Result<std::vector<NameAndPath>> read_name_paths();      // a(so)
    // a(so) one pair at a time, without holding the list: `each` gets every
    // pair in order until it answers false; the message is not read further
    // after such an early stop.
    Status read_name_paths(const std::function<bool(std::string_view name, std::string_view path)>& each);
    Result<NameAndPath> read_name_path();                    // (so)
    Result<Rect> read_rect();                                // (iiii)
    Result<std::vector<std::uint32_t>> read_u32s();          // au
    // A variant holding the given type, read with `read`:
    // read_variant("s", &Message::read_string).
    template <typename T>
    Result<T> read_variant(const char* contents, Result<T> (Message::*read)()) {
        VESK_TRY(enter('v', contents));
        auto value = (this->*read)();
        if (!value) return value;
        VESK_TRY(exit());
        return value;
    }

private:
    Status append_one(std::string_view s);
    Status append_one(const char* s) { return append_one(std::string_view(s)); }
    Status append_one(const std::string& s) { return append_one(std::string_view(s)); }
    Status append_one(std::uint32_t v);
    Status append_one(std::int32_t v);
    Status append_one(bool v);
    Status append_one(double v);
    template <typename T>
    Status append_one(const Variant<T>& v) {
        VESK_TRY(open('v', signature_of(v.value)));
        VESK_TRY(append_one(v.value));
        return close();
    }
    static const char* signature_of(std::string_view) { return "s"; }
    static const char* signature_of(const std::string&) { return "s"; }
    static const char* signature_of(const char*) { return "s"; }
    static const char* signature_of(std::uint32_t) { return "u"; }
    static const char* signature_of(std::int32_t) { return "i"; }
    static const char* signature_of(bool) { return "b"; }
    static const char* signature_of(double) { return "d"; }
    Status open(char type, const char* contents);
    Status close();
    Status enter(char type, const char* contents);
    Status exit();
    Result<std::uint32_t> read_basic_u32(char type);

    sd_bus_message* m_ = nullptr;
};

// The outcome of an asynchronous call: the reply, or the error.
using Reply = Result<Message>;
using ReplyHandler = std::function<void(Reply&&)>;

// An owning handle of one connection. Message buses (the session bus, a bus
// at an address) take destinations; a peer connection talks to its one peer
// and ignores them.
class Bus {
public:
    ~Bus();
    Bus(Bus&& other) noexcept : b_(std::exchange(other.b_, nullptr)), peer_(other.peer_) {}
    Bus& operator=(Bus&& other) noexcept;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The session bus of DBUS_SESSION_BUS_ADDRESS (or the runtime
    // directory's "bus"), a fresh connection each time.
    static Result<Bus> session();
    // A message bus at the given D-Bus address.
    static Result<Bus> at_address(std::string_view address);
    // A direct connection to the server listening at the address, its
    // authentication complete within `setup_timeout` (else no_reply). With
    // `served_by`, the address must be a single Unix socket, and the
    // connection is given up before a byte is sent unless that process
    // listens on it.
    static Result<Bus> peer(std::string_view address, std::chrono::microseconds setup_timeout = call_timeout,
                            std::optional<pid_t> served_by = std::nullopt);

    sd_bus* get() const { return b_; }
    bool is_peer() const { return peer_; }
    // The process at the other end of the socket.
    std::optional<pid_t> peer_pid() const;

    // A method call message; on a peer connection the destination is left
    // out.
    Result<Message> method_call(std::string_view destination, std::string_view path, std::string_view interface,
                                std::string_view member) const;
    // Sends the call and waits, at most call_timeout, for its reply.
    Reply call(Message& message) const;
    template <typename... Args>
    Reply call_method(std::string_view destination, std::string_view path, std::string_view interface,
                      std::string_view member, const Args&... args) const {
        auto message = method_call(destination, path, interface, member);
        if (!message) return message.take_error();
        VESK_TRY(message->append(args...));
        return call(*message);
    }
    // org.freedesktop.DBus.Properties.Get: the reply, positioned at the
    // variant.
    Reply get_property(std::string_view destination, std::string_view path, std::string_view interface,
                       std::string_view property) const;
    // org.freedesktop.DBus.Properties.Set of a value put in a variant.
    template <typename T>
    Status set_property(std::string_view destination, std::string_view path, std::string_view interface,
                        std::string_view property, const T& value) const {
        auto reply = call_method(destination, path, "org.freedesktop.DBus.Properties", "Set", interface, property,
                                 Variant<T>{value});
        if (!reply) return reply.take_error();
        return ok();
    }

    // Sends the call and returns at once; `handler` runs from process() with
    // the reply or the error (a time-out after `timeout` included; none for
    // no time-out, when the caller keeps its own watch). The call belongs to
    // the connection: it is dropped with it.
    Status call_async(Message& message, ReplyHandler handler,
                      std::optional<std::chrono::microseconds> timeout = call_timeout) const;
    // Dispatches what has arrived, waiting for traffic while `done` is false
    // and something is outstanding; fails when the connection breaks.
    Status process_until(const std::function<bool()>& done) const;
    // Dispatches what has arrived without waiting; whether anything was
    // dispatched.
    Result<bool> process_once() const;
    // Descriptor, poll events and time-out (absolute, CLOCK_MONOTONIC in µs;
    // UINT64_MAX for none) for waiting on several connections at once.
    int fd() const { return sd_bus_get_fd(b_); }
    int events() const { return sd_bus_get_events(b_); }
    std::uint64_t timeout_usec() const;

private:
    Bus(sd_bus* b, bool peer) : b_(b), peer_(peer) {}
    static Result<Bus> started(std::string_view address, bool bus_client);
    static Result<Bus> started_on_socket(std::string_view address, pid_t served_by);

    sd_bus* b_ = nullptr;
    bool peer_ = false;
};

// CLOCK_MONOTONIC in microseconds, the clock of the library's time-outs.
std::uint64_t monotonic_usec();

// Whether the D-Bus address is one Unix socket: "unix:" with exactly one of
// path= or abstract= (and at most a guid=), no other transport, no list of
// addresses.
bool single_unix_address(std::string_view address);

// Whether the text is a valid D-Bus bus name (unique or well-known).
bool valid_bus_name(std::string_view name);

}  // namespace vesk_core::dbus
