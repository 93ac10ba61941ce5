// The panel window on the user's desktop that holds the cells: an
// override-redirect window kept above the others, with a pager bar along
// its bottom when there is more than one page of cells. It runs on a thread
// of its own with its own connection to the user's desktop.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.hpp"
#include "preview/src/channel.hpp"
#include "preview/src/container_state.hpp"
#include "preview/src/worker.hpp"

namespace vesk_preview::container {

// The latest state posted to one container and not yet taken by it. Each
// container has its own, so a container on its way out never takes the
// state meant for its successor.
using ContainerMailbox = Mailbox<ContainerState>;

inline constexpr std::string_view container_title = "VESK Previews";

class PreviewContainer {
public:
    // Starts the container's thread and waits until its window is up; the
    // thread's failure comes back as DisplayUnavailable with its text.
    static vesk_core::Result<PreviewContainer> start(std::string_view title, std::string user_display,
                                                     const ContainerState& first, Sender<ContainerEvent> events);

    // Posts a new state, replacing one the thread has not taken yet.
    void set_state(const ContainerState& state);
    xcb_window_t window() const { return window_; }
    bool alive() const { return worker_.alive(); }
    // Raises the stop flag without waiting.
    void request_stop() { worker_.request_stop(); }
    // Stops the thread and waits for it (at most kJoinBound). True when the
    // container had ended on its own: its window was destroyed from outside
    // or the user's desktop went away.
    bool stop_and_join();

private:
    PreviewContainer(Worker worker, std::shared_ptr<ContainerMailbox> mailbox,
                     std::shared_ptr<std::atomic<bool>> lost, xcb_window_t window)
        : worker_(std::move(worker)), mailbox_(std::move(mailbox)), lost_(std::move(lost)), window_(window) {}
    Worker worker_;
    std::shared_ptr<ContainerMailbox> mailbox_;
    std::shared_ptr<std::atomic<bool>> lost_;
    xcb_window_t window_;
};

}  // namespace vesk_preview::container
