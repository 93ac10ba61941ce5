// The application catalogue: installed applications from the desktop entry
// files of the XDG data directories, merged with the processes running on
// the machine. Rebuilt from scratch on every call; nothing in it can fail,
// whatever cannot be read is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk_daemon::apps {

struct AppEntry {
    std::string name;
    bool running = false;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> launch_path;
    std::optional<std::string> bundle_id;
    bool operator==(const AppEntry&) const = default;
};

// An installed application read from a desktop entry file.
struct DesktopApp {
    std::string id;           // the file name without ".desktop"
    std::string name;         // the Name key
    std::string launch_path;  // the program of the Exec key
    bool operator==(const DesktopApp&) const = default;
};

// The program an Exec value starts, or none when the file is not listed:
// not an application, hidden, or without Name or Exec. `content` is the
// file's text.
std::optional<DesktopApp> parse_desktop_entry(const std::string& id, std::string_view content);

// The data directories in search order: XDG_DATA_HOME (else
// $HOME/.local/share), then the pieces of XDG_DATA_DIRS (else
// /usr/local/share:/usr/share).
std::vector<std::string> data_directories();

// The catalogue of the desktop files under "<dir>/applications" for every
// data directory and of the processes under `proc`, sorted by lower-cased
// name.
std::vector<AppEntry> list_apps(const std::vector<std::string>& data_dirs, const std::filesystem::path& proc);

// The catalogue of this machine, as the environment describes it.
std::vector<AppEntry> list_apps();

}  // namespace vesk_daemon::apps
