#include "daemon/src/tools/reader_messages.hpp"

#include <cstdint>

#include "daemon/src/protocol/message_text.hpp"

namespace vesk_daemon::tools {

using protocol::float_text;
using protocol::quoted_string;

namespace {

std::string integer_word(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
}

}  // namespace

std::string kind_word(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return integer_word(value);
        case nlohmann::json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case nlohmann::json::value_t::string:
            return "string " + quoted_string(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
            return "byte array";
        case nlohmann::json::value_t::discarded:
            break;
    }
    return "unit value";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    std::string out = "invalid type: " + kind_word(found) + ", expected ";
    out += expected;
    return out;
}

}  // namespace vesk_daemon::tools
