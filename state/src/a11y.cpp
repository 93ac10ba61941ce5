#include "state/src/a11y.hpp"

#include "core/src/x11.hpp"
#include "state/src/a11y_services.hpp"
#include "state/src/element_actions.hpp"
#include "state/src/text_writing.hpp"
#include "state/src/verification.hpp"
#include "state/src/window_state.hpp"

namespace vesk_state {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;

Result<AtspiA11y> AtspiA11y::create(std::string_view display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return conn.take_error();
    return AtspiA11y(std::string(display));
}

Result<vesk_core::WindowState> AtspiA11y::get_window_state(std::uint32_t pid, std::uint32_t window, bool include_tree,
                                                           bool include_screenshot) const {
    return atspi::get_window_state(atspi_services(), display_, pid, window, include_tree, include_screenshot);
}
Result<vesk_core::DesktopOverview> AtspiA11y::get_desktop_overview() const {
    return atspi::get_desktop_overview(display_);
}
Status AtspiA11y::set_value(std::uint32_t pid, std::uint64_t index, std::string_view value) const {
    return atspi::set_value(atspi_services(), pid, index, value);
}
Result<vesk_core::Bounds> AtspiA11y::element_frame(std::uint32_t pid, std::uint64_t index) const {
    return atspi::element_frame(atspi_services(), pid, index);
}
Status AtspiA11y::invoke_menu(std::uint32_t pid, const std::vector<std::string>& path) const {
    return atspi::invoke_menu(atspi_services(), pid, path);
}
Result<vesk_core::VerificationResult> AtspiA11y::verify_state(
    std::uint32_t pid, const std::vector<vesk_core::StateExpectation>& expectations) const {
    return atspi::verify_state(atspi_services(), display_, pid, expectations);
}

}  // namespace vesk_state
