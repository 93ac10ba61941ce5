// Input schemas (JSON Schema, draft-07 vocabulary) of the argument records,
// produced from their field tables. Nested records are written in place:
// no "$ref", no "definitions", no "null" types.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/src/tools/record_fields.hpp"

namespace vesk_daemon::tools {

inline constexpr const char* draft07_schema_id = "http://json-schema.org/draft-07/schema#";

// Removes every member named "format", at every depth.
void strip_format(nlohmann::json& value);

namespace schema_detail {

using nlohmann::json;

inline json type_schema(std::type_identity<std::string>) { return {{"type", "string"}}; }
inline json type_schema(std::type_identity<bool>) { return {{"type", "boolean"}}; }
inline json type_schema(std::type_identity<double>) { return {{"type", "number"}}; }
inline json type_schema(std::type_identity<std::int64_t>) { return {{"type", "integer"}}; }
// The unsigned widths share one schema; neither states its upper bound.
inline json type_schema(std::type_identity<std::uint32_t>) { return {{"type", "integer"}, {"minimum", 0.0}}; }
inline json type_schema(std::type_identity<std::uint64_t>) { return {{"type", "integer"}, {"minimum", 0.0}}; }

inline json type_schema(std::type_identity<ButtonArg>) {
    json names = json::array();
    for (auto name : button_arg_names) names.push_back(std::string(name));
    return {{"type", "string"}, {"enum", std::move(names)}};
}

template <DescribedRecord R>
json type_schema(std::type_identity<R>);

// The "default" of the defaulted field types.
inline json default_value(bool value) { return value; }
inline json default_value(std::int64_t value) { return value; }
inline json default_value(const std::vector<std::string>& value) { return value; }

template <class T>
json type_schema(std::type_identity<std::optional<T>>) {
    return type_schema(std::type_identity<T>{});
}

template <class T>
json type_schema(std::type_identity<std::vector<T>>) {
    return {{"type", "array"}, {"items", type_schema(std::type_identity<T>{})}};
}

// The object schema of a record: "type", then "properties" when it has
// fields, "required" (sorted) when some are required, and the record's own
// "description" when it has one.
template <DescribedRecord R>
json type_schema(std::type_identity<R>) {
    json schema = {{"type", "object"}};
    json properties = json::object();
    std::vector<std::string> required_keys;
    for_each_field<R>([&](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        json field_schema = type_schema(std::type_identity<typename Field::Member>{});
        if (!field.description.empty()) field_schema["description"] = std::string(field.description);
        if constexpr (Field::presence == Presence::Required) {
            required_keys.emplace_back(field.key);
        } else if constexpr (Field::presence == Presence::Defaulted) {
            // The record's initial value is the reader's default too.
            field_schema["default"] = default_value(R{}.*(field.member));
        } else if constexpr (Field::presence == Presence::OptionalNullDefault) {
            field_schema["default"] = nullptr;
        }
        properties[std::string(field.key)] = std::move(field_schema);
    });
    if (!properties.empty()) schema["properties"] = std::move(properties);
    if (!required_keys.empty()) {
        std::sort(required_keys.begin(), required_keys.end());
        schema["required"] = required_keys;
    }
    if (!RecordDesc<R>::description.empty()) schema["description"] = std::string(RecordDesc<R>::description);
    return schema;
}

}  // namespace schema_detail

// The schema of a record with "$schema" and "title" at its top level and
// without any "format" word. Built anew on every call.
template <DescribedRecord R>
nlohmann::json root_schema() {
    nlohmann::json schema = schema_detail::type_schema(std::type_identity<R>{});
    schema["$schema"] = draft07_schema_id;
    schema["title"] = std::string(RecordDesc<R>::name);
    strip_format(schema);
    return schema;
}

}  // namespace vesk_daemon::tools
