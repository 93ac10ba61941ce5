// A value, or the message text of the JSON reader or writer.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vesk_daemon::protocol {

template <typename T>
class [[nodiscard]] MessageResult {
public:
    MessageResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static MessageResult failure(std::string message) {
        return MessageResult(std::in_place_index<1>, std::move(message));
    }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The message; only when !ok().
    const std::string& error() const { return std::get<1>(v_); }

private:
    MessageResult(std::in_place_index_t<1> tag, std::string message) : v_(tag, std::move(message)) {}
    std::variant<T, std::string> v_;
};

}  // namespace vesk_daemon::protocol
