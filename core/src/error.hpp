// The one error type of the system and the result type every fallible
// operation returns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vesk_core {

class VeskError {
public:
    enum class Kind : std::uint8_t {
        SpawnFailed,
        KillFailed,
        DisplayNotFound,
        DisplayUnavailable,
        InvalidArgument,
        NotSupported,
    };

    static VeskError spawn_failed(std::string detail) { return {Kind::SpawnFailed, std::move(detail)}; }
    static VeskError kill_failed(std::string detail) { return {Kind::KillFailed, std::move(detail)}; }
    static VeskError display_not_found(std::string detail) { return {Kind::DisplayNotFound, std::move(detail)}; }
    static VeskError display_unavailable(std::string detail) { return {Kind::DisplayUnavailable, std::move(detail)}; }
    static VeskError invalid_argument(std::string detail) { return {Kind::InvalidArgument, std::move(detail)}; }
    static VeskError not_supported() { return {Kind::NotSupported, {}}; }
    // A call to another program that got no answer in time: the program is
    // hung, or gone without answering. Shown as SpawnFailed with the detail;
    // is_no_reply() tells it from a call the program refused.
    static VeskError no_reply(std::string detail) {
        VeskError error{Kind::SpawnFailed, std::move(detail)};
        error.no_reply_ = true;
        return error;
    }

    Kind kind() const { return kind_; }
    // The detail text; empty for NotSupported.
    const std::string& detail() const { return detail_; }
    // The text form shown in JSON-RPC error messages and standard-error lines.
    std::string text() const;
    bool is_no_reply() const { return no_reply_; }

    bool operator==(const VeskError&) const = default;

private:
    VeskError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
    bool no_reply_ = false;
};

// A value or a VeskError. g++ 12 has no std::expected in C++20.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(VeskError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const VeskError& error() const { return std::get<1>(v_); }
    VeskError&& take_error() { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, VeskError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(VeskError error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const VeskError& error() const { return error_; }
    VeskError&& take_error() { return std::move(error_); }

private:
    VeskError error_ = VeskError::not_supported();
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace vesk_core

// Returns the error of a failed Result from the enclosing function.
#define VESK_TRY(expr)                                   \
    do {                                                 \
        auto vesk_try_result_ = (expr);                  \
        if (!vesk_try_result_.ok())                      \
            return vesk_try_result_.take_error();        \
    } while (0)
