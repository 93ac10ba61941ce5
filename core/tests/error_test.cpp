#include <gtest/gtest.h>

#include "core/src/error.hpp"
#include "core/src/numeric.hpp"
#include "core/src/records.hpp"

namespace {

using vesk_core::VeskError;

TEST(VeskError, TextForms) {
    struct Row {
        VeskError error;
        const char* text;
    } rows[] = {
        {VeskError::spawn_failed("No such file or directory (os error 2)"),
         "process spawn failed: No such file or directory (os error 2)"},
        {VeskError::kill_failed("x"), "process kill failed: x"},
        {VeskError::display_not_found("d-1"), "display not found: d-1"},
        {VeskError::display_unavailable("cannot open display: :99"),
         "display unavailable: cannot open display: :99"},
        {VeskError::invalid_argument("unknown key: Foo"), "invalid argument: unknown key: Foo"},
        {VeskError::not_supported(), "not supported"},
        {VeskError::invalid_argument(""), "invalid argument: "},
    };
    for (const auto& row : rows) EXPECT_EQ(row.error.text(), row.text);
}

TEST(Result, CarriesValueOrError) {
    vesk_core::Result<int> good = 5;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    vesk_core::Result<int> bad = VeskError::not_supported();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), VeskError::Kind::NotSupported);
    vesk_core::Status fine;
    EXPECT_TRUE(fine.ok());
}

TEST(MouseButton, MapsToCoreButtons) {
    EXPECT_EQ(vesk_core::x_button(vesk_core::MouseButton::Left), 1);
    EXPECT_EQ(vesk_core::x_button(vesk_core::MouseButton::Right), 3);
    EXPECT_EQ(vesk_core::x_button(vesk_core::MouseButton::Middle), 2);
}

TEST(Numeric, SaturatingConversions) {
    using vesk_core::saturate_float;
    EXPECT_EQ(saturate_float<std::int32_t>(1e300), INT32_MAX);
    EXPECT_EQ(saturate_float<std::int32_t>(-1e300), INT32_MIN);
    EXPECT_EQ(saturate_float<std::int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturate_float<std::int32_t>(2147483647.9), INT32_MAX);
    EXPECT_EQ(saturate_float<std::int32_t>(-2.7), -2);
    EXPECT_EQ(saturate_float<std::uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturate_float<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);
    EXPECT_EQ(saturate_float<std::int64_t>(9.2233720368547758e18), INT64_MAX);
    EXPECT_EQ(vesk_core::saturate_int<std::int16_t>(std::int32_t{40000}), 32767);
    EXPECT_EQ(vesk_core::saturate_int<std::int16_t>(std::int64_t{-40000}), -32768);
    EXPECT_EQ(vesk_core::low_u32(0x100000064ull), 100u);
    EXPECT_EQ(vesk_core::low_i32(std::int64_t{-1}), -1);
    EXPECT_EQ(vesk_core::low_i32(std::uint64_t{0xffffffffull}), -1);
}

}  // namespace
