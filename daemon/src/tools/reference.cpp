#include "daemon/src/tools/reference.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/src/tools/catalogue.hpp"

namespace vesk_daemon::tools {
namespace {

using nlohmann::json;

// Table cells hold no line breaks and no unescaped bars.
std::string cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string type_text(const json& schema) {
    std::string type = schema.value("type", "any");
    if (type == "array" && schema.contains("items")) type = "array of " + type_text(schema["items"]);
    if (schema.contains("minimum") && schema["minimum"].is_number() && schema["minimum"].get<double>() == 0.0)
        type += " ≥ 0";
    if (schema.contains("enum")) {
        std::string values;
        for (const auto& v : schema["enum"]) values += (values.empty() ? "" : ", ") + v.get<std::string>();
        type += ": " + values;
    }
    return type;
}

struct Row {
    std::string name, type, required, default_value, description;
};

// One row per property, then the properties of nested objects (also inside
// arrays) under dotted names.
void collect(const json& schema, const std::string& prefix, std::vector<Row>& rows) {
    const json& props = schema.contains("properties") ? schema["properties"] : json::object();
    const json& required = schema.contains("required") ? schema["required"] : json::array();
    for (const auto& [name, prop] : props.items()) {
        const std::string path = prefix + name;
        const bool is_required = std::find(required.begin(), required.end(), json(name)) != required.end();
        rows.push_back({path, type_text(prop), is_required ? "yes" : "no",
                        prop.contains("default") ? prop["default"].dump() : "", prop.value("description", "")});
        if (prop.value("type", "") == "object") collect(prop, path + ".", rows);
        if (prop.value("type", "") == "array" && prop.contains("items") && prop["items"].value("type", "") == "object")
            collect(prop["items"], path + "[].", rows);
    }
}

std::string hints_text(const json& annotations) {
    std::vector<std::string> hints;
    if (annotations.value("readOnlyHint", false)) hints.emplace_back("read-only");
    if (annotations.value("destructiveHint", false)) hints.emplace_back("destructive");
    if (annotations.value("idempotentHint", false)) hints.emplace_back("idempotent");
    if (annotations.value("openWorldHint", false)) hints.emplace_back("open world");
    if (hints.empty()) return "changes state";
    std::string out;
    for (const auto& h : hints) out += (out.empty() ? "" : ", ") + h;
    return out;
}

}  // namespace

std::string render_tools_reference() {
    const auto tools = tool_definitions();
    std::string out =
        "# Tool reference\n\n"
        "The " + std::to_string(tools.size()) +
        " tools that `tools/list` publishes, in catalogue order. This file is generated from the catalogue:\n"
        "`build/daemon/vesk-tools-reference > docs/tools.md` rewrites it, and the test suite fails while it is\n"
        "stale. Every call answers one text item holding a JSON object, or a JSON-RPC error whose message names\n"
        "the failure.\n\n";
    for (const auto& tool : tools) out += "- [`" + tool["name"].get<std::string>() + "`](#" +
                                          tool["name"].get<std::string>() + ")\n";
    for (const auto& tool : tools) {
        const std::string name = tool["name"];
        out += "\n## " + name + "\n\n" + tool["description"].get<std::string>() + "\n\n";
        out += "Hints: " + hints_text(tool["annotations"]) + ".\n\n";
        std::vector<Row> rows;
        collect(tool["inputSchema"], "", rows);
        if (rows.empty()) {
            out += "No arguments.\n";
            continue;
        }
        out += "| argument | type | required | default | description |\n|---|---|---|---|---|\n";
        for (const Row& r : rows)
            out += "| `" + r.name + "` | " + cell(r.type) + " | " + r.required + " | " + cell(r.default_value) +
                   " | " + cell(r.description) + " |\n";
    }
    return out;
}

}  // namespace vesk_daemon::tools
