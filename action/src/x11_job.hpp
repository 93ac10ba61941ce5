// The frame of every X11 operation of this component: a job with a
// connection of its own to the display.
#pragma once

#include <string>
#include <type_traits>

#include "core/src/job.hpp"
#include "core/src/x11.hpp"

namespace vesk_action {

// Runs `body` with a fresh connection to `display`; an exception escaping
// it becomes SpawnFailed. The connection is dropped when the body ends, on
// success and on error alike.
template <typename F>
auto with_connection(const std::string& display, F&& body)
    -> std::invoke_result_t<F, const vesk_core::x11::Connection&> {
    using R = std::invoke_result_t<F, const vesk_core::x11::Connection&>;
    return vesk_core::run_job([&]() -> R {
        auto conn = vesk_core::x11::open_connection(display);
        if (!conn) return conn.take_error();
        return body(*conn);
    });
}

}  // namespace vesk_action
