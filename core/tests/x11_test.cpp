#include <gtest/gtest.h>

#include "core/src/x11.hpp"
#include "testing/x_server.hpp"

namespace {

TEST(OpenConnection, ReachesAPrivateServer) {
    auto server = vesk_testing::XServer::start();
    auto conn = vesk_core::x11::open_connection(server->display());
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(conn->screen_number(), 0);
    EXPECT_EQ(conn->screen()->width_in_pixels, 1280);
    EXPECT_EQ(conn->screen()->height_in_pixels, 800);
    EXPECT_TRUE(conn->sync().ok());
    // An error reply becomes DisplayUnavailable with the X error's text.
    auto bad = conn->check(xcb_map_window_checked(conn->get(), 0x7fffff));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), vesk_core::VeskError::Kind::DisplayUnavailable);
    EXPECT_NE(bad.error().text().find("BadWindow"), std::string::npos) << bad.error().text();
}

TEST(OpenConnection, UnreachableDisplayFails) {
    for (const char* name : {":59999", "not a display", ":0.7x"}) {
        auto conn = vesk_core::x11::open_connection(name);
        ASSERT_FALSE(conn.ok()) << name;
        EXPECT_EQ(conn.error().text().rfind("display unavailable: cannot open display: ", 0), 0u)
            << conn.error().text();
    }
}

TEST(OpenConnection, MissingScreenFails) {
    auto server = vesk_testing::XServer::start();
    auto conn = vesk_core::x11::open_connection(server->display() + ".3");
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text().rfind("display unavailable: cannot open display: ", 0), 0u);
}

}  // namespace
