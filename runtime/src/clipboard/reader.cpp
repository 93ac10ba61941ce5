#include "runtime/src/clipboard/reader.hpp"

#include "runtime/src/clipboard/selection_x.hpp"
#include "core/src/utf8.hpp"

namespace vesk_runtime::clipboard {
namespace {

namespace x11 = vesk_core::x11;

// Enough 4-byte units to take any property in one GetProperty reply.
constexpr std::uint32_t kWholeProperty = 0x3fffffff;

class SelectionRead {
public:
    SelectionRead(const x11::Connection& conn, const Atoms& atoms, xcb_window_t window, const std::atomic<bool>* stop)
        : conn_(conn), atoms_(atoms), window_(window), stop_(stop) {}

    std::optional<std::string> run() {
        auto time = server_time();
        if (!time) return std::nullopt;
        xcb_convert_selection(conn_.get(), window_, atoms_.clipboard, atoms_.utf8_string, atoms_.data, *time);
        if (!conn_.flush()) return std::nullopt;
        if (!wait_for_notify(*time)) return std::nullopt;

        // Not deleted by the read: deleting an INCR property is what starts
        // the transfer.
        auto reply = get_property(false, kReadLimitBytes / 4 + 1);
        if (!reply) return std::nullopt;
        if ((*reply)->type == atoms_.incr) return read_incremental();
        xcb_delete_property(conn_.get(), window_, atoms_.data);
        if (!is_text_type((*reply)->type) || (*reply)->format != 8) return std::nullopt;
        std::string bytes = value_of(**reply);
        if (bytes.empty()) return std::nullopt;
        return bytes;
    }

private:
    bool is_text_type(xcb_atom_t type) const { return type == atoms_.utf8_string || type == XCB_ATOM_STRING; }

    static std::string value_of(const xcb_get_property_reply_t& reply) {
        const auto* data = static_cast<const char*>(xcb_get_property_value(&reply));
        return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
    }

    vesk_core::Result<x11::Ptr<xcb_get_property_reply_t>> get_property(bool remove, std::uint32_t units) const {
        return conn_.reply(xcb_get_property_reply,
                           xcb_get_property(conn_.get(), remove ? 1 : 0, window_, atoms_.data,
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, units));
    }

    // The server's current time, from the PropertyNotify of an empty append
    // to a property of the window. Events that came before it belong to
    // earlier reads and are dropped on the way.
    std::optional<xcb_timestamp_t> server_time() {
        xcb_change_property(conn_.get(), XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        if (!conn_.flush()) return std::nullopt;
        const auto deadline = SteadyClock::now() + kReplyTimeout;
        while (auto event = wait_for_event(conn_, deadline, stop_)) {
            if (event_code(*event) != XCB_PROPERTY_NOTIFY) continue;
            const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify.window == window_ && notify.atom == XCB_ATOM_WM_NAME) return notify.time;
        }
        return std::nullopt;
    }

    // Waits for the owner's answer to the request made at `time`; false when
    // it refused or did not answer in time. Some owners send a second
    // SelectionNotify once an incremental transfer is over: the request's
    // time, which owners echo, tells it apart.
    bool wait_for_notify(xcb_timestamp_t time) {
        const auto deadline = SteadyClock::now() + kReplyTimeout;
        while (auto event = wait_for_event(conn_, deadline, stop_)) {
            if (event_code(*event) != XCB_SELECTION_NOTIFY) continue;
            const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify.requestor != window_) continue;
            if (notify.time != time && notify.time != XCB_CURRENT_TIME) continue;  // not echoed by every owner
            return notify.property != XCB_ATOM_NONE;
        }
        return false;
    }

    // Waits until the owner has written the next piece of the transfer.
    bool wait_for_new_value(SteadyClock::time_point transfer_deadline) {
        const auto deadline = std::min(transfer_deadline, SteadyClock::now() + kReplyTimeout);
        while (auto event = wait_for_event(conn_, deadline, stop_)) {
            if (event_code(*event) != XCB_PROPERTY_NOTIFY) continue;
            const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify.window == window_ && notify.atom == atoms_.data &&
                notify.state == XCB_PROPERTY_NEW_VALUE)
                return true;
        }
        return false;
    }

    // The owner announced an incremental transfer: deleting the INCR property
    // asks for the first piece; each piece is read and deleted, which asks
    // for the next, until an empty piece ends the transfer. Bytes past the
    // read limit are taken from the owner but not kept.
    std::optional<std::string> read_incremental() {
        const auto transfer_deadline = SteadyClock::now() + kTransferTimeout;
        xcb_delete_property(conn_.get(), window_, atoms_.data);
        if (!conn_.flush()) return std::nullopt;
        std::string bytes;
        for (;;) {
            if (!wait_for_new_value(transfer_deadline)) return std::nullopt;
            auto piece = get_property(true, kWholeProperty);
            if (!piece) return std::nullopt;
            if ((*piece)->bytes_after != 0) return std::nullopt;  // not deleted: the owner would wait forever
            const auto length = static_cast<std::size_t>(xcb_get_property_value_length(piece->get()));
            if (length == 0) break;
            if (!is_text_type((*piece)->type) || (*piece)->format != 8) return std::nullopt;
            if (bytes.size() < kReadLimitBytes) {
                const auto* data = static_cast<const char*>(xcb_get_property_value(piece->get()));
                bytes.append(data, std::min(length, kReadLimitBytes - bytes.size()));
            }
        }
        if (bytes.empty()) return std::nullopt;
        return bytes;
    }

    const x11::Connection& conn_;
    const Atoms& atoms_;
    xcb_window_t window_;
    const std::atomic<bool>* stop_;
};

}  // namespace

DisplayClipboardReader::DisplayClipboardReader(std::string display) : display_(std::move(display)) {}

DisplayClipboardReader::~DisplayClipboardReader() {
    if (!conn_) return;
    xcb_destroy_window(conn_->get(), window_);
    (void)conn_->flush();
}

bool DisplayClipboardReader::connect() {
    if (conn_ && conn_->status()) return true;
    conn_.reset();
    auto conn = x11::open_connection(display_);
    if (!conn) return false;
    auto atoms = intern_atoms(*conn);
    if (!atoms) return false;
    auto window = create_hidden_window(*conn, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (!window) return false;
    conn_.emplace(std::move(*conn));
    atoms_ = *atoms;
    window_ = *window;
    return true;
}

std::optional<std::string> DisplayClipboardReader::read(const std::atomic<bool>* stop, xcb_window_t ignore_owner) {
    if (!connect()) return std::nullopt;
    // Whatever an owner left there after an earlier read gave up is stale.
    xcb_delete_property(conn_->get(), window_, atoms_.data);
    auto owner = selection_owner(*conn_, atoms_.clipboard);
    if (!owner || *owner == XCB_WINDOW_NONE || *owner == ignore_owner) return std::nullopt;
    auto bytes = SelectionRead(*conn_, atoms_, window_, stop).run();
    if (!bytes) return std::nullopt;
    return vesk_core::utf8::decode_lossy(*bytes);
}

}  // namespace vesk_runtime::clipboard
