// The application catalogue: desktop entry parsing, the data directories
// from the environment, pairing and sorting over fixture trees, the tool
// over this machine's /proc, and the daemon's catalogue over entries that
// are no desktop files at all.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/src/spawn.hpp"
#include "daemon/src/apps.hpp"
#include "daemon/src/dispatch.hpp"
#include "testing/daemon_process.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace {

using nlohmann::json;
using vesk_daemon::apps::AppEntry;
using vesk_daemon::apps::DesktopApp;
using vesk_daemon::apps::parse_desktop_entry;
using vesk_testing::TempDir;
using namespace std::chrono_literals;

}  // namespace

namespace vesk_daemon::apps {
void PrintTo(const AppEntry& e, std::ostream* os) {
    *os << "{" << e.name << ", running " << e.running << ", pid " << (e.pid ? std::to_string(*e.pid) : "-") << ", "
        << e.launch_path.value_or("-") << ", " << e.bundle_id.value_or("-") << "}";
}
void PrintTo(const DesktopApp& a, std::ostream* os) { *os << "{" << a.id << ", " << a.name << ", " << a.launch_path << "}"; }
}  // namespace vesk_daemon::apps

namespace {

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(DesktopEntry, ParsesTheDesktopEntryGroupOnly) {
    struct Case {
        std::string name;
        std::string content;
        std::optional<DesktopApp> expected;
    };
    const auto app = [](std::string name, std::string launch) { return DesktopApp{"id", name, launch}; };
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/editor %F\n",
         app("Editor", "/usr/bin/editor")},
        {"no Type key", "[Desktop Entry]\nName=Editor\nExec=editor\n", app("Editor", "editor")},
        {"empty Type", "[Desktop Entry]\nType=\nName=Editor\nExec=editor\n", app("Editor", "editor")},
        {"link entry", "[Desktop Entry]\nType=Link\nName=Site\nExec=editor\n", std::nullopt},
        {"NoDisplay", "[Desktop Entry]\nName=Editor\nNoDisplay=true\nExec=editor\n", std::nullopt},
        {"Hidden", "[Desktop Entry]\nName=Editor\nExec=editor\nHidden=true\n", std::nullopt},
        {"NoDisplay True is not true", "[Desktop Entry]\nName=Editor\nNoDisplay=True\nExec=editor\n",
         app("Editor", "editor")},
        {"group after another", "[Other]\nName=Wrong\nExec=wrong\n[Desktop Entry]\nName=Editor\nExec=editor\n",
         app("Editor", "editor")},
        {"later groups unread", "[Desktop Entry]\nName=Editor\n[Desktop Action new]\nExec=editor --new\n",
         std::nullopt},
        {"first Name wins, localised keys ignored",
         "[Desktop Entry]\nName[de]=Bearbeiter\nName=Editor\nName=Second\nExec=editor\nExec=other\n",
         app("Editor", "editor")},
        {"blanks, CR LF, comments, lines without =",
         "\r\n  [Desktop Entry]  \r\n# Name=Comment\r\njunk line\r\n Name = My Editor \r\n\tExec =  editor  -x\r\n",
         app("My Editor", "editor")},
        {"keys are case-sensitive", "[Desktop Entry]\nname=Editor\nExec=editor\n", std::nullopt},
        {"env then the program", "[Desktop Entry]\nName=Tool\nExec=env LANG=C /opt/tool/bin/tool\n",
         app("Tool", "env")},
        {"quoted path with a blank", "[Desktop Entry]\nName=Tool\nExec=\"/opt/My Tool/run\" %U\n",
         app("Tool", "/opt/My")},
        {"field code without a blank", "[Desktop Entry]\nName=Tool\nExec=foo%U\n", app("Tool", "fooU")},
        {"all quotes at both ends", "[Desktop Entry]\nName=Tool\nExec=\"\"/bin/tool\"\"\n", app("Tool", "/bin/tool")},
        {"Unicode blanks split words", "[Desktop Entry]\nName=Tool\nExec=tool\xe3\x80\x80--x\n", app("Tool", "tool")},
        {"field code alone keeps its letter", "[Desktop Entry]\nName=Tool\nExec=%U\n", app("Tool", "U")},
        {"nothing but quotes and percent signs", "[Desktop Entry]\nName=Tool\nExec=\"%\"\n", std::nullopt},
        {"empty Exec", "[Desktop Entry]\nName=Tool\nExec=\n", std::nullopt},
        {"no Name", "[Desktop Entry]\nExec=tool\n", std::nullopt},
        {"outside any group", "Name=Tool\nExec=tool\n", std::nullopt},
        {"lone bracket is no header", "[\n[Desktop Entry]\nName=Tool\nExec=tool\n", app("Tool", "tool")},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_desktop_entry("id", c.content), c.expected) << c.name;
}

TEST(DesktopEntry, DataDirectoriesFromTheEnvironment) {
    struct Case {
        std::string name;
        std::optional<std::string> data_home, data_dirs, home;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, "/home/u",
         {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
        {"no HOME", std::nullopt, std::nullopt, std::nullopt, {"/.local/share", "/usr/local/share", "/usr/share"}},
        {"both set", "/data//home", "/a:/b/", "/home/u", {"/data//home", "/a", "/b/"}},
        {"empty pieces dropped", "/h", "::/a::/b:", "/home/u", {"/h", "/a", "/b"}},
        {"empty values", "", "", "/home/u", {""}},
        {"invalid UTF-8 is unset", "/h\xff", "/x\xff", "/home/u", {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
    };
    for (const Case& c : cases) {
        const auto set = [](const char* name, const std::optional<std::string>& value) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        };
        set("XDG_DATA_HOME", c.data_home);
        set("XDG_DATA_DIRS", c.data_dirs);
        set("HOME", c.home);
        EXPECT_EQ(vesk_daemon::apps::data_directories(), c.expected) << c.name;
    }
}

// A user and a system data directory and a fake /proc.
class Catalogue : public testing::Test {
protected:
    void desktop(const std::string& dir, const std::string& file, const std::string& name, const std::string& exec) {
        write_file(tmp_.path() / dir / "applications" / file, "[Desktop Entry]\nName=" + name + "\nExec=" + exec + "\n");
    }
    void process(const std::string& entry, const std::string& cmdline, std::optional<std::string> comm) {
        write_file(tmp_.path() / "proc" / entry / "cmdline", cmdline);
        if (comm) write_file(tmp_.path() / "proc" / entry / "comm", *comm);
    }
    std::vector<AppEntry> list() {
        return vesk_daemon::apps::list_apps({(tmp_.path() / "user").string(), (tmp_.path() / "system").string(),
                                             (tmp_.path() / "absent").string()},
                                            tmp_.path() / "proc");
    }
    TempDir tmp_;
};

TEST_F(Catalogue, PairsProcessesWithDesktopApplications) {
    desktop("user", "org.web.Browser.desktop", "Browser", "/usr/bin/Firefox %u");
    desktop("system", "org.web.Browser.desktop", "Browser", "/usr/bin/Firefox %u");
    desktop("system", "tool.desktop", "Tool", "mytool");
    desktop("system", "kit.desktop", "Kit", "\"/opt/kit/\"");  // key empty: never paired
    write_file(tmp_.path() / "system/applications/notes.txt", "[Desktop Entry]\nName=Notes\nExec=notes\n");
    write_file(tmp_.path() / "system/applications/.desktop", "[Desktop Entry]\nName=Dot\nExec=dot\n");
    write_file(tmp_.path() / "system/applications/sub/deep.desktop", "[Desktop Entry]\nName=Deep\nExec=deep\n");
    write_file(tmp_.path() / "system/applications/latin1.desktop", "[Desktop Entry]\nName=Caf\xe9\nExec=cafe\n");

    process("100", std::string("/usr/lib/firefox/firefox\0-P\0", 28), "firefox\n");
    process("101", std::string("/usr/lib/firefox/firefox\0", 25), "firefox\n");
    process("102", std::string("/usr/lib/firefox/firefox\0", 25), "firefox\n");
    process("200", std::string("/opt/x/MyTool\0", 14), "renamed-bin\n");  // renamed: its comm does not match
    process("300", std::string("/srv/\0", 6), " Daemon \n");                 // key from the comm
    process("2", "", "kthreadd\n");                                             // kernel thread
    process("400", "bad\xff", "bad\n");
    process("401", "nocomm", std::nullopt);
    process("abc", "sh", "sh\n");
    process("4294967296", "sh", "sh\n");

    // The first two of the three browser processes in listing order take the
    // two desktop records (user's first), the third keeps its own name.
    std::vector<std::uint32_t> browsers;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path() / "proc")) {
        const std::string name = entry.path().filename().string();
        if (name == "100" || name == "101" || name == "102") browsers.push_back(std::stoul(name));
    }
    ASSERT_EQ(browsers.size(), 3u);
    const std::vector<AppEntry> expected = {
        {"Browser", true, browsers[0], "/usr/bin/Firefox", "org.web.Browser"},
        {"Browser", true, browsers[1], "/usr/bin/Firefox", "org.web.Browser"},
        {"Daemon", true, 300, std::nullopt, std::nullopt},
        {"firefox", true, browsers[2], std::nullopt, std::nullopt},
        {"Kit", false, std::nullopt, "/opt/kit/", "kit"},
        {"Tool", true, 200, "mytool", "tool"},
    };
    EXPECT_EQ(list(), expected);
}

TEST_F(Catalogue, SortsByUnicodeLowerCaseInCodePointOrder) {
    // One per directory, so the discovery order is the order of the dirs.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"1", "beta"}, {"2", "Alpha"}, {"3", "alpha"}, {"4", "\xc3\x89" "clair"}, {"5", "\xc3\xa9" "a"},
        {"6", "zeta"}, {"7", "\xe2\x84\xaa" "elvin"}, {"8", "lima"},
    };
    std::vector<std::string> dirs;
    for (const auto& [dir, name] : names) {
        desktop(dir, "app.desktop", name, "prog" + dir);
        dirs.push_back((tmp_.path() / dir).string());
    }
    std::vector<std::string> sorted;
    for (const auto& e : vesk_daemon::apps::list_apps(dirs, tmp_.path() / "no-proc")) sorted.push_back(e.name);
    // Kelvin sign lower-cases to k, É to é (after z in code point order,
    // and é followed by a before é followed by c).
    EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "alpha", "beta", "\xe2\x84\xaa" "elvin", "lima", "zeta",
                                                 "\xc3\xa9" "a", "\xc3\x89" "clair"}));
}

// The tool itself over this machine's processes: a process started under
// another program name pairs with the desktop file of that name, and no
// arguments change anything.
TEST(ListAppsTool, PairsARenamedRunningProcessAndIgnoresArguments) {
    TempDir tmp;
    write_file(tmp.path() / "home/applications/vesk-fixture.desktop",
               "[Desktop Entry]\nName=Fixture Tool\nExec=/usr/bin/VeskFixtureTool --run\n");
    write_file(tmp.path() / "home/applications/idle.desktop", "[Desktop Entry]\nName=Idle Fixture\nExec=idle-fixture\n");
    write_file(tmp.path() / "system/applications/idle.desktop", "[Desktop Entry]\nName=Idle Fixture\nExec=idle-fixture\n");
    setenv("XDG_DATA_HOME", (tmp.path() / "home").c_str(), 1);
    // Empty pieces are skipped; the system directory's copy of idle is
    // listed beside the user's.
    setenv("XDG_DATA_DIRS", (":" + (tmp.path() / "system").string() + "::").c_str(), 1);

    auto pid = vesk_core::spawn_process({.argv = {"/bin/bash", "-c", "exec -a /opt/fixture/veskfixturetool sleep 600"},
                                         .env = std::nullopt,
                                         .in = vesk_core::Stdio::Null});
    ASSERT_TRUE(pid.ok());
    // Killed and reaped however the test ends.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{*pid};
    const std::string cmdline = "/proc/" + std::to_string(*pid) + "/cmdline";
    ASSERT_TRUE(vesk_testing::eventually(
        [&] { return vesk_testing::read_file(cmdline).starts_with("/opt/fixture/veskfixturetool"); }));

    vesk_daemon::handlers::DaemonState state{};
    vesk_daemon::handlers::ClientSession session;
    for (const json& arguments : {json(), json::object(), json{{"x", 1}}, json("text"), json::array({1, 2})}) {
        auto result = vesk_daemon::server::dispatch_tool_call(
            state, session, {{"name", "vesk_list_apps"}, {"arguments", arguments}});
        ASSERT_TRUE(result.ok()) << result.error().text();
        const json& apps = (*result)["apps"];
        EXPECT_EQ((*result)["count"], apps.size());
        std::vector<json> ours;
        for (const json& app : apps) {
            EXPECT_TRUE(app["running"] == app.contains("pid")) << app.dump();
            if (app.value("bundle_id", "") == "vesk-fixture" || app.value("bundle_id", "") == "idle") ours.push_back(app);
        }
        EXPECT_EQ(ours, (std::vector<json>{
                            {{"bundle_id", "vesk-fixture"}, {"launch_path", "/usr/bin/VeskFixtureTool"},
                             {"name", "Fixture Tool"}, {"pid", *pid}, {"running", true}},
                            {{"bundle_id", "idle"}, {"launch_path", "idle-fixture"}, {"name", "Idle Fixture"},
                             {"running", false}},
                            {{"bundle_id", "idle"}, {"launch_path", "idle-fixture"}, {"name", "Idle Fixture"},
                             {"running", false}},
                        }))
            << arguments.dump();
    }
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
}

// Entries named like desktop files that are a device, a FIFO and a file
// far larger than any desktop entry: the daemon answers at once, without
// reading them, and lists the real entries beside them. The watch stops a
// daemon that reads /dev/zero (it grew by gigabytes) or waits on the FIFO.
TEST(ListAppsTool, SkipsDevicesFifosAndOversizedFiles) {
    TempDir tmp;
    const std::filesystem::path apps = tmp.path() / "home/applications";
    const auto entry = [](const std::string& name) {
        return "[Desktop Entry]\nName=" + name + "\nExec=" + name + "\n";
    };
    write_file(apps / "plain.desktop", entry("vesk-plain"));
    // Padded with a comment line to the cap, and to one byte past it.
    const auto padded = [&](const std::string& name, std::size_t size) {
        const std::string text = entry(name);
        return text + "#" + std::string(size - text.size() - 2, '-') + "\n";
    };
    write_file(apps / "at-cap.desktop", padded("vesk-at-cap", std::size_t{1} << 20));
    write_file(apps / "over-cap.desktop", padded("vesk-over-cap", (std::size_t{1} << 20) + 1));
    std::filesystem::create_symlink("/dev/zero", apps / "z.desktop");
    std::filesystem::create_symlink("/dev/urandom", apps / "u.desktop");
    ASSERT_EQ(::mkfifo((apps / "x.desktop").c_str(), 0600), 0);
    // A link to a real entry still counts.
    std::filesystem::create_symlink(apps / "plain.desktop", apps / "linked.desktop");

    vesk_testing::DaemonProcess daemon(
        {.desktop_display = "", .extra_env = {"XDG_DATA_HOME=" + (tmp.path() / "home").string(), "XDG_DATA_DIRS="}});
    vesk_testing::ProcessWatch watch(daemon.pid(), {std::size_t{1} << 30, 90s});
    vesk_testing::LineClient client(daemon.socket_path());
    const json result = client.call_tool("vesk_list_apps", json::object(), 20s);
    ASSERT_TRUE(result.contains("apps")) << result.dump() << " " << watch.tripped();
    std::vector<std::string> ours;
    for (const json& app : result["apps"])
        if (app.contains("bundle_id"))
            ours.push_back(app["bundle_id"].get<std::string>() + " " + app["name"].get<std::string>());
    // Equal names keep the order in which the directory lists the files.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"at-cap vesk-at-cap", "linked vesk-plain", "plain vesk-plain"}));
    EXPECT_EQ(watch.tripped(), "");
}

}  // namespace
