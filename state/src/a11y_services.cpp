#include "state/src/a11y_services.hpp"

#include "state/src/atspi_lookup.hpp"
#include "state/src/atspi_walk.hpp"
#include "state/src/text_writing.hpp"

namespace vesk_state {
namespace {

using vesk_core::Result;
using vesk_core::Status;
using vesk_core::VeskError;

// The engine on the real accessibility bus. Every call opens its own
// connections, on the calling thread, and keeps nothing.
class BusServices final : public A11yServices {
public:
    Result<std::vector<atspi::Element>> walk_tree(std::uint32_t pid) const override {
        return atspi::walk_tree(pid);
    }
    Result<std::unique_ptr<AtspiApplication>> app_accessible(std::uint32_t pid) const override {
        return atspi::app_accessible(pid);
    }
    Result<std::unique_ptr<AtspiNode>> walk_to_index(const AtspiNode& root, std::uint64_t index) const override {
        return atspi::walk_to_index(root, index);
    }
    Status type_into_editable(std::uint32_t pid, std::string_view text) const override {
        return atspi::type_into_editable(*this, pid, text);
    }
};

}  // namespace

const A11yServices& atspi_services() {
    static const BusServices services;
    return services;
}

}  // namespace vesk_state
