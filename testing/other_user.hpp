// Running a probe program as another local user (uid and gid 65534, no
// supplementary groups), to check what the daemon lets other users do.
#pragma once

#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace vesk_testing {

inline constexpr int kOtherUid = 65534;

// `argv` prefixed with the setpriv call that runs it as the other user.
inline std::vector<std::string> as_other_user(std::vector<std::string> argv) {
    std::vector<std::string> full{require_program("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

}  // namespace vesk_testing
