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

// "invalid type: <kind word>, expected <expected>".
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace vesk_daemon::tools
