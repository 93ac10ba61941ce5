#include "state/src/atspi.hpp"

namespace vesk_state::atspi {

vesk_core::A11yElement to_a11y_element(const Element& e) {
    return vesk_core::A11yElement{e.index,   e.depth,   e.parent_index, e.role,       e.name,
                                  e.value,   e.description, e.actions,  e.actionable, e.checked,
                                  e.enabled, e.selected, e.frame};
}

}  // namespace vesk_state::atspi
