// A streaming JSON reader over one text, with the daemon's refusal messages
// and their positions ("expected `,` or `}` at line 1 column 14").
//
// Most code only needs `read_json` (a whole text as one value) or
// `read_request` (messages.hpp). `JsonReader` is the building block for
// typed readers such as the request reader: its functions consume the text
// step by step and throw `JsonFault` at the first fault, which the typed
// reader turns into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/src/protocol/message_result.hpp"

namespace vesk_daemon::protocol {

// Reads a whole text as one JSON value; JSON white space may stand around
// it. Integers read as unsigned (non-negative) or signed (negative) 64-bit
// integers when they fit, every other number (and "-0") as a correctly
// rounded double; a key repeated in an object keeps its last value; objects
// and arrays nest at most 127 deep.
MessageResult<nlohmann::json> read_json(std::string_view text);

// A fault found while reading: its message and, once known, its position.
struct JsonFault {
    std::string message;
    bool placed = false;
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line L column C", or the bare message when unplaced.
    std::string text() const;
};

// The reader. Positions: line L is 1 plus the line feeds before the byte;
// column C is the byte's offset within its line counted from 1, 0 past a
// line's final line feed. Every reading function throws JsonFault.
class JsonReader {
public:
    // Nesting depth allowed for objects and arrays; the outermost is 1.
    static constexpr int kMaxDepth = 127;

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Skips JSON white space; the next byte, or none at the end.
    std::optional<unsigned char> peek_token();
    // Consumes the byte just peeked.
    void eat() { ++index_; }

    // Faults placed at the last consumed byte, or at the next byte.
    [[noreturn]] void fail(std::string message) const;
    [[noreturn]] void fail_peek(std::string message) const;
    // Places an unplaced fault at the last consumed byte.
    void place(JsonFault& fault) const;
    // At the value that follows (white space skipped): consumes it if it is
    // a scalar and throws "invalid type: <what was found>, expected
    // <expected>", placed after it ("integer `5`", "null", "boolean `true`",
    // "floating point `1.5`", "string \"x\"", "sequence", "map").
    [[noreturn]] void fail_invalid_type(std::string_view expected);

    // Any JSON value.
    nlohmann::json read_value();
    // A JSON null as none, any other value as itself.
    std::optional<nlohmann::json> read_optional_value();
    // A JSON string; any other value is an invalid type, "a string".
    std::string read_string_value();
    // Checks a value for well-formedness and discards it.
    void skip_value();

    // Containers. `open_nested` checks the depth and consumes the peeked
    // bracket; `close_nested` ends the depth.
    void open_nested();
    void close_nested() { --depth_; }
    // Before each element (or member key): false at the closing bracket
    // (not consumed); `first` tracks the separating commas.
    bool next_element(bool& first);
    bool next_member(bool& first);
    // The key of a member (after `next_member` returned true) and its colon.
    std::string read_key();
    void expect_colon();
    // Consume the closing bracket.
    void end_array();
    void end_object();
    // Only white space may follow; otherwise "trailing characters".
    void end();

private:
    struct Number;

    std::optional<unsigned char> peek() const;
    unsigned char peek_or_null() const;
    std::optional<unsigned char> next();
    JsonFault fault_at(std::size_t index, std::string message) const;

    void parse_ident(std::string_view rest);
    Number parse_number(bool positive, std::size_t start);
    void scan_exponent(bool zero_significand, bool& underflows_to_zero);
    void skip_number();
    void skip_exponent();
    bool next_entry(bool& first, unsigned char close, const char* eof_message, const char* comma_message);
    unsigned char scan_string_run();
    std::string read_string_body();
    void read_escape(std::string& out);
    void skip_string_body();
    void skip_escape();
    std::uint16_t read_hex_escape();
    void skip_array();
    void skip_object();

    std::string_view text_;
    std::size_t index_ = 0;
    int depth_ = 0;
};

}  // namespace vesk_daemon::protocol
