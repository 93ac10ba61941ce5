#include "daemon/src/protocol/json_reader.hpp"
#include "daemon/src/protocol/message_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "daemon/src/protocol/json_text.hpp"
#include "core/src/utf8.hpp"

namespace vesk_daemon::protocol {

namespace {

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The correctly rounded double of a well-formed JSON number text; an
// infinity when its magnitude is too large.
double decimal_to_double(std::string_view text) {
    std::size_t pos = 0;
    const bool negative = text[pos] == '-';
    if (negative) ++pos;

    std::string digits;
    std::int64_t exp10 = 0;
    while (pos < text.size() && is_digit(text[pos])) digits += text[pos++];
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) {
            digits += text[pos++];
            --exp10;
        }
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool exp_negative = false;
        if (text[pos] == '+' || text[pos] == '-') exp_negative = text[pos++] == '-';
        // Saturates far beyond any double's range; the digits fit an int64
        // offset for any text held in memory.
        constexpr std::int64_t cap = std::int64_t{1} << 40;
        std::int64_t exp = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            exp = std::min(cap, exp * 10 + (text[pos++] - '0'));
        }
        exp10 += exp_negative ? -exp : exp;
    }

    const double zero = negative ? -0.0 : 0.0;
    const auto lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return zero;
    const auto last = digits.find_last_not_of('0');
    exp10 += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits = digits.substr(lead, last - lead + 1);

    // 10^(magnitude-1) <= |value| < 10^magnitude
    const std::int64_t magnitude = static_cast<std::int64_t>(digits.size()) + exp10;
    const double inf = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (magnitude > 310) return inf;
    if (magnitude < -330) return zero;

    digits += 'e';
    digits += std::to_string(exp10);
    double value = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec == std::errc::result_out_of_range) return magnitude > 0 ? inf : zero;
    return negative ? -value : value;
}

}  // namespace

std::string JsonFault::text() const {
    if (!placed) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

MessageResult<nlohmann::json> read_json(std::string_view text) {
    JsonReader reader(text);
    try {
        nlohmann::json value = reader.read_value();
        reader.end();
        return value;
    } catch (const JsonFault& fault) {
        return MessageResult<nlohmann::json>::failure(fault.text());
    }
}

// ---- positions and faults

std::optional<unsigned char> JsonReader::peek() const {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
    return std::nullopt;
}

unsigned char JsonReader::peek_or_null() const { return peek().value_or(0); }

std::optional<unsigned char> JsonReader::next() {
    auto c = peek();
    if (c) ++index_;
    return c;
}

std::optional<unsigned char> JsonReader::peek_token() {
    while (index_ < text_.size() && is_whitespace(static_cast<unsigned char>(text_[index_]))) ++index_;
    return peek();
}

JsonFault JsonReader::fault_at(std::size_t index, std::string message) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_feed = before.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    JsonFault fault{std::move(message)};
    fault.placed = true;
    fault.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    fault.column = index - line_start;
    return fault;
}

void JsonReader::fail(std::string message) const { throw fault_at(index_, std::move(message)); }

void JsonReader::fail_peek(std::string message) const {
    throw fault_at(std::min(text_.size(), index_ + 1), std::move(message));
}

void JsonReader::place(JsonFault& fault) const {
    if (!fault.placed) fault = fault_at(index_, std::move(fault.message));
}

// ---- values

struct JsonReader::Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;

    nlohmann::json to_json() const {
        switch (kind) {
            case Kind::Unsigned: return u;
            case Kind::Signed: return i;
            case Kind::Float: break;
        }
        return d;
    }
    std::string describe() const {
        switch (kind) {
            case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
            case Kind::Signed: return "integer `" + std::to_string(i) + "`";
            case Kind::Float: break;
        }
        return "floating point `" + float_text(d) + "`";
    }
};

nlohmann::json JsonReader::read_value() {
    const auto p = peek_token();
    if (!p) fail_peek("EOF while parsing a value");
    switch (*p) {
        case 'n': eat(); parse_ident("ull"); return nullptr;
        case 't': eat(); parse_ident("rue"); return true;
        case 'f': eat(); parse_ident("alse"); return false;
        case '-': {
            const std::size_t start = index_;
            eat();
            return parse_number(false, start).to_json();
        }
        case '"': eat(); return read_string_body();
        case '[': {
            open_nested();
            nlohmann::json array = nlohmann::json::array();
            bool first = true;
            while (next_element(first)) array.push_back(read_value());
            close_nested();
            end_array();
            return array;
        }
        case '{': {
            open_nested();
            nlohmann::json object = nlohmann::json::object();
            bool first = true;
            while (next_member(first)) {
                std::string key = read_key();
                expect_colon();
                object[std::move(key)] = read_value();  // a repeated key keeps its last value
            }
            close_nested();
            end_object();
            return object;
        }
        default:
            if (is_digit(*p)) return parse_number(true, index_).to_json();
            fail_peek("expected value");
    }
}

std::optional<nlohmann::json> JsonReader::read_optional_value() {
    const auto p = peek_token();
    if (p && *p == 'n') {
        eat();
        parse_ident("ull");
        return std::nullopt;
    }
    return read_value();
}

std::string JsonReader::read_string_value() {
    const auto p = peek_token();
    if (!p) fail_peek("EOF while parsing a value");
    if (*p != '"') fail_invalid_type("a string");
    eat();
    return read_string_body();
}

void JsonReader::fail_invalid_type(std::string_view expected) {
    const unsigned char c = peek_token().value_or(0);
    std::string found;
    switch (c) {
        case 'n': eat(); parse_ident("ull"); found = "null"; break;
        case 't': eat(); parse_ident("rue"); found = "boolean `true`"; break;
        case 'f': eat(); parse_ident("alse"); found = "boolean `false`"; break;
        case '-': {
            const std::size_t start = index_;
            eat();
            found = parse_number(false, start).describe();
            break;
        }
        case '"': eat(); found = "string " + quoted_string(read_string_body()); break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (!is_digit(c)) fail_peek("expected value");
            found = parse_number(true, index_).describe();
    }
    JsonFault fault{"invalid type: " + found + ", expected " + std::string(expected)};
    place(fault);
    throw fault;
}

void JsonReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        const auto c = next();
        if (!c) fail("EOF while parsing a value");
        if (*c != static_cast<unsigned char>(expected)) fail("expected ident");
    }
}

// ---- numbers

JsonReader::Number JsonReader::parse_number(bool positive, std::size_t start) {
    const auto first = next();
    if (!first) fail("EOF while parsing a value");

    Number number;
    std::uint64_t significand = 0;
    bool beyond_u64 = false;
    if (*first == '0') {
        // Only one leading zero.
        if (is_digit(peek_or_null())) fail_peek("invalid number");
    } else if (is_digit(*first)) {
        significand = *first - '0';
        while (is_digit(peek_or_null())) {
            const unsigned digit = peek_or_null() - '0';
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                // Too large for an integer: read on as a float.
                while (is_digit(peek_or_null())) eat();
                beyond_u64 = true;
                break;
            }
            eat();
            significand = significand * 10 + digit;
        }
    } else {
        fail("invalid number");
    }

    const unsigned char c = peek_or_null();
    if (!beyond_u64 && c != '.' && c != 'e' && c != 'E') {
        if (positive) {
            number.kind = Number::Kind::Unsigned;
            number.u = significand;
            return number;
        }
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (significand != 0 && significand <= min_magnitude) {
            number.kind = Number::Kind::Signed;
            // -(2^63) is formed without overflowing int64.
            number.i = significand == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(significand);
            return number;
        }
        // "-0" and integers below the int64 range are floats.
    }

    number.kind = Number::Kind::Float;
    bool underflows_to_zero = false;
    if (c == '.') {
        eat();
        bool any_digit = false;
        bool nonzero = significand != 0;
        while (is_digit(peek_or_null())) {
            nonzero = nonzero || peek_or_null() != '0';
            eat();
            any_digit = true;
        }
        if (!any_digit) {
            if (peek()) fail_peek("invalid number");
            fail_peek("EOF while parsing a value");
        }
        const unsigned char e = peek_or_null();
        if (e == 'e' || e == 'E') scan_exponent(!nonzero, underflows_to_zero);
    } else if (c == 'e' || c == 'E') {
        scan_exponent(significand == 0, underflows_to_zero);
    }

    if (underflows_to_zero) {
        number.d = positive ? 0.0 : -0.0;
    } else {
        number.d = decimal_to_double(text_.substr(start, index_ - start));
        if (std::isinf(number.d)) fail("number out of range");
    }
    return number;
}

void JsonReader::scan_exponent(bool zero_significand, bool& underflows_to_zero) {
    eat();  // e or E
    bool positive_exp = true;
    const unsigned char sign = peek_or_null();
    if (sign == '+' || sign == '-') {
        positive_exp = sign == '+';
        eat();
    }
    const auto first = next();
    if (!first) fail("EOF while parsing a value");
    if (!is_digit(*first)) fail("invalid number");

    std::int32_t exp = *first - '0';
    while (is_digit(peek_or_null())) {
        const int digit = peek_or_null() - '0';
        eat();
        if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
            // An exponent beyond 32 bits: infinite unless the value is 0 or
            // the exponent negative, which give zero.
            if (!zero_significand && positive_exp) fail("number out of range");
            while (is_digit(peek_or_null())) eat();
            underflows_to_zero = true;
            return;
        }
        exp = exp * 10 + digit;
    }
}

void JsonReader::skip_number() {
    const auto first = next();  // a sign is already consumed
    const unsigned char c = first.value_or(0);
    if (c == '0') {
        if (is_digit(peek_or_null())) fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek_or_null())) eat();
    } else {
        fail("invalid number");
    }
    const unsigned char after = peek_or_null();
    if (after == '.') {
        eat();
        bool any_digit = false;
        while (is_digit(peek_or_null())) {
            eat();
            any_digit = true;
        }
        if (!any_digit) fail_peek("invalid number");
        const unsigned char e = peek_or_null();
        if (e == 'e' || e == 'E') skip_exponent();
    } else if (after == 'e' || after == 'E') {
        skip_exponent();
    }
}

void JsonReader::skip_exponent() {
    eat();  // e or E
    const unsigned char sign = peek_or_null();
    if (sign == '+' || sign == '-') eat();
    if (!is_digit(next().value_or(0))) fail("invalid number");
    while (is_digit(peek_or_null())) eat();
}

// ---- strings

unsigned char JsonReader::scan_string_run() {
    while (index_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) return c;
        ++index_;
    }
    fail("EOF while parsing a string");
}

std::string JsonReader::read_string_body() {
    std::string out;
    std::size_t start = index_;
    for (;;) {
        const unsigned char c = scan_string_run();
        out.append(text_.substr(start, index_ - start));
        ++index_;
        if (c == '"') return out;
        if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
        read_escape(out);
        start = index_;
    }
}

void JsonReader::read_escape(std::string& out) {
    const auto c = next();
    if (!c) fail("EOF while parsing a string");
    switch (*c) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': break;
        default: fail("invalid escape");
    }

    const std::uint16_t high = read_hex_escape();
    if (high >= 0xDC00 && high <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (high < 0xD800 || high > 0xDBFF) {
        vesk_core::utf8::append(out, high);
        return;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (const unsigned char expected : {'\\', 'u'}) {
        const auto n = next();
        if (!n) fail("EOF while parsing a string");
        if (*n != expected) fail("unexpected end of hex escape");
    }
    const std::uint16_t low = read_hex_escape();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    vesk_core::utf8::append(out, 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (low - 0xDC00u));
}

std::uint16_t JsonReader::read_hex_escape() {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        fail("EOF while parsing a string");
    }
    unsigned value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(static_cast<unsigned char>(text_[index_ + i]));
        valid = valid && digit >= 0;
        value = (value << 4) | static_cast<unsigned>(digit & 0xF);
    }
    index_ += 4;
    if (!valid) fail("invalid escape");
    return static_cast<std::uint16_t>(value);
}

void JsonReader::skip_string_body() {
    for (;;) {
        const unsigned char c = scan_string_run();
        if (c == '"') {
            ++index_;
            return;
        }
        if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
        ++index_;
        skip_escape();
    }
}

void JsonReader::skip_escape() {
    const auto c = next();
    if (!c) fail("EOF while parsing a string");
    switch (*c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return;
        case 'u': (void)read_hex_escape(); return;  // any code unit, surrogates included
        default: fail("invalid escape");
    }
}

// ---- skipping

void JsonReader::skip_value() {
    const auto p = peek_token();
    if (!p) fail_peek("EOF while parsing a value");
    switch (*p) {
        case 'n': eat(); parse_ident("ull"); return;
        case 't': eat(); parse_ident("rue"); return;
        case 'f': eat(); parse_ident("alse"); return;
        case '-': eat(); skip_number(); return;
        case '"': eat(); skip_string_body(); return;
        case '[': skip_array(); return;
        case '{': skip_object(); return;
        default:
            if (is_digit(*p)) return skip_number();
            fail_peek("expected value");
    }
}

void JsonReader::skip_array() {
    open_nested();
    bool after_element = false;
    for (;;) {
        const auto p = peek_token();
        if (!p) fail_peek("EOF while parsing a list");
        if (*p == ']') {
            eat();
            break;
        }
        if (after_element) {
            if (*p != ',') fail_peek("expected `,` or `]`");
            eat();
        }
        skip_value();
        after_element = true;
    }
    close_nested();
}

void JsonReader::skip_object() {
    open_nested();
    bool after_member = false;
    for (;;) {
        auto p = peek_token();
        if (!p) fail_peek("EOF while parsing an object");
        if (*p == '}') {
            eat();
            break;
        }
        if (after_member) {
            if (*p != ',') fail_peek("expected `,` or `}`");
            eat();
            p = peek_token();
        }
        if (!p) fail_peek("EOF while parsing a value");
        if (*p != '"') fail_peek("key must be a string");
        eat();
        skip_string_body();
        const auto colon = peek_token();
        if (!colon) fail_peek("EOF while parsing an object");
        if (*colon != ':') fail_peek("expected `:`");
        eat();
        skip_value();
        after_member = true;
    }
    close_nested();
}

// ---- containers

void JsonReader::open_nested() {
    if (depth_ >= kMaxDepth) fail_peek("recursion limit exceeded");
    ++depth_;
    eat();
}

bool JsonReader::next_entry(bool& first, unsigned char close, const char* eof_message, const char* comma_message) {
    auto p = peek_token();
    if (!p) fail_peek(eof_message);
    if (*p == close) return false;
    if (first) {
        first = false;
    } else if (*p == ',') {
        eat();
        p = peek_token();
    } else {
        fail_peek(comma_message);
    }
    if (!p) fail_peek("EOF while parsing a value");
    if (*p == close) fail_peek("trailing comma");
    return true;
}

bool JsonReader::next_element(bool& first) {
    return next_entry(first, ']', "EOF while parsing a list", "expected `,` or `]`");
}

bool JsonReader::next_member(bool& first) {
    if (!next_entry(first, '}', "EOF while parsing an object", "expected `,` or `}`")) return false;
    if (peek_or_null() != '"') fail_peek("key must be a string");
    return true;
}

std::string JsonReader::read_key() {
    eat();  // the opening quotation mark
    return read_string_body();
}

void JsonReader::expect_colon() {
    const auto p = peek_token();
    if (!p) fail_peek("EOF while parsing an object");
    if (*p != ':') fail_peek("expected `:`");
    eat();
}

void JsonReader::end_array() {
    const auto p = peek_token();
    if (!p) fail_peek("EOF while parsing a list");
    if (*p == ']') {
        eat();
        return;
    }
    if (*p == ',') {
        eat();
        const auto q = peek_token();
        if (q && *q == ']') fail_peek("trailing comma");
    }
    fail_peek("trailing characters");
}

void JsonReader::end_object() {
    const auto p = peek_token();
    if (!p) fail_peek("EOF while parsing an object");
    if (*p == '}') {
        eat();
        return;
    }
    if (*p == ',') fail_peek("trailing comma");
    fail_peek("expected `,` or `}`");
}

void JsonReader::end() {
    if (peek_token()) fail_peek("trailing characters");
}

}  // namespace vesk_daemon::protocol
