// Two roads to the tools of one display: in the test's own process, through
// the dispatch with a private X server and a default driver registered in a
// daemon state; and over the socket of a real daemon, on a display that it
// created. A test written against `ToolDisplay` runs on both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/src/dispatch.hpp"
#include "daemon/src/handlers/state.hpp"
#include "daemon/src/protocol/json_text.hpp"
#include "driver/src/default_driver.hpp"
#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_server.hpp"

namespace vesk_daemon_test {

class ToolDisplay {
public:
    virtual ~ToolDisplay() = default;
    // The tool's value, or {"error": <error message>}.
    virtual nlohmann::json call(const std::string& tool, nlohmann::json arguments) = 0;
    // X display name (":N") and display id of the display.
    virtual const std::string& x_display() const = 0;
    virtual const std::string& display_id() const = 0;

    // `call` with "display_id" added to the arguments.
    nlohmann::json on_display(const std::string& tool, nlohmann::json arguments = nlohmann::json::object()) {
        arguments["display_id"] = display_id();
        return call(tool, std::move(arguments));
    }
};

// A private Xvfb with openbox and the handlers called in this process.
class InProcessDisplay final : public ToolDisplay {
public:
    InProcessDisplay() {
        vesk_testing::XServerOptions options;
        options.window_manager = true;
        server_ = vesk_testing::XServer::start(options);
        state_.drivers = std::make_shared<vesk_daemon::handlers::RwLocked<vesk_daemon::handlers::DriverMap>>();
        state_.zoom = std::make_shared<vesk_daemon::handlers::Locked<vesk_daemon::handlers::ZoomMap>>();
        auto driver = vesk_driver::DefaultDriver::create(server_->display());
        if (!driver.ok()) throw std::runtime_error(driver.error().text());
        state_.drivers->value[id_] = *driver;
    }
    nlohmann::json call(const std::string& tool, nlohmann::json arguments) override {
        vesk_daemon::handlers::ClientSession session;
        auto r = vesk_daemon::server::dispatch_tool_call(state_, session,
                                                         {{"name", tool}, {"arguments", std::move(arguments)}});
        if (!r) return {{"error", r.error().text()}};
        // As the agent reads it: an image's bytes as Base64 text.
        return nlohmann::json::parse(vesk_daemon::protocol::write_json(*r));
    }
    const std::string& x_display() const override { return server_->display(); }
    const std::string& display_id() const override { return id_; }

private:
    std::unique_ptr<vesk_testing::XServer> server_;
    vesk_daemon::handlers::DaemonState state_;
    std::string id_ = "d-in-process";
};

// `vesk-run serve` with a display made by vesk_display_create (Xvfb,
// openbox, VNC server); the daemon's desktop is a bare Xvfb of its own.
class SocketDisplay final : public ToolDisplay {
public:
    SocketDisplay() {
        for (const char* program : {"Xvfb", "openbox", "x11vnc"}) vesk_testing::require_program(program);
        desktop_ = vesk_testing::XServer::start();
        daemon_ = std::make_unique<vesk_testing::DaemonProcess>(
            vesk_testing::DaemonOptions{.desktop_display = desktop_->display(), .extra_env = {}});
        client_ = std::make_unique<vesk_testing::LineClient>(daemon_->socket_path());
        nlohmann::json created = client_->call_tool("vesk_display_create", {{"preview", false}});
        if (!created.contains("display_id")) throw std::runtime_error("display create failed: " + created.dump());
        id_ = created["display_id"];
        name_ = created["display"];
        // The test's own probes connect to the display as the daemon's user.
        if (!daemon_->use_display_cookie(name_)) throw std::runtime_error("no cookie for " + name_);
    }
    ~SocketDisplay() override {
        client_.reset();
        EXPECT_EQ(daemon_->terminate(), 0) << daemon_->stderr_text();
    }
    nlohmann::json call(const std::string& tool, nlohmann::json arguments) override {
        return client_->call_tool(tool, arguments);
    }
    const std::string& x_display() const override { return name_; }
    const std::string& display_id() const override { return id_; }

private:
    std::unique_ptr<vesk_testing::XServer> desktop_;
    std::unique_ptr<vesk_testing::DaemonProcess> daemon_;
    std::unique_ptr<vesk_testing::LineClient> client_;
    std::string id_;
    std::string name_;
};

enum class Road { InProcess, Socket };

inline std::string road_name(const testing::TestParamInfo<Road>& info) {
    return info.param == Road::InProcess ? "InProcess" : "Socket";
}

// A fixture per road: `display_` is ready in every test, with a log
// directory for probes and saved files.
class OnDisplay : public testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        if (GetParam() == Road::InProcess)
            display_ = std::make_unique<InProcessDisplay>();
        else
            display_ = std::make_unique<SocketDisplay>();
    }

    std::unique_ptr<ToolDisplay> display_;
    vesk_testing::TempDir dir_;
};

}  // namespace vesk_daemon_test
