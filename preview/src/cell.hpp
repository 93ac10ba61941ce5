// One live thumbnail: a child window of the container on the user's
// desktop showing the root window of a target display, on a thread of its
// own with its own two X connections.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.hpp"
#include "preview/src/channel.hpp"
#include "preview/src/layout.hpp"
#include "preview/src/worker.hpp"

namespace vesk_preview::cell {

// A cell window's place inside the container; the size is the picture's.
using CellRect = layout::CellSlot;

// What the panel tells a running cell: the latest rectangle not yet taken,
// and whether the cell is on the page shown.
struct CellMailbox {
    Mailbox<CellRect> rect;
    std::atomic<bool> visible{true};
};

enum class CellEventKind : std::uint8_t { Closed = 0, Failed = 1, Activated = 2 };

struct CellEvent {
    CellEventKind kind;
    std::string display_id;
    // The sending cell's serial: an event of a cell that has since been
    // replaced by a new cell of the same display is recognised by it.
    std::uint64_t serial = 0;
};

struct CellParams {
    xcb_window_t parent = 0;  // the container window
    std::string display_id;
    std::string target_display;
    std::string user_display;
    std::string label;
    CellRect rect;
    std::uint16_t title_height = 0;
    std::uint16_t close_width = 0;
};

class PreviewCell {
public:
    // Starts the cell's thread and waits until its window is up; the
    // thread's failure comes back as DisplayUnavailable with its text.
    static vesk_core::Result<PreviewCell> start(CellParams params, Sender<CellEvent> events);

    // Posts a new rectangle, replacing one the thread has not taken yet.
    void set_rect(const CellRect& rect);
    void set_visible(bool visible) { mailbox_->visible.store(visible); }
    bool visible() const { return mailbox_->visible.load(); }
    bool alive() const { return worker_.alive(); }
    std::uint64_t serial() const { return serial_; }
    // Raises the stop flag without waiting; dropping the handle also joins.
    void request_stop() { worker_.request_stop(); }
    // Stops the thread and waits for it until `deadline` (see Worker).
    bool finish_by(std::chrono::steady_clock::time_point deadline) { return worker_.finish_by(deadline); }

private:
    PreviewCell(Worker worker, std::shared_ptr<CellMailbox> mailbox, std::uint64_t serial)
        : worker_(std::move(worker)), mailbox_(std::move(mailbox)), serial_(serial) {}
    Worker worker_;
    std::shared_ptr<CellMailbox> mailbox_;
    std::uint64_t serial_;
};

}  // namespace vesk_preview::cell
