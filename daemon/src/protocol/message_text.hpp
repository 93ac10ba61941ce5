// Texts that messages about a JSON value carry: the number text of a float
// and a string between quotes with its unprintable characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace vesk_daemon::protocol {

// The shortest text that reads back as the same float: plain notation with
// a fractional part when the leading digit's decimal exponent lies from -5
// to 15 ("100.0", "0.00001", "-0.0"), scientific otherwise ("1e+16", "1.5e-7").
std::string float_text(double value);

// The string between double quotes, with quotes, backslashes, control
// characters, combining marks and unprintable characters escaped
// ("a\"b\n\u{7f}"); a malformed UTF-8 sequence shows as U+FFFD.
std::string quoted_string(std::string_view text);

}  // namespace vesk_daemon::protocol
