#include "state/src/processes.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/src/file_read.hpp"
#include "core/src/utf8.hpp"

namespace vesk_state {
namespace {

// The comm and status files of a process: status stays below this even
// with the longest list of supplementary groups (65536).
constexpr std::size_t kMaxProcFileBytes = std::size_t{1} << 20;

// A process that exits between the open and the read leaves a file whose
// read fails (ESRCH): that counts as unreadable, like a missing file.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    return vesk_core::read_whole_file(path.string(), kMaxProcFileBytes);
}

std::filesystem::path pid_file(const std::filesystem::path& proc, std::uint32_t pid, const char* name) {
    return proc / std::to_string(pid) / name;
}

std::optional<std::uint32_t> parse_pid(const std::string& name) {
    std::uint32_t pid = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, pid);
    if (name.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<std::string> read_process_name(std::uint32_t pid, const std::filesystem::path& proc) {
    auto text = read_text(pid_file(proc, pid, "comm"));
    if (!text || !vesk_core::utf8::is_valid(*text)) return std::nullopt;
    return std::string(vesk_core::utf8::trim_white_space(*text));
}

std::vector<vesk_core::ProcessEntry> list_processes(const std::filesystem::path& proc) {
    std::vector<vesk_core::ProcessEntry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(proc, ec);
    if (ec) return entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!vesk_core::utf8::is_valid(name)) continue;
        auto pid = parse_pid(name);
        if (!pid) continue;
        auto process = read_process_name(*pid, proc);
        if (!process) continue;
        entries.push_back({*pid, std::move(*process)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return entries;
}

bool process_live(std::uint32_t pid, const std::filesystem::path& proc) {
    auto text = read_text(pid_file(proc, pid, "status"));
    if (!text) return false;
    std::string_view rest(*text);
    constexpr std::string_view key = "State:";
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with(key)) continue;
        const std::string_view state = vesk_core::utf8::trim_white_space(line.substr(key.size()));
        if (state.empty()) continue;
        return state.front() != 'X' && state.front() != 'Z';
    }
    return false;
}

}  // namespace vesk_state
