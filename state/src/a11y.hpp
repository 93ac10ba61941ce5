// The accessibility driver of one display and the process-wide switch that
// turns desktop accessibility on.
#pragma once

#include <string>
#include <string_view>

#include "core/src/driver.hpp"

namespace vesk_state {

// Asks the session bus, once per process, to switch desktop accessibility on.
vesk_core::Status advertise_once();

class AtspiA11y final : public vesk_core::A11yDriver {
public:
    // Checks that the display can be opened and keeps its name.
    static vesk_core::Result<AtspiA11y> create(std::string_view display);

    const std::string& display() const { return display_; }

    vesk_core::Result<vesk_core::WindowState> get_window_state(std::uint32_t pid, std::uint32_t window,
                                                               bool include_tree,
                                                               bool include_screenshot) const override;
    vesk_core::Result<vesk_core::DesktopOverview> get_desktop_overview() const override;
    vesk_core::Status set_value(std::uint32_t pid, std::uint64_t index, std::string_view value) const override;
    vesk_core::Result<vesk_core::Bounds> element_frame(std::uint32_t pid, std::uint64_t index) const override;
    vesk_core::Status invoke_menu(std::uint32_t pid, const std::vector<std::string>& path) const override;
    vesk_core::Result<vesk_core::VerificationResult> verify_state(
        std::uint32_t pid, const std::vector<vesk_core::StateExpectation>& expectations) const override;

private:
    explicit AtspiA11y(std::string display) : display_(std::move(display)) {}
    std::string display_;
};

}  // namespace vesk_state
