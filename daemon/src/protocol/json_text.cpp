#include "daemon/src/protocol/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "core/src/utf8.hpp"

namespace vesk_daemon::protocol {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

template <typename Int>
void append_integer(std::string& out, Int value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_binary(std::string& out, const nlohmann::json::binary_t& bytes) {
    // The daemon never builds binary values; they are written the way the
    // value type itself shows them, so writing still cannot fail.
    out += "{\"bytes\":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ',';
        append_integer(out, static_cast<unsigned>(bytes[i]));
    }
    out += "],\"subtype\":";
    if (bytes.has_subtype()) {
        append_integer(out, static_cast<std::uint64_t>(bytes.subtype()));
    } else {
        out += "null";
    }
    out += '}';
}

}  // namespace

std::string format_float(double value) {
    if (!std::isfinite(value)) return "null";

    // The shortest digits that read back to `value`, in scientific form:
    // "-d.ddde±XX".
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));

    std::string out;
    std::size_t pos = 0;
    if (text[pos] == '-') {
        out += '-';
        ++pos;
    }
    std::string digits;
    while (pos < text.size() && text[pos] != 'e') {
        if (text[pos] != '.') digits += text[pos];
        ++pos;
    }
    int exp10 = 0;  // value = d.ddd * 10^exp10
    {
        std::size_t e = pos + 1;
        if (e < text.size() && text[e] == '+') ++e;
        std::from_chars(text.data() + e, text.data() + text.size(), exp10);
    }
    if (digits == "0") {
        out += "0.0";
        return out;
    }

    // value = digits * 10^k; 10^(kk-1) <= |value| < 10^kk.
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;
    const int k = kk - length;

    if (k >= 0 && kk <= 16) {
        // 1234e7 -> 12340000000.0
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // 1234e-2 -> 12.34
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 1234e-6 -> 0.001234
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // 1e30, 1234e30 -> 1.234e33
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        append_integer(out, kk - 1);
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            const std::size_t n = vesk_core::utf8::sequence_length(text, pos, &bad);
            if (n == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                pos += bad;
            } else {
                out.append(text, pos, n);
                pos += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex_digits[c >> 4];
                    out += hex_digits[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++pos;
    }
    out += '"';
}

void append_json(std::string& out, const nlohmann::json& value) {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        case value_t::null:
        case value_t::discarded:
            out += "null";
            return;
        case value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        case value_t::number_float:
            out += format_float(value.get<double>());
            return;
        case value_t::string:
            append_json_string(out, value.get_ref<const std::string&>());
            return;
        case value_t::binary:
            append_binary(out, value.get_binary());
            return;
        case value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append_json(out, element);
            }
            out += ']';
            return;
        }
        case value_t::object: {
            // The object's map is ordered by std::string comparison, which is
            // byte order: iterating it gives the keys sorted.
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                append_json(out, member);
            }
            out += '}';
            return;
        }
    }
}

std::string write_json(const nlohmann::json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace vesk_daemon::protocol
