// A machine-wide claim on a name among cooperating processes: a name in the
// abstract Unix socket namespace, held for as long as its socket stays open
// and let go by the kernel when the holder ends, however it ends. Abstract
// names live in the network namespace, like the TCP ports that the claims
// of the VNC registry stand for.
#pragma once

#include <string_view>

#include "core/src/unique_fd.hpp"

namespace vesk_daemon {

struct NameClaim {
    bool taken = false;  // another holder has the name
    vesk_core::UniqueFd held;       // ours while open; invalid when taken or when no claim could be made
};

// Claims `name` (at most 107 bytes). A failure other than the name being
// held gives neither `taken` nor a held claim.
NameClaim claim_name(std::string_view name);

}  // namespace vesk_daemon
