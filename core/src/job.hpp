// Runs blocking work as a job: an exception escaping the work becomes
// SpawnFailed instead of taking the daemon down.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

#include "core/src/error.hpp"

namespace vesk_core {

template <typename F>
auto run_job(F&& work) -> std::invoke_result_t<F> {
    try {
        return work();
    } catch (const std::exception& e) {
        return VeskError::spawn_failed(std::string("task panicked: ") + e.what());
    } catch (...) {
        return VeskError::spawn_failed("task panicked");
    }
}

}  // namespace vesk_core
