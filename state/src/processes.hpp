// The processes of the machine as /proc shows them. The /proc root is a
// parameter so that a prepared tree can stand in for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/src/records.hpp"

namespace vesk_state {

inline const std::filesystem::path proc_root_default = "/proc";

// Every process whose name can be read, ascending by pid; entries that are
// not decimal pids, or that vanish while listed, are skipped. An unreadable
// root gives an empty list.
std::vector<vesk_core::ProcessEntry> list_processes(const std::filesystem::path& proc = proc_root_default);

// <proc>/<pid>/comm trimmed of surrounding whitespace (possibly empty);
// nothing when the file cannot be read or is not valid UTF-8.
std::optional<std::string> read_process_name(std::uint32_t pid,
                                             const std::filesystem::path& proc = proc_root_default);

// Whether the first non-empty "State:" line of <proc>/<pid>/status names a
// state other than dead (X) or zombie (Z); false without such a line.
bool process_live(std::uint32_t pid, const std::filesystem::path& proc = proc_root_default);

}  // namespace vesk_state
