// Argument readers: one object reader and one positional reader per record,
// both driven by the record's field table, and one value rule per field type.
#include "daemon/src/tools/parse_args.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/src/tools/reader_messages.hpp"
#include "daemon/src/tools/record_fields.hpp"

namespace vesk_daemon::tools {

namespace {

using nlohmann::json;

// A reader's failure message; none when the value was read.
using ReadError = std::optional<std::string>;

// The value rules, one per field type. Declared up front so that the
// templates below find every rule, whatever order they are defined in.
ReadError read_value(const json& value, std::string& out);
ReadError read_value(const json& value, bool& out);
ReadError read_value(const json& value, double& out);
ReadError read_value(const json& value, std::int64_t& out);
ReadError read_value(const json& value, std::uint32_t& out);
ReadError read_value(const json& value, std::uint64_t& out);
ReadError read_value(const json& value, ButtonArg& out);
template <class T>
ReadError read_value(const json& value, std::optional<T>& out);
template <class T>
ReadError read_value(const json& value, std::vector<T>& out);
template <DescribedRecord R>
ReadError read_value(const json& value, R& out);

std::string invalid_value(const json& found, std::string_view expected) {
    std::string out = "invalid value: " + kind_word(found) + ", expected ";
    out += expected;
    return out;
}

ReadError read_value(const json& value, std::string& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.get<std::string>();
    return {};
}

ReadError read_value(const json& value, bool& out) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

ReadError read_value(const json& value, double& out) {
    if (value.is_number_unsigned())
        out = static_cast<double>(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        out = static_cast<double>(value.get<std::int64_t>());
    else if (value.is_number_float())
        out = value.get<double>();
    else
        return invalid_type(value, "f64");
    return {};
}

// An integer in T's range; any other integer is an invalid value, any other
// kind (floats included) an invalid type.
template <class T>
ReadError read_integer(const json& value, T& out, std::string_view expected) {
    if (!value.is_number_integer()) return invalid_type(value, expected);
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (!std::in_range<T>(v)) return invalid_value(value, expected);
        out = static_cast<T>(v);
    } else {
        auto v = value.get<std::int64_t>();
        if (!std::in_range<T>(v)) return invalid_value(value, expected);
        out = static_cast<T>(v);
    }
    return {};
}

ReadError read_value(const json& value, std::int64_t& out) { return read_integer(value, out, "i64"); }
ReadError read_value(const json& value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
ReadError read_value(const json& value, std::uint64_t& out) { return read_integer(value, out, "u64"); }

ReadError button_named(std::string_view name, ButtonArg& out) {
    for (std::size_t i = 0; i < button_arg_names.size(); ++i) {
        if (name == button_arg_names[i]) {
            out = static_cast<ButtonArg>(i);
            return {};
        }
    }
    std::string message = "unknown variant `";
    message += name;
    message += "`, expected one of ";
    for (std::size_t i = 0; i < button_arg_names.size(); ++i) {
        if (i > 0) message += ", ";
        message += '`';
        message += button_arg_names[i];
        message += '`';
    }
    return message;
}

// A variant name as a string, or an object whose one key is the name and
// whose value is null.
ReadError read_value(const json& value, ButtonArg& out) {
    if (value.is_string()) return button_named(value.get_ref<const std::string&>(), out);
    if (value.is_object()) {
        if (value.size() != 1) return std::string("invalid value: map, expected map with a single key");
        auto member = value.begin();
        if (auto error = button_named(member.key(), out)) return error;
        if (!member.value().is_null()) return invalid_type(member.value(), "unit");
        return {};
    }
    return invalid_type(value, "string or map");
}

template <class T>
ReadError read_value(const json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto error = read_value(value, inner)) return error;
    out = std::move(inner);
    return {};
}

template <class T>
ReadError read_value(const json& value, std::vector<T>& out) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        if (auto error = read_value(element, item)) return error;
        out.push_back(std::move(item));
    }
    return {};
}

template <DescribedRecord R>
std::string record_name_text() {
    return "struct " + std::string(RecordDesc<R>::name);
}

// The object form. The members of a nlohmann::json object are visited in
// ascending byte order of their keys, which decides which of several bad
// values is reported; a missing required field is reported only after all
// members were read, the first in declaration order.
template <DescribedRecord R>
ReadError read_object(const json& object, R& out) {
    std::array<bool, field_count<R>> seen{};
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string& key = member.key();
        ReadError error;
        std::size_t index = 0;
        for_each_field<R>([&](const auto& field) {
            if (field.key == key) {
                seen[index] = true;
                error = read_value(member.value(), out.*(field.member));
            }
            ++index;
        });
        if (error) return error;
    }
    ReadError missing;
    std::size_t index = 0;
    for_each_field<R>([&](const auto& field) {
        if (!missing && field.presence == Presence::Required && !seen[index])
            missing = "missing field `" + std::string(field.key) + "`";
        ++index;
    });
    return missing;
}

// The positional form: element p fills the field at position p; a trailing
// run of non-required fields may be left out.
template <DescribedRecord R>
ReadError read_positional(const json& array, R& out) {
    static_assert(required_fields_first<R>());
    constexpr std::size_t count = field_count<R>;
    const std::size_t length = array.size();
    ReadError error;
    std::size_t position = 0;
    for_each_field<R>([&](const auto& field) {
        if (error) return;
        if (position < length) {
            error = read_value(array[position], out.*(field.member));
        } else if (field.presence == Presence::Required) {
            error = "invalid length " + std::to_string(length) + ", expected " + record_name_text<R>() + " with " +
                    std::to_string(count) + (count == 1 ? " element" : " elements");
        }
        ++position;
    });
    if (error) return error;
    if (length > count) return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
    return {};
}

// Fields the reader does not fill keep the record's initial values, which
// are the defaults (absent for the optional fields).
template <DescribedRecord R>
ReadError read_value(const json& value, R& out) {
    out = R{};
    if (value.is_object()) return read_object(value, out);
    if (value.is_array()) return read_positional(value, out);
    return invalid_type(value, record_name_text<R>());
}

}  // namespace

template <class T>
vesk_core::Result<T> parse_args(const nlohmann::json& arguments) {
    T record{};
    if (auto error = read_value(arguments, record))
        return vesk_core::VeskError::invalid_argument("invalid arguments: " + *error);
    return record;
}

template vesk_core::Result<DisplayCreateArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<DisplayIdArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<DesktopOverviewArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<ListUserWindowsArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<TypeArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<KeyArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<ScrollArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<DragArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<WindowIdArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<CaptureWindowArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<SetWindowFrameArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<SetValueArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<ClickElementArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<WaitArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<ClipboardSetArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<InvokeMenuArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<VerifyStateArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<HoverArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<ZoomArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<OcrArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<AppLaunchArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<AppTerminateArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<GetWindowStateArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<ClickArgs> parse_args(const nlohmann::json&);
template vesk_core::Result<MoveArgs> parse_args(const nlohmann::json&);

}  // namespace vesk_daemon::tools
