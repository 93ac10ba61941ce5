#include "state/src/a11y_services.hpp"

namespace vesk_state {
namespace {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;

// This build has no accessibility bus client yet: every lookup answers
// "not supported", so element clicks fail plainly and text input keeps to
// key events.
class UnavailableServices final : public A11yServices {
public:
    Result<std::vector<atspi::Element>> walk_tree(std::uint32_t) const override {
        return VeskError::not_supported();
    }
    Result<std::unique_ptr<AtspiApplication>> app_accessible(std::uint32_t) const override {
        return VeskError::not_supported();
    }
    std::unique_ptr<AtspiNode> walk_to_index(const AtspiNode&, std::uint64_t) const override { return nullptr; }
    Status type_into_editable(std::uint32_t, std::string_view) const override { return VeskError::not_supported(); }
};

}  // namespace

const A11yServices& atspi_services() {
    static const UnavailableServices services;
    return services;
}

}  // namespace vesk_state
