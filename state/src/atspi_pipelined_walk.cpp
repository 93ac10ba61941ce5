#include "state/src/atspi_pipelined_walk.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/src/cancel.hpp"
#include "core/src/utf8.hpp"

namespace vesk_state::atspi {
namespace {

using vesk_core::Result;
namespace dbus = vesk_core::dbus;

constexpr const char* properties = "org.freedesktop.DBus.Properties";
// Action names asked for at once per node.
constexpr std::int32_t action_window = 16;

using Handler = std::function<void(dbus::Reply&&)>;
using Builder = std::function<Result<dbus::Message>(const dbus::Bus&)>;

// One occurrence of a node in the tree: an object met twice (or on a cycle)
// is two occurrences, read and numbered each time, as the plain walk does.
struct Occurrence {
    AtspiObjectRef ref;
    std::size_t bus = 0;
    NodeReads reads;
    std::vector<std::size_t> children;
    std::vector<std::optional<std::string>> action_names;
    std::int32_t action_count = 0;
    std::int32_t next_action = 0;
    int pending = 0;  // calls not answered yet
};

struct Request {
    std::size_t occurrence;
    Builder build;
    Handler handler;
};

struct Waiting {
    std::size_t bus;
    std::size_t occurrence;
    Handler handler;
    std::string peer;  // who answers it: the connection and the destination
};

// The calls waiting on one peer, and the last moment it made progress: when
// it answered a call, or when it got a call with none waiting. A peer works
// through its calls in order, so a call queued behind others only counts as
// unanswered once the peer has answered nothing for the call time-out.
struct Progress {
    std::size_t waiting = 0;
    std::chrono::steady_clock::time_point since;
};

class Walker : public std::enable_shared_from_this<Walker> {
public:
    Walker(ConnectionPtr connection, const WalkLimits& limits)
        : connection_(std::move(connection)),
          max_records_(limits.max_records),
          max_bytes_(limits.max_bytes),
          call_timeout_(limits.call_timeout) {
        buses_.push_back(&connection_->bus);
        if (connection_->peer) buses_.push_back(&*connection_->peer);
        dead_.assign(buses_.size(), false);
    }

    // Records the root; false when even it is over the bound.
    bool start(const AtspiObjectRef& root) {
        if (max_records_ == 0) return false;
        add(root);
        return true;
    }

    bool overflowed() const { return overflow_; }
    // A peer left a call unanswered, or a connection broke.
    bool unanswered() const { return unanswered_; }
    // The text read passed the byte bound.
    bool too_large() const { return bytes_ > max_bytes_; }
    bool idle() const { return queue_.empty() && waiting_.empty(); }

    // Marks the walk unanswered when a peer with calls waiting has made no
    // progress for the call time-out.
    void check_progress() {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [peer, p] : progress_)
            if (p.waiting > 0 && now - p.since > call_timeout_) unanswered_ = true;
    }

    // Sends queued calls while there is room in flight.
    void pump() {
        while (!queue_.empty() && waiting_.size() < max_calls_in_flight) {
            Request request = std::move(queue_.front());
            queue_.pop_front();
            const std::size_t b = occurrences_[request.occurrence].bus;
            if (dead_[b]) {
                answer(request.occurrence, request.handler, vesk_core::VeskError::no_reply("connection lost"));
                continue;
            }
            auto message = request.build(*buses_[b]);
            if (!message) {
                answer(request.occurrence, request.handler, message.take_error());
                continue;
            }
            const std::uint64_t id = next_id_++;
            std::weak_ptr<Walker> self = weak_from_this();
            // The walk keeps its own watch on the peer's progress: a time-out
            // per call would fire for calls that merely wait their turn.
            auto sent = buses_[b]->call_async(
                *message,
                [self, id](dbus::Reply&& reply) {
                    if (auto walker = self.lock()) walker->arrived(id, std::move(reply));
                },
                std::nullopt);
            if (!sent) {
                answer(request.occurrence, request.handler, sent.take_error());
                continue;
            }
            std::string peer = std::to_string(b) + " " + occurrences_[request.occurrence].ref.bus_name;
            Progress& p = progress_[peer];
            if (p.waiting++ == 0) p.since = std::chrono::steady_clock::now();
            waiting_.emplace(id, Waiting{b, request.occurrence, std::move(request.handler), std::move(peer)});
        }
    }

    // Dispatches what has arrived on every connection, else waits for
    // traffic at most `wait_ms`.
    void process(int wait_ms) {
        bool progressed = false;
        for (std::size_t b = 0; b < buses_.size(); ++b) {
            while (!dead_[b]) {
                auto r = buses_[b]->process_once();
                if (!r) {
                    lose(b, r.take_error());
                    progressed = true;
                    break;
                }
                if (!*r) break;
                progressed = true;
            }
        }
        if (progressed || idle()) return;
        std::vector<pollfd> fds;
        std::uint64_t until = UINT64_MAX;
        for (std::size_t b = 0; b < buses_.size(); ++b) {
            if (dead_[b]) continue;
            fds.push_back({buses_[b]->fd(), static_cast<short>(buses_[b]->events()), 0});
            until = std::min(until, buses_[b]->timeout_usec());
        }
        int timeout = wait_ms;
        if (until != UINT64_MAX) {
            const std::uint64_t now = dbus::monotonic_usec();
            timeout = until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000,
                                                                                    static_cast<std::uint64_t>(wait_ms)));
        }
        if (!fds.empty()) ::poll(fds.data(), fds.size(), timeout);
    }

    // The records in pre-order; only once idle and within the bound.
    std::vector<Element> records() {
        std::vector<Element> out;
        out.reserve(occurrences_.size());
        struct Entry {
            std::size_t occurrence;
            std::optional<std::uint64_t> parent;
            std::uint64_t depth;
        };
        std::vector<Entry> stack{{0, std::nullopt, 0}};
        while (!stack.empty()) {
            const Entry entry = stack.back();
            stack.pop_back();
            Occurrence& o = occurrences_[entry.occurrence];
            for (auto& name : o.action_names)
                if (name && !vesk_core::utf8::trim_white_space(*name).empty()) o.reads.actions.push_back(std::move(*name));
            const std::uint64_t index = out.size();
            out.push_back(make_element(std::move(o.reads), index, entry.depth, entry.parent));
            for (auto it = o.children.rbegin(); it != o.children.rend(); ++it)
                stack.push_back({*it, index, entry.depth + 1});
        }
        return out;
    }

    // How many nodes, in pre-order from the root, have been read whole.
    std::size_t complete_prefix() const {
        std::size_t count = 0;
        std::vector<std::size_t> stack{0};
        while (!stack.empty()) {
            const Occurrence& o = occurrences_[stack.back()];
            stack.pop_back();
            if (o.pending > 0) break;
            ++count;
            for (auto it = o.children.rbegin(); it != o.children.rend(); ++it) stack.push_back(*it);
        }
        return count;
    }

private:
    std::size_t add(const AtspiObjectRef& ref) {
        const std::size_t i = occurrences_.size();
        Occurrence o;
        o.ref = ref;
        o.bus = connection_->peer && ref.bus_name == connection_->peer_name ? 1 : 0;
        occurrences_.push_back(std::move(o));
        read_first(i);
        return i;
    }

    // The calls that do not depend on another answer.
    void read_first(std::size_t i) {
        call(i, atspi_accessible_interface, "GetRole", [this, i](dbus::Reply&& r) {
            if (!r) return;
            if (auto role = r->read_u32()) occurrences_[i].reads.role = *role;
        });
        property(i, atspi_accessible_interface, "Name", [this, i](dbus::Reply&& r) {
            if (!r) return;
            if (auto s = r->read_variant("s", &dbus::Message::read_string)) {
                charge(s->size());
                occurrences_[i].reads.name = std::move(*s);
            }
        });
        property(i, atspi_accessible_interface, "Description", [this, i](dbus::Reply&& r) {
            if (!r) return;
            if (auto s = r->read_variant("s", &dbus::Message::read_string)) {
                charge(s->size());
                occurrences_[i].reads.description = std::move(*s);
            }
        });
        call(i, atspi_accessible_interface, "GetState", [this, i](dbus::Reply&& r) {
            if (!r) return;
            if (auto state = read_state(*r)) occurrences_[i].reads.state = *state;
        });
        call(i, atspi_accessible_interface, "GetInterfaces", [this, i](dbus::Reply&& r) {
            if (!r) return;
            auto list = r->read_strings();
            if (!list) return;
            for (const auto& name : *list) charge(name.size());
            occurrences_[i].reads.interfaces = std::move(*list);
            read_interfaces(i);
        });
        call(i, atspi_accessible_interface, "GetChildren", [this, i](dbus::Reply&& r) {
            if (!r) return;
            // Every node known will get a number: a tree larger than the bound
            // fails as soon as its nodes are known, and a list of any length
            // is read only as far as the bound.
            const std::size_t room = max_records_ - occurrences_.size();
            auto refs = read_children(*r, room + 1);
            if (!refs) return;
            if (refs->size() > room) {
                overflow_ = true;
                return;
            }
            for (const auto& ref : *refs) {
                const std::size_t child = add(ref);  // may move occurrences_
                occurrences_[i].children.push_back(child);
            }
        });
    }

    // The calls that the interface list asks for.
    void read_interfaces(std::size_t i) {
        const auto& list = *occurrences_[i].reads.interfaces;
        if (has_interface(list, atspi_component_interface)) {
            call(i, atspi_component_interface, "GetExtents", [this, i](dbus::Reply&& r) {
                if (!r) return;
                if (auto frame = read_extents(*r)) occurrences_[i].reads.frame = *frame;
            }, std::uint32_t{0});
        }
        if (has_interface(list, atspi_action_interface)) {
            property(i, atspi_action_interface, "NActions", [this, i](dbus::Reply&& r) {
                if (!r) return;
                auto n = r->read_variant("i", &dbus::Message::read_i32);
                if (!n || *n <= 0) return;
                occurrences_[i].action_count = *n;
                for (std::int32_t k = 0; k < action_window; ++k) next_action_name(i);
            });
        }
        if (has_interface(list, atspi_text_interface)) {
            property(i, atspi_text_interface, "CharacterCount", [this, i](dbus::Reply&& r) {
                std::optional<std::int32_t> count;
                if (r)
                    if (auto n = r->read_variant("i", &dbus::Message::read_i32)) count = *n;
                if (!count || *count < 1) return read_value(i);
                call(i, atspi_text_interface, "GetText", [this, i](dbus::Reply&& t) {
                    std::optional<std::string> text;
                    if (t)
                        if (auto s = t->read_string()) text = std::move(*s);
                    if (!text) return read_value(i);
                    charge(text->size());
                    occurrences_[i].reads.value = std::move(*text);
                }, std::int32_t{0}, std::min(*count, max_text_chars));
            });
        } else {
            read_value(i);
        }
    }

    void next_action_name(std::size_t i) {
        Occurrence& o = occurrences_[i];
        if (o.next_action >= o.action_count) return;
        const std::int32_t k = o.next_action++;
        o.action_names.emplace_back();
        charge(sizeof(std::optional<std::string>));
        call(i, atspi_action_interface, "GetName", [this, i, k](dbus::Reply&& r) {
            if (r)
                if (auto s = r->read_string()) {
                    charge(s->size());
                    occurrences_[i].action_names[static_cast<std::size_t>(k)] = std::move(*s);
                }
            next_action_name(i);
        }, k);
    }

    // CurrentValue, when the node has no text value and offers a Value.
    void read_value(std::size_t i) {
        if (!has_interface(*occurrences_[i].reads.interfaces, atspi_value_interface)) return;
        property(i, atspi_value_interface, "CurrentValue", [this, i](dbus::Reply&& r) {
            if (!r) return;
            if (auto v = r->read_variant("d", &dbus::Message::read_double))
                occurrences_[i].reads.value = number_text(*v);
        });
    }

    template <typename... Args>
    void call(std::size_t i, std::string_view interface, const char* member, Handler handler, const Args&... args) {
        const AtspiObjectRef& ref = occurrences_[i].ref;
        std::string name = ref.bus_name, path = ref.path;
        enqueue(i,
                [name, path, interface, member, args...](const dbus::Bus& bus) -> Result<dbus::Message> {
                    auto m = bus.method_call(name, path, interface, member);
                    if (!m) return m;
                    VESK_TRY(m->append(args...));
                    return m;
                },
                std::move(handler));
    }

    void property(std::size_t i, std::string_view interface, const char* property, Handler handler) {
        const AtspiObjectRef& ref = occurrences_[i].ref;
        std::string name = ref.bus_name, path = ref.path;
        enqueue(i,
                [name, path, interface, property](const dbus::Bus& bus) -> Result<dbus::Message> {
                    auto m = bus.method_call(name, path, properties, "Get");
                    if (!m) return m;
                    VESK_TRY(m->append(interface, property));
                    return m;
                },
                std::move(handler));
    }

    // Counts what the records will hold against the byte bound.
    void charge(std::size_t bytes) { bytes_ += bytes; }

    void enqueue(std::size_t i, Builder build, Handler handler) {
        ++occurrences_[i].pending;
        queue_.push_back({i, std::move(build), std::move(handler)});
    }

    void answer(std::size_t i, Handler& handler, dbus::Reply reply) {
        if (!reply && reply.error().is_no_reply()) unanswered_ = true;
        handler(std::move(reply));
        --occurrences_[i].pending;
    }

    void arrived(std::uint64_t id, dbus::Reply&& reply) {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        Waiting w = std::move(it->second);
        waiting_.erase(it);
        Progress& p = progress_[w.peer];
        --p.waiting;
        p.since = std::chrono::steady_clock::now();
        answer(w.occurrence, w.handler, std::move(reply));
    }

    // A connection that broke: every call still waiting on it has gone
    // unanswered.
    void lose(std::size_t b, const vesk_core::VeskError& cause) {
        const auto error = vesk_core::VeskError::no_reply(cause.detail());
        dead_[b] = true;
        std::vector<std::uint64_t> ids;
        for (const auto& [id, w] : waiting_)
            if (w.bus == b) ids.push_back(id);
        for (auto id : ids) arrived(id, error);
    }

    ConnectionPtr connection_;
    std::size_t max_records_;
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::chrono::steady_clock::duration call_timeout_;
    std::map<std::string, Progress> progress_;
    bool unanswered_ = false;
    std::vector<const dbus::Bus*> buses_;
    std::vector<bool> dead_;
    std::vector<Occurrence> occurrences_;
    std::deque<Request> queue_;
    std::map<std::uint64_t, Waiting> waiting_;
    std::uint64_t next_id_ = 1;
    bool overflow_ = false;
};

}  // namespace

Result<std::vector<Element>> pipelined_walk(const ConnectionPtr& connection, const AtspiObjectRef& root,
                                            const WalkLimits& limits) {
    const auto deadline = limits.now() + limits.max_duration;
    auto walker = std::make_shared<Walker>(connection, limits);
    if (!walker->start(root)) return bounds_error(limits.max_records);
    while (true) {
        if (walker->overflowed()) return bounds_error(limits.max_records);
        if (walker->unanswered() || walker->too_large() || limits.now() > deadline)
            return bounds_error(walker->complete_prefix());
        if (vesk_core::call_cancelled()) return vesk_core::call_cancelled_error();
        walker->pump();
        if (walker->idle()) break;
        walker->process(100);
        walker->check_progress();
    }
    if (walker->overflowed()) return bounds_error(limits.max_records);
    if (walker->unanswered() || walker->too_large()) return bounds_error(walker->complete_prefix());
    return walker->records();
}

}  // namespace vesk_state::atspi
