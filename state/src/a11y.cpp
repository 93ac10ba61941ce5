#include "state/src/a11y.hpp"

#include "core/src/x11.hpp"

namespace vesk_state {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;

// The accessibility engine is not part of this build yet: every element
// operation answers "not supported" rather than pretending to succeed.
Status advertise_once() { return VeskError::not_supported(); }

Result<AtspiA11y> AtspiA11y::create(std::string_view display) {
    auto conn = vesk_core::x11::open_connection(display);
    if (!conn) return conn.take_error();
    return AtspiA11y(std::string(display));
}

Result<vesk_core::WindowState> AtspiA11y::get_window_state(std::uint32_t, std::uint32_t, bool, bool) const {
    return VeskError::not_supported();
}
Result<vesk_core::DesktopOverview> AtspiA11y::get_desktop_overview() const { return VeskError::not_supported(); }
Status AtspiA11y::set_value(std::uint32_t, std::uint64_t, std::string_view) const {
    return VeskError::not_supported();
}
Result<vesk_core::Bounds> AtspiA11y::element_frame(std::uint32_t, std::uint64_t) const {
    return VeskError::not_supported();
}
Status AtspiA11y::invoke_menu(std::uint32_t, const std::vector<std::string>&) const {
    return VeskError::not_supported();
}
Result<vesk_core::VerificationResult> AtspiA11y::verify_state(std::uint32_t,
                                                              const std::vector<vesk_core::StateExpectation>&) const {
    return VeskError::not_supported();
}

}  // namespace vesk_state
