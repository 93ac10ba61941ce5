// The tool catalogue as tools/list publishes it: the golden text of the
// whole "tools" array, the published examples, shared schemas, hints, and a
// draft-07 meta-schema check of every input schema.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/src/protocol/json_text.hpp"
#include "daemon/src/tools/catalogue.hpp"
#include "daemon/src/tools/schema.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nlohmann::json;
using vesk_daemon::protocol::write_json;
using vesk_daemon::tools::tool_def;
using vesk_daemon::tools::tool_definitions;

const std::string golden_path = std::string(VESK_SOURCE_DIR) + "/daemon/tests/golden/tools_list.json";

std::string tools_text() {
    json tools = json::array();
    for (auto& tool : tool_definitions()) tools.push_back(std::move(tool));
    return write_json(tools);
}

// The golden file holds the text plus one line feed. VESK_UPDATE_GOLDEN=1
// rewrites it from the current catalogue (review the diff before committing).
TEST(ToolCatalogue, MatchesTheGoldenTextByteForByte) {
    const std::string text = tools_text();
    if (std::getenv("VESK_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden_path, std::ios::binary) << text << '\n';
    }
    const std::string golden = vesk_testing::read_file(golden_path);
    ASSERT_FALSE(golden.empty()) << golden_path;
    EXPECT_EQ(text + "\n", golden);
    EXPECT_EQ(tools_text(), text) << "two lists in a row differ";
}

TEST(ToolCatalogue, PublishedExamplesAppearVerbatim) {
    const std::string text = tools_text();
    const char* examples[] = {
        // The entry of vesk_wait.
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":"Wait for a number of milliseconds","inputSchema":{"properties":{"ms":{"minimum":0.0,"type":"integer"}},"required":["ms"],"type":"object"},"name":"vesk_wait"})",
        // WindowIdArgs.
        R"({"properties":{"display_id":{"type":"string"},"window_id":{"minimum":0.0,"type":"integer"}},"required":["display_id","window_id"],"type":"object"})",
        // ClickArgs.
        R"({"properties":{"button":{"enum":["left","right","middle"],"type":"string"},"count":{"default":null,"minimum":0.0,"type":"integer"},"display_id":{"type":"string"},"from_zoom":{"default":null,"description":"Interpret x/y as coordinates in the last vesk_zoom image instead of display coordinates. Requires a vesk_zoom call on this display first.","type":"boolean"},"x":{"type":"number"},"y":{"type":"number"}},"required":["display_id","x","y"],"type":"object"})",
        // VerifyStateArgs.
        R"({"properties":{"display_id":{"type":"string"},"expect":{"description":"One to eight predicates, combined with logical AND.","items":{"description":"One state assertion. At least one of window/element should be present.","properties":{"element":{"description":"Element predicate against the AT-SPI tree.","properties":{"label_contains":{"description":"Some element's name must contain this string.","type":"string"},"role":{"description":"The element's AT-SPI role must equal this string (e.g. \"button\").","type":"string"}},"type":"object"},"window":{"description":"Window predicate for the pid's managed window.","properties":{"exists":{"default":null,"description":"The window must exist. Note: absence cannot be proven reliably; only true is accepted.","type":"boolean"},"title_contains":{"description":"The window title must contain this string.","type":"string"}},"type":"object"}},"type":"object"},"type":"array"},"pid":{"minimum":0.0,"type":"integer"}},"required":["display_id","expect","pid"],"type":"object"})",
    };
    for (const char* example : examples) EXPECT_NE(text.find(example), std::string::npos) << example;
}

bool contains_key_anywhere(const json& value, const std::set<std::string>& keys) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            if (keys.count(key) || contains_key_anywhere(member, keys)) return true;
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (contains_key_anywhere(element, keys)) return true;
    }
    return false;
}

TEST(ToolCatalogue, EntriesSchemasAndHintsHoldTheirRules) {
    const auto tools = tool_definitions();
    ASSERT_EQ(tools.size(), 34u);
    std::map<std::string, json> by_name;
    int read_only = 0, destructive = 0, idempotent = 0;
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.dump());
        EXPECT_EQ(tool.size(), 4u);
        const auto& hints = tool.at("annotations");
        EXPECT_EQ(hints.size(), 4u);
        EXPECT_EQ(hints.at("openWorldHint"), false);
        if (hints.at("readOnlyHint") == true) {
            ++read_only;
            EXPECT_EQ(hints.at("idempotentHint"), true);
            EXPECT_EQ(hints.at("destructiveHint"), false);
        }
        destructive += hints.at("destructiveHint") == true;
        idempotent += hints.at("idempotentHint") == true;
        EXPECT_FALSE(contains_key_anywhere(tool.at("inputSchema"),
                                           {"$schema", "title", "definitions", "$ref", "format", "nullable",
                                            "additionalProperties"}));
        by_name[tool.at("name").get<std::string>()] = tool;
    }
    EXPECT_EQ(by_name.size(), 34u);
    EXPECT_EQ(read_only, 12);
    EXPECT_EQ(destructive, 3);
    EXPECT_EQ(idempotent, 21);

    for (const char* name : {"vesk_display_attach", "vesk_display_detach", "vesk_input_get_cursor_position",
                             "vesk_clipboard_get", "vesk_display_info", "vesk_preview_open", "vesk_preview_close"})
        EXPECT_EQ(by_name[name]["inputSchema"], by_name["vesk_display_destroy"]["inputSchema"]) << name;
    EXPECT_EQ(by_name["vesk_window_close"]["inputSchema"], by_name["vesk_window_focus"]["inputSchema"]);
    EXPECT_EQ(by_name["vesk_list_apps"]["inputSchema"], json({{"type", "object"}}));
    EXPECT_EQ(by_name["vesk_display_create"]["annotations"],
              json({{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false},
                    {"openWorldHint", false}}));
    EXPECT_EQ(by_name["vesk_window_close"]["annotations"]["destructiveHint"], true);
    EXPECT_EQ(by_name["vesk_window_close"]["annotations"]["idempotentHint"], false);
}

TEST(ToolCatalogue, ToolDefStripsOnlyTheTopLevelSchemaNameAndTitle) {
    json schema = {{"$schema", "x"}, {"title", "T"}, {"type", "object"},
                   {"properties", {{"title", {{"type", "string"}, {"title", "kept"}}}}}};
    json entry = tool_def("vesk_unknown", "d", schema);
    EXPECT_EQ(entry.at("inputSchema"),
              json({{"type", "object"}, {"properties", {{"title", {{"type", "string"}, {"title", "kept"}}}}}}));
    EXPECT_EQ(entry.at("annotations"),
              json({{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false},
                    {"openWorldHint", false}}));
    EXPECT_EQ(tool_def("vesk_wait", "d", json("not an object")).at("inputSchema"), json("not an object"));
}

TEST(ToolCatalogue, StripFormatRemovesFormatAtEveryDepth) {
    json value = {{"format", "uint64"},
                  {"type", "object"},
                  {"properties", {{"a", {{"type", "integer"}, {"format", "int64"}}}}},
                  {"items", json::array({{{"format", "double"}, {"type", "number"}}})}};
    vesk_daemon::tools::strip_format(value);
    EXPECT_EQ(value, json({{"type", "object"},
                           {"properties", {{"a", {{"type", "integer"}}}}},
                           {"items", json::array({{{"type", "number"}}})}}));
    for (json scalar : {json("format"), json(1), json(true), json()}) {
        json copy = scalar;
        vesk_daemon::tools::strip_format(copy);
        EXPECT_EQ(copy, scalar);
    }
}

// Every input schema is a valid draft-07 schema by the reference validator.
TEST(ToolCatalogue, InputSchemasPassTheDraft07MetaSchema) {
    const std::string python = "/usr/bin/python3";
    ASSERT_TRUE(std::filesystem::exists(python)) << python << " is required";
    const char* script = R"(
import json, sys
try:
    from jsonschema import Draft7Validator
except ImportError as e:
    print("jsonschema is missing:", e)
    sys.exit(3)
tools = json.load(sys.stdin)
for tool in tools:
    Draft7Validator.check_schema(tool["inputSchema"])
print(len(tools))
)";
    auto result = vesk_testing::run_program({python, "-c", script}, vesk_testing::clean_environment(), tools_text());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "34\n");
}

}  // namespace
