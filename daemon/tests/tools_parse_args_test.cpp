// Argument reading: one table of (record, arguments, expected record or
// exact reader message).
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/src/protocol/json_reader.hpp"
#include "daemon/src/tools/parse_args.hpp"
#include "daemon/src/tools/record_fields.hpp"

namespace {

using nlohmann::json;
using namespace vesk_daemon::tools;

using AnyArgs = std::variant<DisplayCreateArgs, DisplayIdArgs, DesktopOverviewArgs, ListUserWindowsArgs, TypeArgs,
                             KeyArgs, ScrollArgs, DragArgs, WindowIdArgs, CaptureWindowArgs, SetWindowFrameArgs,
                             SetValueArgs, ClickElementArgs, WaitArgs, ClipboardSetArgs, InvokeMenuArgs,
                             VerifyStateArgs, HoverArgs, ZoomArgs, OcrArgs, AppLaunchArgs, AppTerminateArgs,
                             GetWindowStateArgs, ClickArgs, MoveArgs>;

// A readable form of a record for failure output.
void describe(std::ostream& out, const std::string& v) { out << json(v).dump(); }
void describe(std::ostream& out, bool v) { out << (v ? "true" : "false"); }
template <class T>
    requires std::is_arithmetic_v<T>
void describe(std::ostream& out, T v) {
    out << json(v).dump();
}
void describe(std::ostream& out, ButtonArg v) { out << button_arg_names[static_cast<std::size_t>(v)]; }
template <DescribedRecord R>
void describe(std::ostream& out, const R& record);
template <class T>
void describe(std::ostream& out, const std::optional<T>& v) {
    if (v)
        describe(out, *v);
    else
        out << "absent";
}
template <class T>
void describe(std::ostream& out, const std::vector<T>& v) {
    out << '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out << ", ";
        describe(out, v[i]);
    }
    out << ']';
}
template <DescribedRecord R>
void describe(std::ostream& out, const R& record) {
    out << RecordDesc<R>::name << '{';
    for_each_field<R>([&](const auto& field) {
        out << field.key << '=';
        describe(out, record.*(field.member));
        out << ' ';
    });
    out << '}';
}

struct Case {
    std::string record;
    json arguments;
    std::function<vesk_core::Result<AnyArgs>(const json&)> read;
    // The record read, or the reader's message.
    std::variant<AnyArgs, std::string> expected;
};

template <class T>
std::function<vesk_core::Result<AnyArgs>(const json&)> reader() {
    return [](const json& value) -> vesk_core::Result<AnyArgs> {
        auto result = parse_args<T>(value);
        if (!result.ok()) return result.error();
        return AnyArgs(std::move(*result));
    };
}

// Arguments as the daemon's own reader gives them: "-0" and integers beyond
// 64 bits are floats, a repeated key keeps its last value.
json args(const char* text) {
    auto value = vesk_daemon::protocol::read_json(text);
    if (!value.ok()) throw std::invalid_argument(value.error() + " in " + text);
    return *value;
}

template <class T>
Case reads(json arguments, T expected) {
    return {std::string(RecordDesc<T>::name), std::move(arguments), reader<T>(), AnyArgs(std::move(expected))};
}
template <class T>
Case reads(const char* text, T expected) {
    return reads(args(text), std::move(expected));
}

template <class T>
Case fails(json arguments, std::string message) {
    return {std::string(RecordDesc<T>::name), std::move(arguments), reader<T>(), std::move(message)};
}
template <class T>
Case fails(const char* text, std::string message) {
    return fails<T>(args(text), std::move(message));
}

std::vector<Case> cases() {
    using B = ButtonArg;
    using SE = StateExpectationArgs;
    using WE = WindowExpectationArgs;
    using EE = ElementExpectationArgs;
    return {
        // Arguments that are neither object nor array.
        fails<ClickArgs>("null", "invalid type: null, expected struct ClickArgs"),
        fails<DisplayCreateArgs>("null", "invalid type: null, expected struct DisplayCreateArgs"),
        fails<ListUserWindowsArgs>("true", "invalid type: boolean `true`, expected struct ListUserWindowsArgs"),
        fails<WaitArgs>("5", "invalid type: integer `5`, expected struct WaitArgs"),
        fails<WaitArgs>("-5", "invalid type: integer `-5`, expected struct WaitArgs"),
        fails<WaitArgs>("1.5", "invalid type: floating point `1.5`, expected struct WaitArgs"),
        fails<ClickArgs>(json("{\"display_id\":\":1\"}"),
                         R"(invalid type: string "{\"display_id\":\":1\"}", expected struct ClickArgs)"),

        // Every field of every record lands in its own member.
        reads(R"({"persistent":true,"preview":false,"name":"n"})",
              DisplayCreateArgs{.persistent = true, .preview = false, .name = "n"}),
        reads(R"({"display_id":":1"})", DisplayIdArgs{.display_id = ":1"}),
        reads(R"({"display_id":":1","pid":7,"on_screen_only":true})",
              DesktopOverviewArgs{.display_id = ":1", .pid = 7, .on_screen_only = true}),
        reads(R"({"name":"fire"})", ListUserWindowsArgs{.name = "fire"}),
        reads(R"({"display_id":":1","text":"hi","pid":9})", TypeArgs{.display_id = ":1", .text = "hi", .pid = 9}),
        reads(R"({"display_id":":1","key":"a","modifiers":["ctrl","shift"]})",
              KeyArgs{.display_id = ":1", .key = "a", .modifiers = {"ctrl", "shift"}}),
        reads(R"({"display_id":":1","dx":-3,"dy":4})", ScrollArgs{.display_id = ":1", .dx = -3, .dy = 4}),
        reads(R"({"display_id":":1","x1":1,"y1":2.5,"x2":3,"y2":4,"from_zoom":true})",
              DragArgs{.display_id = ":1", .x1 = 1, .y1 = 2.5, .x2 = 3, .y2 = 4, .from_zoom = true}),
        reads(R"({"display_id":":1","window_id":3})", WindowIdArgs{.display_id = ":1", .window_id = 3}),
        reads(R"({"display_id":":1","window_id":3,"save_to":"/tmp/a.png"})",
              CaptureWindowArgs{.display_id = ":1", .window_id = 3, .save_to = "/tmp/a.png"}),
        reads(R"({"display_id":":1","window_id":1,"x":-2,"y":-3,"width":4,"height":5})",
              SetWindowFrameArgs{.display_id = ":1", .window_id = 1, .x = -2, .y = -3, .width = 4, .height = 5}),
        reads(R"({"display_id":":1","pid":2,"index":3,"value":"v"})",
              SetValueArgs{.display_id = ":1", .pid = 2, .index = 3, .value = "v"}),
        reads(R"({"display_id":":1","pid":2,"index":3,"button":"right"})",
              ClickElementArgs{.display_id = ":1", .pid = 2, .index = 3, .button = B::Right}),
        reads(R"({"ms":250})", WaitArgs{.ms = 250}),
        reads(R"({"display_id":":1","text":"t"})", ClipboardSetArgs{.display_id = ":1", .text = "t"}),
        reads(R"({"display_id":":1","pid":5,"path":["File","Open"]})",
              InvokeMenuArgs{.display_id = ":1", .pid = 5, .path = {"File", "Open"}}),
        reads(R"({"display_id":":1","x":1,"y":2,"duration_ms":300})",
              HoverArgs{.display_id = ":1", .x = 1, .y = 2, .duration_ms = 300}),
        reads(R"({"display_id":":1","window_id":6,"x1":1,"y1":2,"x2":3,"y2":4,"save_to":"z.png"})",
              ZoomArgs{.display_id = ":1", .window_id = 6, .x1 = 1, .y1 = 2, .x2 = 3, .y2 = 4, .save_to = "z.png"}),
        reads(R"({"image_path":"a.png","lang":"eng"})", OcrArgs{.image_path = "a.png", .lang = "eng"}),
        reads(R"({"display_id":":1","command":"xterm","args":["-e","true"]})",
              AppLaunchArgs{.display_id = ":1", .command = "xterm", .args = {"-e", "true"}}),
        reads(R"({"display_id":":1","pid":4294967296})", AppTerminateArgs{.display_id = ":1", .pid = 4294967296}),
        reads(R"({"display_id":":1","pid":2,"window_id":3,"include_tree":true,"include_screenshot":false})",
              GetWindowStateArgs{.display_id = ":1", .pid = 2, .window_id = 3, .include_tree = true}),
        reads(R"({"display_id":":1","x":1,"y":2,"button":"middle","count":2,"from_zoom":false})",
              ClickArgs{.display_id = ":1", .x = 1, .y = 2, .button = B::Middle, .count = 2, .from_zoom = false}),
        reads(R"({"display_id":":1","x":10,"y":-5,"from_zoom":true})",
              MoveArgs{.display_id = ":1", .x = 10, .y = -5, .from_zoom = true}),

        // Unsigned 32-bit fields.
        reads(R"({"display_id":":1","text":"t","pid":4294967295})",
              TypeArgs{.display_id = ":1", .text = "t", .pid = 4294967295u}),
        fails<TypeArgs>(R"({"display_id":":1","text":"t","pid":4294967296})",
                        "invalid value: integer `4294967296`, expected u32"),
        fails<TypeArgs>(R"({"display_id":":1","text":"t","pid":-1})", "invalid value: integer `-1`, expected u32"),
        fails<TypeArgs>(R"({"display_id":":1","text":"t","pid":18446744073709551615})",
                        "invalid value: integer `18446744073709551615`, expected u32"),
        fails<TypeArgs>(R"({"display_id":":1","text":"t","pid":5.0})",
                        "invalid type: floating point `5.0`, expected u32"),
        fails<TypeArgs>(R"({"display_id":":1","text":"t","pid":"5"})", R"(invalid type: string "5", expected u32)"),
        reads(R"({"display_id":":1","text":"t","pid":null})", TypeArgs{.display_id = ":1", .text = "t"}),
        fails<DesktopOverviewArgs>(R"({"display_id":":1","pid":4294967296})",
                                   "invalid value: integer `4294967296`, expected u32"),
        fails<InvokeMenuArgs>(R"({"display_id":":1","pid":4294967296,"path":[]})",
                              "invalid value: integer `4294967296`, expected u32"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":4294967296,"expect":[]})",
                               "invalid value: integer `4294967296`, expected u32"),

        // Unsigned 64-bit fields.
        reads(R"({"ms":18446744073709551615})", WaitArgs{.ms = 18446744073709551615u}),
        reads(R"({"ms":0})", WaitArgs{.ms = 0}),
        // A value built in code holds a non-negative integer as signed.
        reads(json{{"ms", 5}}, WaitArgs{.ms = 5}),
        reads(R"({"display_id":":1","pid":4294967296,"index":0,"value":""})",
              SetValueArgs{.display_id = ":1", .pid = 4294967296, .value = ""}),
        reads(R"({"display_id":":1","pid":4294967296,"index":1})",
              ClickElementArgs{.display_id = ":1", .pid = 4294967296, .index = 1}),
        reads(R"({"display_id":":1","pid":4294967296,"window_id":1})",
              GetWindowStateArgs{.display_id = ":1", .pid = 4294967296, .window_id = 1}),
        fails<AppTerminateArgs>(R"({"display_id":":1","pid":-1})", "invalid value: integer `-1`, expected u64"),
        fails<WaitArgs>(R"({"ms":-9223372036854775808})",
                        "invalid value: integer `-9223372036854775808`, expected u64"),
        fails<WindowIdArgs>(R"({"display_id":":1","window_id":3.0})",
                            "invalid type: floating point `3.0`, expected u64"),
        fails<WindowIdArgs>(R"({"display_id":":1","window_id":"5"})", R"(invalid type: string "5", expected u64)"),
        fails<WaitArgs>(R"({"ms":true})", "invalid type: boolean `true`, expected u64"),
        fails<WaitArgs>(R"({"ms":null})", "invalid type: null, expected u64"),
        fails<WaitArgs>(R"({"ms":[]})", "invalid type: sequence, expected u64"),
        fails<WaitArgs>(R"({"ms":{}})", "invalid type: map, expected u64"),
        // The texts of floats in messages.
        fails<WaitArgs>(R"({"ms":1e3})", "invalid type: floating point `1000.0`, expected u64"),
        fails<WaitArgs>(R"({"ms":-0})", "invalid type: floating point `-0.0`, expected u64"),
        fails<WaitArgs>(R"({"ms":18446744073709551616})",
                        "invalid type: floating point `1.8446744073709552e+19`, expected u64"),
        fails<WaitArgs>(R"({"ms":-9223372036854775809})",
                        "invalid type: floating point `-9.223372036854776e+18`, expected u64"),
        fails<WaitArgs>(R"({"ms":1e16})", "invalid type: floating point `1e+16`, expected u64"),
        fails<WaitArgs>(R"({"ms":1e15})", "invalid type: floating point `1000000000000000.0`, expected u64"),
        fails<WaitArgs>(R"({"ms":0.000001})", "invalid type: floating point `1e-6`, expected u64"),
        fails<WaitArgs>(R"({"ms":0.00001})", "invalid type: floating point `0.00001`, expected u64"),
        fails<WaitArgs>(R"({"ms":1e-7})", "invalid type: floating point `1e-7`, expected u64"),
        fails<WaitArgs>(R"({"ms":1.5e-7})", "invalid type: floating point `1.5e-7`, expected u64"),
        fails<WaitArgs>(R"({"ms":-2.5})", "invalid type: floating point `-2.5`, expected u64"),
        fails<WaitArgs>(R"({"ms":123456.789})", "invalid type: floating point `123456.789`, expected u64"),
        fails<WaitArgs>(R"({"ms":1.25e20})", "invalid type: floating point `1.25e+20`, expected u64"),

        // Signed 64-bit fields.
        reads(R"({"display_id":":1","dx":9223372036854775807,"dy":-9223372036854775808})",
              ScrollArgs{.display_id = ":1", .dx = INT64_MAX, .dy = INT64_MIN}),
        fails<ScrollArgs>(R"({"display_id":":1","dx":9223372036854775808})",
                          "invalid value: integer `9223372036854775808`, expected i64"),
        fails<ScrollArgs>(R"({"display_id":":1","dy":18446744073709551615})",
                          "invalid value: integer `18446744073709551615`, expected i64"),
        fails<ScrollArgs>(R"({"display_id":":1","dx":1.0})", "invalid type: floating point `1.0`, expected i64"),
        fails<ScrollArgs>(R"({"display_id":":1","dx":null})", "invalid type: null, expected i64"),
        reads(R"({"display_id":":1"})", ScrollArgs{.display_id = ":1"}),
        fails<SetWindowFrameArgs>(R"({"display_id":":1","window_id":1,"x":0,"y":0,"width":-4,"height":5})",
                                  "invalid value: integer `-4`, expected u64"),

        // 64-bit float fields take every number class.
        reads(R"({"display_id":":1","x":9007199254740993,"y":18446744073709551615})",
              MoveArgs{.display_id = ":1", .x = 9007199254740992.0, .y = 18446744073709551616.0}),
        reads(R"({"display_id":":1","x":-9223372036854775808,"y":1e3})",
              MoveArgs{.display_id = ":1", .x = -9223372036854775808.0, .y = 1000.0}),
        reads(R"({"display_id":":1","x":-0,"y":0.5})", MoveArgs{.display_id = ":1", .x = -0.0, .y = 0.5}),
        fails<MoveArgs>(R"({"display_id":":1","x":true,"y":1})", "invalid type: boolean `true`, expected f64"),
        fails<MoveArgs>(R"({"display_id":":1","x":1,"y":null})", "invalid type: null, expected f64"),
        fails<HoverArgs>(R"({"display_id":":1","x":"1","y":1})", R"(invalid type: string "1", expected f64)"),
        fails<HoverArgs>(R"({"display_id":":1","x":1,"y":1,"duration_ms":1.5})",
                         "invalid type: floating point `1.5`, expected u64"),

        // Text and boolean fields.
        fails<DisplayIdArgs>(R"({"display_id":7})", "invalid type: integer `7`, expected a string"),
        fails<DisplayIdArgs>(R"({"display_id":null})", "invalid type: null, expected a string"),
        fails<DisplayIdArgs>(R"({"display_id":[":1"]})", "invalid type: sequence, expected a string"),
        fails<OcrArgs>(R"({"image_path":"a","lang":false})", "invalid type: boolean `false`, expected a string"),
        fails<DisplayCreateArgs>(R"({"persistent":null})", "invalid type: null, expected a boolean"),
        fails<DisplayCreateArgs>(R"({"persistent":"true"})", R"(invalid type: string "true", expected a boolean)"),
        fails<DisplayCreateArgs>(R"({"preview":1})", "invalid type: integer `1`, expected a boolean"),

        // The texts of strings in messages.
        fails<WaitArgs>(json{{"ms", "a\"b\n"}}, R"(invalid type: string "a\"b\n", expected u64)"),
        fails<WaitArgs>(json{{"ms", std::string("\t\r\0\\", 4)}}, R"(invalid type: string "\t\r\0\\", expected u64)"),
        fails<WaitArgs>(json{{"ms", "it's"}}, R"(invalid type: string "it's", expected u64)"),
        fails<WaitArgs>(json{{"ms", "\x01\x7f\x1b"}}, R"(invalid type: string "\u{1}\u{7f}\u{1b}", expected u64)"),
        fails<WaitArgs>(json{{"ms", "e\u0301"}}, R"(invalid type: string "e\u{301}", expected u64)"),
        fails<WaitArgs>(json{{"ms", "\u00a0\u200b\u2028\ue000"}},
                        R"(invalid type: string "\u{a0}\u{200b}\u{2028}\u{e000}", expected u64)"),
        fails<WaitArgs>(json{{"ms", "h\u00e9 \u4e2d \U0001F600"}},
                        "invalid type: string \"h\u00e9 \u4e2d \U0001F600\", expected u64"),

        // Missing, null and defaulted fields.
        reads("{}", DisplayCreateArgs{}),
        reads(R"({"preview":null,"name":null})", DisplayCreateArgs{}),
        reads("{}", ListUserWindowsArgs{}),
        reads(R"({"display_id":":1","key":"a"})", KeyArgs{.display_id = ":1", .key = "a"}),
        reads(R"({"display_id":":1","key":"a","modifiers":[]})", KeyArgs{.display_id = ":1", .key = "a"}),
        fails<KeyArgs>(R"({"display_id":":1","key":"a","modifiers":null})",
                       "invalid type: null, expected a sequence"),
        fails<KeyArgs>(R"({"display_id":":1","key":"a","modifiers":"ctrl"})",
                       R"(invalid type: string "ctrl", expected a sequence)"),
        fails<KeyArgs>(R"({"display_id":":1","key":"a","modifiers":["ctrl",1]})",
                       "invalid type: integer `1`, expected a string"),
        reads(R"({"display_id":":1","command":"xterm"})", AppLaunchArgs{.display_id = ":1", .command = "xterm"}),
        fails<AppLaunchArgs>(R"({"display_id":":1","command":"xterm","args":null})",
                             "invalid type: null, expected a sequence"),
        fails<GetWindowStateArgs>(R"({"display_id":":1","pid":1,"window_id":1,"include_tree":null})",
                                  "invalid type: null, expected a boolean"),
        reads(R"({"display_id":":1","x":1,"y":2,"button":null,"count":null,"from_zoom":null})",
              ClickArgs{.display_id = ":1", .x = 1, .y = 2}),
        fails<DisplayIdArgs>("{}", "missing field `display_id`"),
        fails<DisplayIdArgs>(R"({"Display_ID":":1"})", "missing field `display_id`"),
        fails<DisplayIdArgs>(R"({"display_id ":":1"})", "missing field `display_id`"),
        fails<SetWindowFrameArgs>(R"({"display_id":":1","window_id":1,"y":2,"width":3})", "missing field `x`"),
        fails<ZoomArgs>(R"({"display_id":":1","window_id":1,"x1":0,"y1":0,"x2":1})", "missing field `y2`"),
        fails<OcrArgs>(R"({"lang":"eng"})", "missing field `image_path`"),

        // A wrong value is reported before a missing field; of several wrong
        // values the one whose key sorts first in byte order.
        fails<ClickArgs>(R"({"x":"a"})", R"(invalid type: string "a", expected f64)"),
        fails<ClickArgs>(R"({"y":1})", "missing field `display_id`"),
        fails<ClickArgs>(R"({"y":"b","x":"a","display_id":7})", "invalid type: integer `7`, expected a string"),
        fails<MoveArgs>(R"({"x":"a","y":"b","display_id":1})", "invalid type: integer `1`, expected a string"),
        fails<GetWindowStateArgs>(R"({"display_id":":1","include_tree":1,"include_screenshot":2})",
                                  "invalid type: integer `2`, expected a boolean"),
        fails<DesktopOverviewArgs>(R"({"pid":-1,"on_screen_only":"x","display_id":":1"})",
                                   R"(invalid type: string "x", expected a boolean)"),
        fails<DragArgs>(R"({"y1":true,"x2":"b"})", R"(invalid type: string "b", expected f64)"),

        // Keys that name no field are passed over, whatever they hold.
        reads(R"({"identity":{"deep":[{"x":null}],"n":-1},"display_id":":1","pid":1,"index":2,"value":"v"})",
              SetValueArgs{.display_id = ":1", .pid = 1, .index = 2, .value = "v"}),
        reads(R"({"Display_ID":5,"ms":3,"MS":"x","ms ":null})", WaitArgs{.ms = 3}),
        reads(R"({"display_id":":1","display_id":":2"})", DisplayIdArgs{.display_id = ":2"}),

        // The positional form.
        reads(R"([":1",10,20])", ClickArgs{.display_id = ":1", .x = 10, .y = 20}),
        reads(R"([":1",5,6,null,2])", ClickArgs{.display_id = ":1", .x = 5, .y = 6, .count = 2}),
        reads(R"([":1",5,6,"left",2,true])",
              ClickArgs{.display_id = ":1", .x = 5, .y = 6, .button = B::Left, .count = 2, .from_zoom = true}),
        fails<ClickArgs>(R"([":1",10])", "invalid length 2, expected struct ClickArgs with 6 elements"),
        fails<ClickArgs>(R"([":1",1,2,null,null,null,null])", "invalid length 7, expected fewer elements in array"),
        fails<ClickArgs>(R"([":1","x"])", R"(invalid type: string "x", expected f64)"),
        fails<ClickArgs>(R"([":1",1,2,"Left",1,true,9])",
                         "unknown variant `Left`, expected one of `left`, `right`, `middle`"),
        fails<WaitArgs>("[]", "invalid length 0, expected struct WaitArgs with 1 element"),
        fails<WaitArgs>("[1,2]", "invalid length 2, expected fewer elements in array"),
        fails<DisplayIdArgs>("[]", "invalid length 0, expected struct DisplayIdArgs with 1 element"),
        fails<DisplayIdArgs>("[null]", "invalid type: null, expected a string"),
        reads("[]", DisplayCreateArgs{}),
        reads("[true]", DisplayCreateArgs{.persistent = true}),
        fails<DisplayCreateArgs>(R"([true,null,"n",4])", "invalid length 4, expected fewer elements in array"),
        reads("[]", ListUserWindowsArgs{}),
        reads("[null]", ListUserWindowsArgs{}),
        reads(R"([":1",1,2])", GetWindowStateArgs{.display_id = ":1", .pid = 1, .window_id = 2}),
        fails<GetWindowStateArgs>(R"([":1",1,2,null])", "invalid type: null, expected a boolean"),
        fails<GetWindowStateArgs>(R"([":1",1])", "invalid length 2, expected struct GetWindowStateArgs with 5 elements"),
        reads(R"([":1","a",["ctrl","shift"]])", KeyArgs{.display_id = ":1", .key = "a", .modifiers = {"ctrl", "shift"}}),
        fails<KeyArgs>(R"([":1","a","ctrl"])", R"(invalid type: string "ctrl", expected a sequence)"),
        reads(R"([":1",1,-2,-3,4,5])",
              SetWindowFrameArgs{.display_id = ":1", .window_id = 1, .x = -2, .y = -3, .width = 4, .height = 5}),
        fails<SetWindowFrameArgs>(R"([":1",1,-2,-3,4])",
                                  "invalid length 5, expected struct SetWindowFrameArgs with 6 elements"),
        reads(R"([":1",9,1,2,3,4])", ZoomArgs{.display_id = ":1", .window_id = 9, .x1 = 1, .y1 = 2, .x2 = 3, .y2 = 4}),
        fails<ZoomArgs>(R"([":1",9,1,2,3])", "invalid length 5, expected struct ZoomArgs with 7 elements"),
        fails<DragArgs>(R"([":1",1,2,3])", "invalid length 4, expected struct DragArgs with 6 elements"),
        fails<MoveArgs>(R"([":1"])", "invalid length 1, expected struct MoveArgs with 4 elements"),
        fails<HoverArgs>(R"([":1",1,2,3,4])", "invalid length 5, expected fewer elements in array"),
        reads(R"(["img.png"])", OcrArgs{.image_path = "img.png"}),
        fails<ClipboardSetArgs>(R"([":1"])", "invalid length 1, expected struct ClipboardSetArgs with 2 elements"),

        // ButtonArg in all its forms.
        reads(R"({"display_id":":1","x":0,"y":0,"button":"left"})",
              ClickArgs{.display_id = ":1", .button = B::Left}),
        reads(R"({"display_id":":1","x":0,"y":0,"button":{"right":null}})",
              ClickArgs{.display_id = ":1", .button = B::Right}),
        reads(R"({"display_id":":1","x":0,"y":0,"button":null})", ClickArgs{.display_id = ":1"}),
        reads(R"([":1",1,2,"middle"])", ClickElementArgs{.display_id = ":1", .pid = 1, .index = 2, .button = B::Middle}),
        reads(R"([":1",1,2,{"left":null}])", ClickElementArgs{.display_id = ":1", .pid = 1, .index = 2, .button = B::Left}),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":"Left"})",
                         "unknown variant `Left`, expected one of `left`, `right`, `middle`"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":""})",
                         "unknown variant ``, expected one of `left`, `right`, `middle`"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":{"right":1}})",
                         "invalid type: integer `1`, expected unit"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":{"right":{}}})",
                         "invalid type: map, expected unit"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":{"Right":1}})",
                         "unknown variant `Right`, expected one of `left`, `right`, `middle`"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":{}})",
                         "invalid value: map, expected map with a single key"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":{"left":null,"right":null}})",
                         "invalid value: map, expected map with a single key"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":1})",
                         "invalid type: integer `1`, expected string or map"),
        fails<ClickArgs>(R"({"display_id":":1","x":0,"y":0,"button":["left"]})",
                         "invalid type: sequence, expected string or map"),
        fails<ClickElementArgs>(R"({"display_id":":1","pid":1,"index":1,"button":true})",
                                "invalid type: boolean `true`, expected string or map"),

        // State predicates, as objects and as arrays at every level.
        reads(R"({"display_id":":1","pid":7,"expect":[]})", VerifyStateArgs{.display_id = ":1", .pid = 7}),
        reads(R"({"display_id":":1","pid":7,"expect":[{}]})",
              VerifyStateArgs{.display_id = ":1", .pid = 7, .expect = {SE{}}}),
        reads(R"({"display_id":":1","pid":7,"expect":[[]]})",
              VerifyStateArgs{.display_id = ":1", .pid = 7, .expect = {SE{}}}),
        reads(R"({"display_id":":1","pid":7,"expect":[[null,["button","OK"]]]})",
              VerifyStateArgs{.display_id = ":1",
                              .pid = 7,
                              .expect = {SE{.element = EE{.role = "button", .label_contains = "OK"}}}}),
        reads(R"({"display_id":":1","pid":7,"expect":[
                  {"window":{"exists":false,"title_contains":"T"},"element":{"role":"r","identity":1}},
                  {"window":[true],"element":[null,"L"]},
                  {"window":{"exists":null},"element":null}]})",
              VerifyStateArgs{.display_id = ":1",
                              .pid = 7,
                              .expect = {SE{.window = WE{.exists = false, .title_contains = "T"},
                                            .element = EE{.role = "r"}},
                                         SE{.window = WE{.exists = true}, .element = EE{.label_contains = "L"}},
                                         SE{.window = WE{}}}}),
        reads(R"([":1",7,[{"window":{"exists":true}}]])",
              VerifyStateArgs{.display_id = ":1", .pid = 7, .expect = {SE{.window = WE{.exists = true}}}}),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":{}})",
                               "invalid type: map, expected a sequence"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[null]})",
                               "invalid type: null, expected struct StateExpectationArgs"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[{},3]})",
                               "invalid type: integer `3`, expected struct StateExpectationArgs"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[{"window":"x"}]})",
                               R"(invalid type: string "x", expected struct WindowExpectationArgs)"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[{"element":5}]})",
                               "invalid type: integer `5`, expected struct ElementExpectationArgs"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[{"window":{"exists":"yes"}}]})",
                               R"(invalid type: string "yes", expected a boolean)"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[{"window":[true,"T","extra"]}]})",
                               "invalid length 3, expected fewer elements in array"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7,"expect":[[null,null,null]]})",
                               "invalid length 3, expected fewer elements in array"),
        fails<VerifyStateArgs>(R"({"display_id":":1","pid":7})", "missing field `expect`"),
        fails<InvokeMenuArgs>(R"({"display_id":":1","pid":7,"path":"File"})",
                              R"(invalid type: string "File", expected a sequence)"),
    };
}

TEST(ParseArgs, ReadsRecordsOrFailsWithTheExactMessage) {
    for (const auto& row : cases()) {
        SCOPED_TRACE(row.record + " " + row.arguments.dump());
        auto result = row.read(row.arguments);
        if (const auto* message = std::get_if<std::string>(&row.expected)) {
            if (result.ok()) {
                std::ostringstream got;
                std::visit([&](const auto& record) { describe(got, record); }, *result);
                ADD_FAILURE() << "read " << got.str() << ", expected failure: " << *message;
                continue;
            }
            EXPECT_EQ(result.error().kind(), vesk_core::VeskError::Kind::InvalidArgument);
            EXPECT_EQ(result.error().detail(), "invalid arguments: " + *message);
        } else {
            if (!result.ok()) {
                ADD_FAILURE() << result.error().detail();
                continue;
            }
            const auto& expected = std::get<AnyArgs>(row.expected);
            if (!(*result == expected)) {
                std::ostringstream got, want;
                std::visit([&](const auto& record) { describe(got, record); }, *result);
                std::visit([&](const auto& record) { describe(want, record); }, expected);
                ADD_FAILURE() << "read " << got.str() << "\nexpected " << want.str();
            }
        }
    }
}

// -0 reaches the readers as the float negative zero; a float field keeps
// its sign, while 0 reads as positive zero.
TEST(ParseArgs, NegativeZeroKeepsItsSignInFloatFields) {
    auto result = parse_args<MoveArgs>(args(R"({"display_id":":1","x":-0,"y":0})"));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::signbit(result->x));
    EXPECT_FALSE(std::signbit(result->y));
}

// The error's display text as the server shows it.
TEST(ParseArgs, ErrorTextCarriesBothPrefixes) {
    auto result = parse_args<ClickArgs>(json());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "invalid argument: invalid arguments: invalid type: null, expected struct ClickArgs");
}

}  // namespace
