// Display ids and preview titles.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>

#include "daemon/src/handlers/display_id.hpp"
#include "daemon/src/handlers/preview_title.hpp"

namespace {

using vesk_daemon::handlers::display_id_from_bytes;
using vesk_daemon::handlers::new_display_id;
using vesk_daemon::handlers::preview_title;

TEST(DisplayId, VersionAndVariantBitsOverwriteTheRandomBytes) {
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xFF);
    EXPECT_EQ(display_id_from_bytes(ones), "d-ffffffffffff4fffbfffffffffffffff");
    std::array<std::uint8_t, 16> zeros{};
    EXPECT_EQ(display_id_from_bytes(zeros), "d-00000000000040008000000000000000");
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(display_id_from_bytes(counting), "d-00112233445546778899aabbccddeeff");
}

TEST(DisplayId, NewIdsAreRandomVersionFourUuids) {
    const std::regex form("d-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_display_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(PreviewTitle, WantedNameThenClientNameThenAgent) {
    struct Case {
        std::optional<std::string> client;
        std::optional<std::string> wanted;
        std::string title;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "VESK Agent"},
        {"claude", std::nullopt, "VESK claude"},
        {std::nullopt, "Build", "VESK Build"},
        {"claude", "Build", "VESK Build"},
        {"claude", "", "VESK "},
        {std::nullopt, "Zweite Büro", "VESK Zweite Büro"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preview_title(c.client, c.wanted), c.title)
            << c.client.value_or("(none)") << " / " << c.wanted.value_or("(none)");
}

}  // namespace
