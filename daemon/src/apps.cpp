#include "daemon/src/apps.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "core/src/file_read.hpp"
#include "core/src/utf8.hpp"
#include "daemon/src/socket_path.hpp"
#include "state/src/processes.hpp"

namespace vesk_daemon::apps {
namespace {

namespace utf8 = vesk_core::utf8;

// A desktop entry is a few kilobytes; anything larger is not one, and is
// skipped rather than read.
constexpr std::size_t kMaxDesktopFileBytes = std::size_t{1} << 20;
// Above what the kernel lets a program's arguments and environment take
// together (6 MiB), so that no process is left out for a long command line.
constexpr std::size_t kMaxCmdlineBytes = std::size_t{8} << 20;

struct Process {
    std::uint32_t pid;
    std::string first_arg;
    std::string name;
};

std::string_view after_last_slash(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The first word of the text, words being separated by White_Space.
std::string_view first_word(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = utf8::decode_at(text, begin);
        if (!d.valid || !utf8::is_white_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = begin;
    while (end < text.size()) {
        const auto d = utf8::decode_at(text, end);
        if (d.valid && utf8::is_white_space(d.code_point)) break;
        end += d.length;
    }
    return text.substr(begin, end - begin);
}

std::string launch_path_of(std::string_view exec) {
    std::string word;
    for (char c : first_word(exec))
        if (c != '%') word += c;
    const auto begin = word.find_first_not_of('"');
    if (begin == std::string::npos) return {};
    return word.substr(begin, word.find_last_not_of('"') - begin + 1);
}

// Whether the file name has the extension "desktop": the text after its
// last dot, when the name does not begin with that dot.
bool desktop_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return file_name.substr(dot + 1) == "desktop";
}

void scan_applications(const std::string& dir, std::vector<DesktopApp>& apps) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir + "/applications", ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string file_name = it->path().filename().string();
        if (!desktop_extension(file_name)) continue;
        std::string id = utf8::decode_lossy(file_name);
        id.resize(id.size() - std::string_view(".desktop").size());
        auto content = vesk_core::read_whole_file(it->path().string(), kMaxDesktopFileBytes);
        if (!content || !utf8::is_valid(*content)) continue;
        if (auto app = parse_desktop_entry(id, *content)) apps.push_back(std::move(*app));
    }
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<Process> scan_processes(const std::filesystem::path& proc) {
    std::vector<Process> processes;
    std::error_code ec;
    std::filesystem::directory_iterator it(proc, ec);
    if (ec) return processes;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto pid = parse_pid(utf8::decode_lossy(it->path().filename().string()));
        if (!pid) continue;
        const std::filesystem::path dir = proc / std::to_string(*pid);
        auto cmdline = vesk_core::read_whole_file((dir / "cmdline").string(), kMaxCmdlineBytes);
        if (!cmdline || !utf8::is_valid(*cmdline)) continue;
        std::string first_arg = cmdline->substr(0, cmdline->find('\0'));
        if (first_arg.empty()) continue;  // kernel threads
        auto name = vesk_state::read_process_name(*pid, proc);
        if (!name) continue;
        processes.push_back({*pid, std::move(first_arg), std::move(*name)});
    }
    return processes;
}

}  // namespace

std::optional<DesktopApp> parse_desktop_entry(const std::string& id, std::string_view content) {
    std::optional<std::string> name, exec;
    bool in_entry = false;
    while (!content.empty()) {
        const auto nl = content.find('\n');
        std::string_view line = content.substr(0, nl);
        content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = utf8::trim_white_space(line);
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            if (in_entry) break;  // keys of later groups are never read
            in_entry = line.substr(1, line.size() - 2) == "Desktop Entry";
            continue;
        }
        if (!in_entry || line.starts_with('#')) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = utf8::trim_white_space(line.substr(0, eq));
        const std::string_view value = utf8::trim_white_space(line.substr(eq + 1));
        if (key == "Type") {
            if (!value.empty() && value != "Application") return std::nullopt;
        } else if (key == "Name") {
            if (!name) name = std::string(value);
        } else if (key == "Exec") {
            if (!exec) exec = std::string(value);
        } else if (key == "Hidden" || key == "NoDisplay") {
            if (value == "true") return std::nullopt;
        }
    }
    if (!name || !exec) return std::nullopt;
    std::string launch_path = launch_path_of(*exec);
    if (launch_path.empty()) return std::nullopt;
    return DesktopApp{id, std::move(*name), std::move(launch_path)};
}

std::vector<std::string> data_directories() {
    std::vector<std::string> dirs;
    if (auto home = utf8_env("XDG_DATA_HOME"))
        dirs.push_back(*home);
    else
        dirs.push_back(utf8_env("HOME").value_or("") + "/.local/share");
    const std::string system = utf8_env("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::string_view rest = system;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) dirs.emplace_back(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

std::vector<AppEntry> list_apps(const std::vector<std::string>& data_dirs, const std::filesystem::path& proc) {
    std::vector<DesktopApp> desktop;
    for (const auto& dir : data_dirs) scan_applications(dir, desktop);

    std::map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < desktop.size(); ++i) {
        std::string key = utf8::ascii_lower(after_last_slash(desktop[i].launch_path));
        if (!key.empty()) by_key[key].push_back(i);
    }

    std::vector<AppEntry> entries;
    std::set<std::size_t> paired;
    for (auto& process : scan_processes(proc)) {
        std::string key = utf8::ascii_lower(after_last_slash(process.first_arg));
        if (key.empty()) key = utf8::ascii_lower(process.name);
        std::optional<std::size_t> match;
        if (auto it = by_key.find(key); it != by_key.end()) {
            for (std::size_t i : it->second)
                if (!paired.contains(i)) {
                    match = i;
                    break;
                }
        }
        if (match) {
            paired.insert(*match);
            const DesktopApp& app = desktop[*match];
            entries.push_back({app.name, true, process.pid, app.launch_path, app.id});
        } else {
            entries.push_back({std::move(process.name), true, process.pid, std::nullopt, std::nullopt});
        }
    }
    for (std::size_t i = 0; i < desktop.size(); ++i)
        if (!paired.contains(i))
            entries.push_back({desktop[i].name, false, std::nullopt, desktop[i].launch_path, desktop[i].id});

    // Code point order of the lower-cased names; equal keys keep their order.
    std::vector<std::pair<std::string, AppEntry>> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries) keyed.emplace_back(utf8::to_lower(e.name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AppEntry> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, entry] : keyed) sorted.push_back(std::move(entry));
    return sorted;
}

std::vector<AppEntry> list_apps() { return list_apps(data_directories(), "/proc"); }

}  // namespace vesk_daemon::apps
