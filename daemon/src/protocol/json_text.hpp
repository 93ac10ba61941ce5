// The daemon's JSON text: compact, keys in byte order at every depth,
// floats at their shortest round-trip text keeping a fractional part,
// invalid UTF-8 in strings written as U+FFFD, binary values (the bytes of
// an image) as a standard Base64 string. Writing never fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk_daemon::protocol {

// The compact text of a value: no spaces or line breaks; object keys in
// lexicographic byte order; integers in decimal; floats as `format_float`;
// strings as `append_json_string`; binary values as a string of their
// Base64 (standard alphabet, "=" padding, no line breaks). NaN and
// infinities are written as null.
std::string write_json(const nlohmann::json& value);
// Appends the text of a value to `out`.
void append_json(std::string& out, const nlohmann::json& value);
// Appends a string literal whose content is the text of `value`: the same
// as append_json_string(out, write_json(value)), in one pass and without
// the intermediate text.
void append_json_text(std::string& out, const nlohmann::json& value);
// Appends the standard Base64 of `bytes` ("=" padding, no line breaks).
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
// The text of a float as written in JSON: the shortest digits that read back
// to the same double, "1.0", "0.1", "1e16", "1.5e-7", "-0.0",
// "123456789012345.0", "0.0001"; "null" for NaN and infinities.
std::string format_float(double value);
// Appends a string literal: quotation mark and reverse solidus escaped with
// a reverse solidus, \b \t \n \f \r, other characters below U+0020 as \u00xx
// (lower-case hex), everything else as its UTF-8 bytes; each maximal
// ill-formed UTF-8 subpart becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vesk_daemon::protocol
