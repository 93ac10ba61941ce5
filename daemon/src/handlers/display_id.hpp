// Ids of the displays that the daemon creates.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vesk_daemon::handlers {

// "d-" followed by a random version-4 UUID as 32 lower-case hex digits
// without hyphens.
std::string new_display_id();

// The id of the given 16 random bytes with the UUID version (4) and variant
// (RFC 4122) bits set.
std::string display_id_from_bytes(std::array<std::uint8_t, 16> bytes);

}  // namespace vesk_daemon::handlers
