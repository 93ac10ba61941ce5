// The texts inside argument-reading messages: the word naming the kind of
// a JSON value found, and the number and string texts it carries.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk_daemon::tools {

// "null", "boolean `true`", "integer `-5`", "floating point `2.5`",
// "string \"a\"", "sequence" or "map".
std::string kind_word(const nlohmann::json& value);

// The shortest text that reads back as the same float: plain notation with
// a fractional part when the leading digit's decimal exponent lies from -5
// to 15 ("100.0", "0.00001", "-0.0"), scientific otherwise ("1e+16", "1.5e-7").
std::string float_text(double value);

// The string between double quotes, with quotes, backslashes, control
// characters, combining marks and unprintable characters escaped.
std::string quoted_string(std::string_view text);

// "invalid type: <kind word>, expected <expected>".
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace vesk_daemon::tools
