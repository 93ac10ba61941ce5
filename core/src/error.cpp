#include "core/src/error.hpp"

namespace vesk_core {

std::string VeskError::text() const {
    switch (kind_) {
        case Kind::SpawnFailed: return "process spawn failed: " + detail_;
        case Kind::KillFailed: return "process kill failed: " + detail_;
        case Kind::DisplayNotFound: return "display not found: " + detail_;
        case Kind::DisplayUnavailable: return "display unavailable: " + detail_;
        case Kind::InvalidArgument: return "invalid argument: " + detail_;
        case Kind::NotSupported: return "not supported";
    }
    return "not supported";
}

}  // namespace vesk_core
