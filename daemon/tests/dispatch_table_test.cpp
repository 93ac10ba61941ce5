// The switch from a tools/call to the tool's handler, and the display lookups.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/src/dispatch.hpp"
#include "daemon/src/handlers/lookup.hpp"
#include "daemon/src/server.hpp"
#include "daemon/src/tools/catalogue.hpp"
#include "driver/src/default_driver.hpp"
#include "runtime/src/display.hpp"
#include "testing/x_server.hpp"

namespace {

using nlohmann::json;
using vesk_daemon::server::dispatch_tool_call;

class Dispatch : public testing::Test {
protected:
    std::string call_error(const json& params) {
        auto result = dispatch_tool_call(*state_, session_, params);
        if (result) return "<success " + result->dump() + ">";
        return result.error().text();
    }

    std::shared_ptr<vesk_daemon::handlers::DaemonState> state_ =
        vesk_daemon::server::new_daemon_state(std::make_shared<vesk_runtime::Runtime>());
    vesk_daemon::handlers::ClientSession session_;
};

TEST_F(Dispatch, EveryPublishedToolReachesItsHandler) {
    const auto definitions = vesk_daemon::tools::tool_definitions();
    ASSERT_EQ(definitions.size(), 34u);
    for (const auto& definition : definitions) {
        const std::string name = definition["name"];
        // A value no argument record accepts: the handler is reached and its
        // first step, reading the record, refuses it.
        const std::string error = call_error({{"name", name}, {"arguments", "not a record"}});
        if (name == "vesk_list_apps") {
            EXPECT_EQ(error.rfind("invalid argument: invalid arguments: ", 0), std::string::npos) << error;
        } else {
            EXPECT_EQ(error.rfind("invalid argument: invalid arguments: ", 0), 0u) << name << ": " << error;
        }
        EXPECT_EQ(error.find("unknown tool"), std::string::npos) << name;
    }
}

TEST_F(Dispatch, NameMustBeAString) {
    const std::vector<json> params = {
        nullptr,
        json::array({"vesk_wait"}),
        json::object(),
        {{"arguments", {{"ms", 0}}}},
        {{"name", 5}},
        {{"name", true}},
        {{"name", nullptr}},
        {{"name", json::array({"vesk_wait"})}},
        "vesk_wait",
    };
    for (const auto& p : params) EXPECT_EQ(call_error(p), "invalid argument: tool name required") << p;
}

TEST_F(Dispatch, NamesMatchExactly) {
    const std::vector<std::string> names = {
        "VESK_ZOOM", "Vesk_zoom", " vesk_zoom", "vesk_zoom ", "vesk_zooma", "vesk_zoo", "zoom", "", "vesk_zoom\n",
        std::string("vesk_zoom\0", 10),
    };
    for (const auto& name : names)
        EXPECT_EQ(call_error({{"name", name}, {"arguments", json::object()}}), "invalid argument: unknown tool: " + name)
            << json(name);
}

TEST_F(Dispatch, ArgumentsArePassedAsSent) {
    // No "arguments" is JSON null, which every record refuses, even one whose
    // fields are all optional; it never reaches the display code.
    for (const char* name : {"vesk_wait", "vesk_display_create", "vesk_list_user_windows"})
        EXPECT_EQ(call_error({{"name", name}}).rfind("invalid argument: invalid arguments: ", 0), 0u) << name;
    auto waited = dispatch_tool_call(*state_, session_, {{"name", "vesk_wait"}, {"arguments", {{"ms", 1}}}});
    ASSERT_TRUE(waited) << waited.error().text();
    EXPECT_EQ(*waited, json({{"success", true}}));
    // Positional arguments.
    waited = dispatch_tool_call(*state_, session_, {{"name", "vesk_wait"}, {"arguments", json::array({0})}});
    ASSERT_TRUE(waited) << waited.error().text();
    EXPECT_TRUE(session_.owned_displays.empty());
}

TEST_F(Dispatch, LookupsFindRegisteredDisplaysByExactId) {
    auto x = vesk_testing::XServer::start();
    auto display = vesk_runtime::Display::attach("d-abc", x->display());
    ASSERT_TRUE(display) << display.error().text();
    auto driver = display->driver;
    state_->displays->value.emplace("d-abc", std::make_shared<vesk_daemon::handlers::LockedDisplay>(std::move(*display)));
    state_->drivers->value.emplace("d-abc", driver);

    auto found_driver = vesk_daemon::handlers::find_driver(*state_, "d-abc");
    ASSERT_TRUE(found_driver);
    EXPECT_EQ(found_driver->get(), driver.get());
    auto found_display = vesk_daemon::handlers::find_display(*state_, "d-abc");
    ASSERT_TRUE(found_display);
    EXPECT_EQ((*found_display)->display.name, x->display());

    for (const char* id : {"d-ABC", "d-ab", "d-abc ", ":0", ""}) {
        auto missing_driver = vesk_daemon::handlers::find_driver(*state_, id);
        ASSERT_FALSE(missing_driver);
        EXPECT_EQ(missing_driver.error().text(), std::string("display not found: ") + id);
        auto missing_display = vesk_daemon::handlers::find_display(*state_, id);
        ASSERT_FALSE(missing_display);
        EXPECT_EQ(missing_display.error(), missing_driver.error());
    }
}

}  // namespace
