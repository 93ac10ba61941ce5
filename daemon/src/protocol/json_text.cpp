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

// Whether a byte is written as it is inside a string literal: printable
// ASCII other than quotation mark and reverse solidus.
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The writer of JSON text, plain or nested inside a string literal. Nested
// text is the plain text as the content of a string: its quotation marks
// and reverse solidi are escaped once more, and nothing else changes (the
// plain text holds no control characters and only well-formed UTF-8).
template <bool Nested>
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void value(const nlohmann::json& value) {
        using value_t = nlohmann::json::value_t;
        switch (value.type()) {
            case value_t::null:
            case value_t::discarded:
                out_ += "null";
                return;
            case value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return;
            case value_t::number_integer:
                append_integer(out_, value.get<std::int64_t>());
                return;
            case value_t::number_unsigned:
                append_integer(out_, value.get<std::uint64_t>());
                return;
            case value_t::number_float:
                out_ += format_float(value.get<double>());
                return;
            case value_t::string:
                string(value.get_ref<const std::string&>());
                return;
            case value_t::binary:
                // Base64 needs no escaping at any depth: it goes straight
                // into the text.
                special('"');
                append_base64(out_, value.get_binary());
                special('"');
                return;
            case value_t::array: {
                out_ += '[';
                bool first = true;
                for (const auto& element : value) {
                    if (!first) out_ += ',';
                    first = false;
                    this->value(element);
                }
                out_ += ']';
                return;
            }
            case value_t::object: {
                // The object's map is ordered by std::string comparison, which
                // is byte order: iterating it gives the keys sorted.
                out_ += '{';
                bool first = true;
                for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                    if (!first) out_ += ',';
                    first = false;
                    string(key);
                    out_ += ':';
                    this->value(member);
                }
                out_ += '}';
                return;
            }
        }
    }

    void string(std::string_view text) {
        special('"');
        std::size_t pos = 0;
        while (pos < text.size()) {
            // The run of bytes that are written as they are.
            std::size_t end = pos;
            while (end < text.size() && plain_byte(static_cast<unsigned char>(text[end]))) ++end;
            out_.append(text, pos, end - pos);
            pos = end;
            if (pos == text.size()) break;
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c >= 0x80) {
                std::size_t bad = 0;
                const std::size_t n = vesk_core::utf8::sequence_length(text, pos, &bad);
                if (n == 0) {
                    out_ += "\xEF\xBF\xBD";  // U+FFFD
                    pos += bad;
                } else {
                    out_.append(text, pos, n);
                    pos += n;
                }
                continue;
            }
            special('\\');
            switch (c) {
                case '"': special('"'); break;
                case '\\': special('\\'); break;
                case 0x08: out_ += 'b'; break;
                case 0x09: out_ += 't'; break;
                case 0x0A: out_ += 'n'; break;
                case 0x0C: out_ += 'f'; break;
                case 0x0D: out_ += 'r'; break;
                default:
                    out_ += "u00";
                    out_ += hex_digits[c >> 4];
                    out_ += hex_digits[c & 0xF];
            }
            ++pos;
        }
        special('"');
    }

private:
    // A quotation mark or reverse solidus of the plain text.
    void special(char c) {
        if constexpr (Nested) out_ += '\\';
        out_ += c;
    }

    std::string& out_;
};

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

void append_json_string(std::string& out, std::string_view text) { Writer<false>(out).string(text); }

void append_json(std::string& out, const nlohmann::json& value) { Writer<false>(out).value(value); }

void append_json_text(std::string& out, const nlohmann::json& value) {
    out += '"';
    Writer<true>(out).value(value);
    out += '"';
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t at = out.size();
    out.resize(at + (bytes.size() + 2) / 3 * 4);
    char* dst = out.data() + at;
    const std::uint8_t* src = bytes.data();
    const std::size_t whole = bytes.size() / 3;
    for (std::size_t i = 0; i < whole; ++i, src += 3, dst += 4) {
        const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
        dst[0] = alphabet[v >> 18];
        dst[1] = alphabet[(v >> 12) & 63];
        dst[2] = alphabet[(v >> 6) & 63];
        dst[3] = alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - whole * 3;
    if (rest != 0) {
        std::uint32_t v = std::uint32_t{src[0]} << 16;
        if (rest == 2) v |= std::uint32_t{src[1]} << 8;
        dst[0] = alphabet[v >> 18];
        dst[1] = alphabet[(v >> 12) & 63];
        dst[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

std::string write_json(const nlohmann::json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace vesk_daemon::protocol
