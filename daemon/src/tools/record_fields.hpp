// One field table per argument record: key, member, presence and
// description of every field in declaration order. The input schemas, the
// object readers and the positional readers are all driven by these tables.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "daemon/src/tools/args.hpp"

namespace vesk_daemon::tools {

// The JSON names of the ButtonArg variants, in declaration order.
inline constexpr std::array<std::string_view, 3> button_arg_names = {"left", "right", "middle"};

enum class Presence {
    // No default: a missing key or element fails the reading.
    Required,
    // Takes the member's initial value when missing; the schema states it.
    Defaulted,
    // Absent when missing or null; no "default" in the schema.
    Optional,
    // Read like Optional; the schema states "default": null.
    OptionalNullDefault,
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class R, class M, Presence P>
struct FieldDesc {
    using Record = R;
    using Member = M;
    static constexpr Presence presence = P;
    std::string_view key;
    M R::*member;
    // Empty when the field has no description.
    std::string_view description;
};

template <class R, class M>
constexpr FieldDesc<R, M, Presence::Required> required(std::string_view key, M R::*member) {
    static_assert(!is_optional_v<M>);
    return {key, member, {}};
}

template <class R, class M>
constexpr FieldDesc<R, M, Presence::Defaulted> defaulted(std::string_view key, M R::*member) {
    static_assert(!is_optional_v<M>);
    return {key, member, {}};
}

template <class R, class M>
constexpr FieldDesc<R, M, Presence::Optional> optional(std::string_view key, M R::*member,
                                                       std::string_view description = {}) {
    static_assert(is_optional_v<M>);
    return {key, member, description};
}

template <class R, class M>
constexpr FieldDesc<R, M, Presence::OptionalNullDefault> optional_null_default(std::string_view key, M R::*member,
                                                                               std::string_view description = {}) {
    static_assert(is_optional_v<M>);
    return {key, member, description};
}

template <class R, class M, Presence P>
constexpr FieldDesc<R, M, P> described(FieldDesc<R, M, P> field, std::string_view description) {
    field.description = description;
    return field;
}

// RecordDesc<R> holds `name` (the record's name), `description` (empty for
// all but StateExpectationArgs) and `fields` (a tuple of FieldDesc).
template <class R>
struct RecordDesc;

template <class R>
concept DescribedRecord = requires { RecordDesc<R>::fields; };

template <>
struct RecordDesc<DisplayCreateArgs> {
    using R = DisplayCreateArgs;
    static constexpr std::string_view name = "DisplayCreateArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        defaulted("persistent", &R::persistent),
        optional_null_default("preview", &R::preview),
        optional_null_default("name", &R::name),
    };
};

template <>
struct RecordDesc<DisplayIdArgs> {
    using R = DisplayIdArgs;
    static constexpr std::string_view name = "DisplayIdArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
    };
};

template <>
struct RecordDesc<DesktopOverviewArgs> {
    using R = DesktopOverviewArgs;
    static constexpr std::string_view name = "DesktopOverviewArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        optional("pid", &R::pid, "Only return windows of this process."),
        optional("on_screen_only", &R::on_screen_only, "Only return windows that are mapped on screen. Default false."),
    };
};

template <>
struct RecordDesc<ListUserWindowsArgs> {
    using R = ListUserWindowsArgs;
    static constexpr std::string_view name = "ListUserWindowsArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        optional("name", &R::name, "Case-insensitive substring filter on process name or window title."),
    };
};

template <>
struct RecordDesc<ListAppsArgs> {
    static constexpr std::string_view name = "ListAppsArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{};
};

template <>
struct RecordDesc<TypeArgs> {
    using R = TypeArgs;
    static constexpr std::string_view name = "TypeArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("text", &R::text),
        optional("pid", &R::pid,
                 "Target process. Enables the AT-SPI write fallback when the focused widget is not editable."),
    };
};

template <>
struct RecordDesc<KeyArgs> {
    using R = KeyArgs;
    static constexpr std::string_view name = "KeyArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("key", &R::key),
        defaulted("modifiers", &R::modifiers),
    };
};

template <>
struct RecordDesc<ScrollArgs> {
    using R = ScrollArgs;
    static constexpr std::string_view name = "ScrollArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        defaulted("dx", &R::dx),
        defaulted("dy", &R::dy),
    };
};

template <>
struct RecordDesc<DragArgs> {
    using R = DragArgs;
    static constexpr std::string_view name = "DragArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("x1", &R::x1),
        required("y1", &R::y1),
        required("x2", &R::x2),
        required("y2", &R::y2),
        optional_null_default("from_zoom", &R::from_zoom),
    };
};

template <>
struct RecordDesc<WindowIdArgs> {
    using R = WindowIdArgs;
    static constexpr std::string_view name = "WindowIdArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("window_id", &R::window_id),
    };
};

inline constexpr std::string_view save_to_description =
    "Save the PNG to this path and return the file path instead of base64 data. Use with vesk_ocr when the model "
    "cannot view images.";

template <>
struct RecordDesc<CaptureWindowArgs> {
    using R = CaptureWindowArgs;
    static constexpr std::string_view name = "CaptureWindowArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("window_id", &R::window_id),
        optional("save_to", &R::save_to, save_to_description),
    };
};

template <>
struct RecordDesc<SetWindowFrameArgs> {
    using R = SetWindowFrameArgs;
    static constexpr std::string_view name = "SetWindowFrameArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("window_id", &R::window_id),
        required("x", &R::x),
        required("y", &R::y),
        required("width", &R::width),
        required("height", &R::height),
    };
};

template <>
struct RecordDesc<SetValueArgs> {
    using R = SetValueArgs;
    static constexpr std::string_view name = "SetValueArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("pid", &R::pid),
        required("index", &R::index),
        required("value", &R::value),
    };
};

template <>
struct RecordDesc<ClickElementArgs> {
    using R = ClickElementArgs;
    static constexpr std::string_view name = "ClickElementArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("pid", &R::pid),
        required("index", &R::index),
        optional("button", &R::button),
    };
};

template <>
struct RecordDesc<WaitArgs> {
    using R = WaitArgs;
    static constexpr std::string_view name = "WaitArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("ms", &R::ms),
    };
};

template <>
struct RecordDesc<ClipboardSetArgs> {
    using R = ClipboardSetArgs;
    static constexpr std::string_view name = "ClipboardSetArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("text", &R::text),
    };
};

template <>
struct RecordDesc<InvokeMenuArgs> {
    using R = InvokeMenuArgs;
    static constexpr std::string_view name = "InvokeMenuArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("pid", &R::pid),
        described(required("path", &R::path),
                  "Menu path from the application menu bar, e.g. [\"File\", \"Open\"]. Segments are matched "
                  "case-sensitively after trimming whitespace."),
    };
};

template <>
struct RecordDesc<WindowExpectationArgs> {
    using R = WindowExpectationArgs;
    static constexpr std::string_view name = "WindowExpectationArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        optional_null_default("exists", &R::exists,
                              "The window must exist. Note: absence cannot be proven reliably; only true is accepted."),
        optional("title_contains", &R::title_contains, "The window title must contain this string."),
    };
};

template <>
struct RecordDesc<ElementExpectationArgs> {
    using R = ElementExpectationArgs;
    static constexpr std::string_view name = "ElementExpectationArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        optional("role", &R::role, "The element's AT-SPI role must equal this string (e.g. \"button\")."),
        optional("label_contains", &R::label_contains, "Some element's name must contain this string."),
    };
};

template <>
struct RecordDesc<StateExpectationArgs> {
    using R = StateExpectationArgs;
    static constexpr std::string_view name = "StateExpectationArgs";
    static constexpr std::string_view description =
        "One state assertion. At least one of window/element should be present.";
    static constexpr auto fields = std::tuple{
        optional("window", &R::window, "Window predicate for the pid's managed window."),
        optional("element", &R::element, "Element predicate against the AT-SPI tree."),
    };
};

template <>
struct RecordDesc<VerifyStateArgs> {
    using R = VerifyStateArgs;
    static constexpr std::string_view name = "VerifyStateArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("pid", &R::pid),
        described(required("expect", &R::expect), "One to eight predicates, combined with logical AND."),
    };
};

template <>
struct RecordDesc<HoverArgs> {
    using R = HoverArgs;
    static constexpr std::string_view name = "HoverArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("x", &R::x),
        required("y", &R::y),
        optional_null_default("duration_ms", &R::duration_ms, "How long to hold the mouse at (x, y). Default 1500 ms."),
    };
};

template <>
struct RecordDesc<ZoomArgs> {
    using R = ZoomArgs;
    static constexpr std::string_view name = "ZoomArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("window_id", &R::window_id),
        described(required("x1", &R::x1), "Region in window coordinates (screenshot pixels)."),
        required("y1", &R::y1),
        required("x2", &R::x2),
        required("y2", &R::y2),
        optional("save_to", &R::save_to, save_to_description),
    };
};

template <>
struct RecordDesc<OcrArgs> {
    using R = OcrArgs;
    static constexpr std::string_view name = "OcrArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        described(required("image_path", &R::image_path),
                  "Path of the image to read (e.g. saved by vesk_capture_window with `save_to`)."),
        optional("lang", &R::lang, "Language hint for the engine (tesseract: e.g. \"chi_sim+eng\")."),
    };
};

template <>
struct RecordDesc<AppLaunchArgs> {
    using R = AppLaunchArgs;
    static constexpr std::string_view name = "AppLaunchArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("command", &R::command),
        defaulted("args", &R::args),
    };
};

template <>
struct RecordDesc<AppTerminateArgs> {
    using R = AppTerminateArgs;
    static constexpr std::string_view name = "AppTerminateArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("pid", &R::pid),
    };
};

template <>
struct RecordDesc<GetWindowStateArgs> {
    using R = GetWindowStateArgs;
    static constexpr std::string_view name = "GetWindowStateArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("pid", &R::pid),
        required("window_id", &R::window_id),
        defaulted("include_tree", &R::include_tree),
        defaulted("include_screenshot", &R::include_screenshot),
    };
};

template <>
struct RecordDesc<ClickArgs> {
    using R = ClickArgs;
    static constexpr std::string_view name = "ClickArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("x", &R::x),
        required("y", &R::y),
        optional("button", &R::button),
        optional_null_default("count", &R::count),
        optional_null_default("from_zoom", &R::from_zoom,
                              "Interpret x/y as coordinates in the last vesk_zoom image instead of display "
                              "coordinates. Requires a vesk_zoom call on this display first."),
    };
};

template <>
struct RecordDesc<MoveArgs> {
    using R = MoveArgs;
    static constexpr std::string_view name = "MoveArgs";
    static constexpr std::string_view description = {};
    static constexpr auto fields = std::tuple{
        required("display_id", &R::display_id),
        required("x", &R::x),
        required("y", &R::y),
        optional_null_default("from_zoom", &R::from_zoom),
    };
};

// Calls f(field) for every field of R in declaration order.
template <DescribedRecord R, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, RecordDesc<R>::fields);
}

template <DescribedRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordDesc<R>::fields)>>;

// The required fields come first in every record, so that the positional
// form may leave out any trailing run of the others.
template <DescribedRecord R>
constexpr bool required_fields_first() {
    bool seen_other = false;
    bool ordered = true;
    for_each_field<R>([&](const auto& field) {
        if (field.presence == Presence::Required) {
            if (seen_other) ordered = false;
        } else {
            seen_other = true;
        }
    });
    return ordered;
}

}  // namespace vesk_daemon::tools
