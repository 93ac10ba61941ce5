#include "daemon/src/tools/schema.hpp"

namespace vesk_daemon::tools {

void strip_format(nlohmann::json& value) {
    if (value.is_array()) {
        for (auto& element : value) strip_format(element);
    } else if (value.is_object()) {
        value.erase("format");
        for (auto& member : value.items()) strip_format(member.value());
    }
}

}  // namespace vesk_daemon::tools
