// PNG images as tool results: Base64 for the agent, or a file the caller names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/error.hpp"

namespace vesk_daemon::handlers {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string encode_png(std::span<const std::uint8_t> bytes);

// Writes the bytes to `path` (created or truncated; parents are not made);
// InvalidArgument "cannot write <path>: <os error>" on failure. Only a
// regular file is written: a FIFO or a device fails at once, never blocks
// (a FIFO without a reader with the system's ENXIO text, any other
// non-regular file with EINVAL's).
vesk_core::Result<std::size_t> save_png(std::string_view path, std::span<const std::uint8_t> png);

// {"data": <the PNG bytes>, "mimeType": "image/png"}. "data" holds the
// bytes as a binary value, which the JSON writer writes as their Base64
// string (see protocol::append_json).
nlohmann::json image_result(std::vector<std::uint8_t> png);

// Without a path the image result; with one, the file is written and
// {"bytes": N, "saved_to": path} is returned.
vesk_core::Result<nlohmann::json> image_or_saved(std::vector<std::uint8_t> png,
                                                 const std::optional<std::string>& save_to);

}  // namespace vesk_daemon::handlers
