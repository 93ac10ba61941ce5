// The daemon's JSON text: compact, keys in byte order at every depth,
// floats at their shortest round-trip text keeping a fractional part,
// invalid UTF-8 in strings written as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk_daemon::protocol {

// The compact text of a value.
std::string write_json(const nlohmann::json& value);
// Appends the text of a value to `out`.
void append_json(std::string& out, const nlohmann::json& value);
// The text of a float as written in JSON ("1.0", "0.1", "1e16", ...).
std::string format_float(double value);

}  // namespace vesk_daemon::protocol
