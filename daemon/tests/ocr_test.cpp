// The OCR tool against stub engines on a private PATH, a stand-in for the
// rapidocr package on PYTHONPATH, and the real tesseract.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/src/handlers/tool_handlers.hpp"
#include "testing/daemon_process.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_testing::read_file;
using vesk_testing::require_program;
using vesk_testing::TempDir;

const std::string kNoEngine =
    "invalid argument: no OCR engine available; install tesseract (tesseract-ocr tesseract-ocr-chi-sim "
    "tesseract-ocr-eng) or the python package rapidocr_onnxruntime";

json call_ocr(const json& args) {
    vesk_daemon::handlers::DaemonState state{};
    auto result = vesk_daemon::handlers::ocr(state, args);
    if (!result) return {{"error", result.error().text()}};
    return *result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Renders `text` in large black letters on white into a PNG file.
void render_text(const std::string& path, const std::string& text) {
    const auto render = vesk_testing::run_program(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
         "font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 64)\n"
         "image = Image.new('RGB', (1100, 200), 'white')\n"
         "ImageDraw.Draw(image).text((40, 50), sys.argv[2], font=font, fill='black')\n"
         "image.save(sys.argv[1], 'PNG')\n",
         path, text},
        vesk_testing::clean_environment());
    ASSERT_EQ(render.status, 0) << render.err;
}

// Whether a process with this pid exists at all, zombies included.
bool pid_exists(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// A private PATH holding `which` and whatever the test puts there, and a
// PYTHONPATH that may hold a stand-in rapidocr_onnxruntime package.
class Ocr : public testing::Test {
protected:
    void SetUp() override {
        bin_ = dir_.file("bin");
        std::filesystem::create_directories(bin_);
        link("which");
        image_ = dir_.file("shot.png");
        write_file(image_, "not really a png");
        saved_path_ = std::getenv("PATH");
        setenv("PATH", bin_.c_str(), 1);
        unsetenv("PYTHONPATH");
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("PYTHONPATH");
        unsetenv("FAKE_OCR_RECORD");
    }

    // Puts the system's program of that name on the private PATH.
    void link(const std::string& program) {
        const std::string target = "/usr/bin/" + program;
        ASSERT_EQ(access(target.c_str(), X_OK), 0) << "required program not installed: " << target;
        std::filesystem::create_symlink(target, bin_ + "/" + program);
    }

    // A tesseract that records its pid and argv (one per line), then runs `body`.
    void stub_tesseract(const std::string& body) {
        write_file(bin_ + "/tesseract",
                   "#!/bin/sh\necho $$ > '" + dir_.file("pid") + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                   "done > '" + dir_.file("argv") + "'\n" + body + "\n",
                   0755);
    }

    // python3 on PATH and a rapidocr_onnxruntime package that writes the
    // path it was given to a file and answers with two lines, or fails for
    // a file whose name starts with "fail".
    void fake_rapidocr() {
        link("python3");
        const std::string package = dir_.file("py/rapidocr_onnxruntime");
        std::filesystem::create_directories(package);
        write_file(package + "/__init__.py",
                   "import os\n"
                   "class RapidOCR:\n"
                   "    def __call__(self, path):\n"
                   "        with open(os.environ['FAKE_OCR_RECORD'], 'wb') as f:\n"
                   "            f.write(os.fsencode(path))\n"
                   "        if os.path.basename(path).startswith('fail'):\n"
                   "            raise RuntimeError('cannot read this image')\n"
                   "        if os.path.basename(path).startswith('blank'):\n"
                   "            return None, None\n"
                   "        return [[None, 'first line', 0.9], [None, '  second', 0.8]], [0.1]\n");
        setenv("PYTHONPATH", dir_.file("py").c_str(), 1);
        setenv("FAKE_OCR_RECORD", dir_.file("record").c_str(), 1);
    }

    TempDir dir_;
    std::string bin_, image_, saved_path_;
};

TEST_F(Ocr, TesseractStubsGiveTrimmedTextOrTheirErrors) {
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> lang;
        json expected;
    };
    const std::string big(300000, 'x');
    const Case cases[] = {
        {"default languages", "printf '  Hello\\nWorld \\n'", std::nullopt, {{"chars", 11}, {"text", "Hello\nWorld"}}},
        {"characters, not bytes", "printf 'Gr\\303\\274\\303\\237e \\344\\270\\226\\n\\n'", "eng",
         {{"chars", 7}, {"text", "Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\x96"}}},
        {"language list passed on", "printf 'x'", "deu+Fra_1", {{"chars", 1}, {"text", "x"}}},
        {"invalid bytes replaced", "printf 'a\\377b\\n'", "eng", {{"chars", 3}, {"text", "a\xef\xbf\xbd" "b"}}},
        {"no output is a success", ":", std::nullopt, {{"chars", 0}, {"text", ""}}},
        {"a chatty engine fills both pipes",
         "/usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\0' 'e' >&2; "
         "/usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\0' 'x'",
         std::nullopt, {{"chars", big.size()}, {"text", big}}},
        {"exit status 1", "echo 'Error: cannot read image' >&2; exit 1", std::nullopt,
         {{"error", "invalid argument: tesseract error: Error: cannot read image"}}},
        {"death by a signal", "printf ' \\342\\200\\203dying\\n' >&2; kill -9 $$", std::nullopt,
         {{"error", "invalid argument: tesseract error: dying"}}},
        {"invalid bytes in the error", "printf 'bad \\377\\n' >&2; exit 3", std::nullopt,
         {{"error", "invalid argument: tesseract error: bad \xef\xbf\xbd"}}},
    };
    for (const Case& c : cases) {
        stub_tesseract(c.body);
        json args{{"image_path", image_}};
        if (c.lang) args["lang"] = *c.lang;
        EXPECT_EQ(call_ocr(args), c.expected) << c.name;
        EXPECT_EQ(lines_of(read_file(dir_.file("argv"))),
                  (std::vector<std::string>{image_, "stdout", "-l", c.lang.value_or("chi_sim+eng")}))
            << c.name;
        // The engine was waited for: not even a zombie is left.
        const int pid = std::atoi(read_file(dir_.file("pid")).c_str());
        ASSERT_GT(pid, 0) << c.name;
        EXPECT_FALSE(pid_exists(pid)) << c.name;
        std::filesystem::remove(bin_ + "/tesseract");
        std::filesystem::remove(dir_.file("argv"));
    }
}

// What the engine started in its group and left running ends with it.
TEST_F(Ocr, WhatTheEngineLeftRunningEndsWithIt) {
    stub_tesseract("/usr/bin/sleep 600 > /dev/null 2>&1 &\necho $! > '" + dir_.file("child") + "'\nprintf done");
    EXPECT_EQ(call_ocr({{"image_path", image_}}), json({{"chars", 4}, {"text", "done"}}));
    const int child = std::atoi(read_file(dir_.file("child")).c_str());
    ASSERT_GT(child, 0);
    // The group was sent SIGKILL before the call returned; the kernel ends
    // the process a moment later.
    const auto sleeping = [&] {
        return vesk_testing::process_running(child) &&
               read_file("/proc/" + std::to_string(child) + "/cmdline") == std::string("/usr/bin/sleep\0" "600\0", 19);
    };
    const bool ended = vesk_testing::eventually([&] { return !sleeping(); }, std::chrono::seconds(2));
    EXPECT_TRUE(ended);
    if (!ended) kill(child, SIGKILL);
}

// A process that left the engine's group holds on to its output: the call
// still answers a moment after the engine ended, and an engine that writes
// without end is stopped at the output bound.
TEST_F(Ocr, OutputIsReadWithinBounds) {
    stub_tesseract("/usr/bin/setsid /bin/sh -c 'echo $$ > \"" + dir_.file("child") +
                   "\"; exec /usr/bin/sleep 60' &\n"
                   "while [ ! -s '" + dir_.file("child") + "' ]; do /usr/bin/sleep 0.01; done\nprintf done");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call_ocr({{"image_path", image_}}), json({{"chars", 4}, {"text", "done"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const int child = std::atoi(read_file(dir_.file("child")).c_str());
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);

    stub_tesseract("/usr/bin/head -c 70000000 /dev/zero");
    EXPECT_EQ(call_ocr({{"image_path", image_}}),
              json({{"error", "invalid argument: tesseract failed: output of more than 67108864 bytes"}}));
}

TEST_F(Ocr, TesseractThatCannotStartIsAnInvalidArgument) {
    // `which` finds it, exec fails on its missing interpreter.
    write_file(bin_ + "/tesseract", "#!/nonexistent/interpreter\n", 0755);
    EXPECT_EQ(call_ocr({{"image_path", image_}}),
              json({{"error", "invalid argument: tesseract failed: No such file or directory (os error 2)"}}));
}

TEST_F(Ocr, TesseractComesBeforeRapidocr) {
    fake_rapidocr();
    stub_tesseract("printf 'from tesseract'");
    EXPECT_EQ(call_ocr({{"image_path", image_}}), json({{"chars", 14}, {"text", "from tesseract"}}));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("record")));
}

TEST_F(Ocr, RefusalsBeforeAnyEngineRuns) {
    struct Case {
        std::string name;
        std::vector<std::string> programs;  // put on the private PATH
        json args;
        std::string error;
    };
    const std::string missing = dir_.file("missing.png");
    const Case cases[] = {
        {"no engine", {}, {{"image_path", image_}}, kNoEngine},
        {"python3 without the package", {"python3"}, {{"image_path", image_}}, kNoEngine},
        {"missing image, no engine", {}, {{"image_path", missing}}, "invalid argument: image not found: " + missing},
        {"missing image, python3 present", {"python3"}, {{"image_path", missing}},
         "invalid argument: image not found: " + missing},
        {"NUL in the path of an existing file", {}, {{"image_path", image_ + std::string(1, '\0') + "x"}},
         "invalid argument: image_path contains a NUL byte"},
        {"NUL in the languages", {}, {{"image_path", image_}, {"lang", std::string("eng\0chi", 7)}},
         "invalid argument: lang contains a NUL byte"},
        {"no image path", {}, json::object(), "invalid argument: invalid arguments: missing field `image_path`"},
    };
    for (const Case& c : cases) {
        for (const auto& p : c.programs) link(p);
        EXPECT_EQ(call_ocr(c.args), json({{"error", c.error}})) << c.name;
        for (const auto& p : c.programs) std::filesystem::remove(bin_ + "/" + p);
    }
}

// With the installed tesseract: /dev/zero had it grow by gigabytes and a
// FIFO had it wait for ever, so the watch ends this test when one of them
// reaches the engine. A link to a regular file is read.
TEST_F(Ocr, AnythingButARegularFileIsRefused) {
    vesk_testing::ProcessWatch watch(::getpid(), {std::size_t{1} << 30, 120s});
    link("tesseract");
    const std::string fifo = dir_.file("fifo.png"), zero = dir_.file("zero.png"), linked = dir_.file("linked.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string text = "Linked image";
    render_text(dir_.file("text.png"), text);
    std::filesystem::create_symlink(dir_.file("text.png"), linked);
    for (const std::string& path : {dir_.path().string(), std::string("/dev/zero"), std::string("/dev/urandom"), fifo,
                                    zero, std::string("/dev/null")})
        EXPECT_EQ(call_ocr({{"image_path", path}, {"lang", "eng"}}),
                  json({{"error", "invalid argument: image is not a regular file: " + path}}));
    EXPECT_EQ(call_ocr({{"image_path", linked}, {"lang", "eng"}}), json({{"chars", text.size()}, {"text", text}}));
    EXPECT_EQ(watch.tripped(), "");
}

// Language lists are names joined by "+", nothing else: no path reaches
// the installed tesseract's data, no option its command line.
TEST_F(Ocr, LanguageListsAreNamesJoinedByPlus) {
    link("tesseract");
    const std::string png = dir_.file("text.png");
    const std::string text = "Quick brown fox 42";
    render_text(png, text);
    for (const std::string bad : {"../x", "", "eng+", "+eng", "en g", "eng/..", "eng++chi_sim", "-l", "eng\n",
                                  "eng;osd", "\xc3\xa9ng"})
        EXPECT_EQ(call_ocr({{"image_path", png}, {"lang", bad}}),
                  json({{"error", "invalid argument: invalid lang \"" + bad +
                                      "\": expected names of ASCII letters, digits and _ joined by +"}}))
            << bad;
    for (const std::string good : {"eng", "chi_sim+eng", "eng+osd"})
        EXPECT_EQ(call_ocr({{"image_path", png}, {"lang", good}}), json({{"chars", text.size()}, {"text", text}}))
            << good;
}

// A relative path that starts with "-" is an image to the installed
// tesseract, not an option: "--list-langs" once answered the language list,
// "-" reads standard input.
TEST_F(Ocr, ARelativePathIsNeverAnOption) {
    link("tesseract");
    const std::string text = "Not an option";
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    for (const std::string name : {"--list-langs", "-", "-l"}) {
        render_text(dir_.file(name), text);
        EXPECT_EQ(call_ocr({{"image_path", name}, {"lang", "eng"}}), json({{"chars", text.size()}, {"text", text}}))
            << name;
    }
    std::filesystem::current_path(cwd);
}

// The engine leads a process group of its own and cannot map more than
// 4 GiB: a stand-in reports its group, its limit and a 5 GiB mapping that
// is refused (an untouched mapping, so that without the cap it would cost
// no memory either).
TEST_F(Ocr, TheEngineRunsInItsOwnGroupWithACappedAddressSpace) {
    stub_tesseract(
        "/usr/bin/cut -d' ' -f5 /proc/$$/stat\n"
        "/usr/bin/sed -n 's/^Max address space *\\([0-9]*\\) *\\([0-9]*\\).*/\\1 \\2/p' /proc/$$/limits\n"
        "/usr/bin/python3 -c 'import mmap; mmap.mmap(-1, 5 << 30); print(\"mapped\")' 2>&1 | /usr/bin/tail -n 1");
    const json read = call_ocr({{"image_path", image_}});
    const std::string pid = read_file(dir_.file("pid"));
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(read.value("text", ""), pid.substr(0, pid.size() - 1) + "\n4294967296 4294967296\n" +
                                          "OSError: [Errno 12] Cannot allocate memory")
        << read.dump();
}

TEST_F(Ocr, RapidocrGetsEveryPathIntact) {
    fake_rapidocr();
    const std::string names[] = {
        "plain.png",
        "quote\"d.png",
        "back\\slash \\u{41}.png",
        "line\nfeed.png",
        "e\xcc\x81t\xc3\xa9.png",  // combining acute accent, then a precomposed one
        "it's {} \x01.png",
    };
    for (const auto& name : names) {
        const std::string path = dir_.file(name);
        write_file(path, "image");
        EXPECT_EQ(call_ocr({{"image_path", path}, {"lang", "ignored"}}),
                  json({{"chars", 19}, {"text", "first line\n  second"}}))
            << name;
        EXPECT_EQ(read_file(dir_.file("record")), path) << name;
        std::filesystem::remove(dir_.file("record"));
    }
}

// A python3 stand-in: the import probe succeeds, the script run records
// its arguments, NUL-terminated, and prints a line.
TEST_F(Ocr, RapidocrCommandLine) {
    write_file(bin_ + "/python3",
               "#!/bin/sh\n[ \"$2\" = 'import rapidocr_onnxruntime' ] && exit 0\n"
               "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > '" + dir_.file("argv") + "'\n"
               "printf 'recognised\\n'\n",
               0755);
    EXPECT_EQ(call_ocr({{"image_path", image_}, {"lang", "eng"}}), json({{"chars", 10}, {"text", "recognised"}}));
    const std::string argv = read_file(dir_.file("argv"));
    std::vector<std::string> args;
    for (std::size_t start = 0, end; (end = argv.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(argv.substr(start, end - start));
    ASSERT_EQ(args.size(), 3u) << argv;
    EXPECT_EQ(args[0], "-c");
    EXPECT_NE(args[1].find("RapidOCR"), std::string::npos);
    EXPECT_EQ(args[1].find(image_), std::string::npos) << "the path belongs in argv, not in the script";
    EXPECT_EQ(args[2], image_);
}

TEST_F(Ocr, RapidocrThatCannotStartIsAnInvalidArgument) {
    // Detection finds python3 and the package; the probe then leaves a
    // python3 that can no longer be executed.
    const std::string python = bin_ + "/python3";
    write_file(python,
               "#!/bin/sh\nprintf '#!/nonexistent/interpreter\\n' > '" + python + ".new'\n"
               "/bin/chmod 755 '" + python + ".new'\n/bin/mv '" + python + ".new' '" + python + "'\nexit 0\n",
               0755);
    EXPECT_EQ(call_ocr({{"image_path", image_}}),
              json({{"error", "invalid argument: rapidocr failed: No such file or directory (os error 2)"}}));
}

TEST_F(Ocr, RapidocrOutcomes) {
    fake_rapidocr();
    const std::string blank = dir_.file("blank.png"), fail = dir_.file("fail.png");
    write_file(blank, "image");
    write_file(fail, "image");
    EXPECT_EQ(call_ocr({{"image_path", blank}}), json({{"chars", 0}, {"text", ""}}));
    const json failed = call_ocr({{"image_path", fail}});
    const std::string error = failed.value("error", "");
    EXPECT_TRUE(error.starts_with("invalid argument: rapidocr error: Traceback")) << failed.dump();
    EXPECT_TRUE(error.ends_with("RuntimeError: cannot read this image")) << failed.dump();
}

// Large rendered text, read by the installed tesseract with the English
// model and with the default language list.
TEST(OcrTesseract, ReadsRenderedText) {
    require_program("tesseract");
    TempDir dir;
    const std::string png = dir.file("text.png");
    const std::string text = "Quick brown fox 42";
    render_text(png, text);
    for (const json& args : {json{{"image_path", png}, {"lang", "eng"}}, json{{"image_path", png}}})
        EXPECT_EQ(call_ocr(args), json({{"chars", text.size()}, {"text", text}})) << args.dump();
}

// A daemon whose tesseract (first on its PATH) starts a child and waits for
// ever, writing both pids once it runs. The engine and its child must end
// with the call, whatever ends it.
class OcrEngineLifetime : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin_);
        write_file(bin_ + "/tesseract",
                   "#!/bin/sh\n/usr/bin/sleep 600 &\necho \"$$ $!\" > '" + pids_ + ".new'\n"
                   "/usr/bin/mv '" + pids_ + ".new' '" + pids_ + "'\nwait\n",
                   0755);
        write_file(image_, "not really a png");
        daemon_ = std::make_unique<vesk_testing::DaemonProcess>(
            vesk_testing::DaemonOptions{.desktop_display = "", .extra_env = {"PATH=" + bin_ + ":/usr/bin:/bin"}});
        watch_ = std::make_unique<vesk_testing::ProcessWatch>(daemon_->pid(),
                                                              vesk_testing::WatchLimits{std::size_t{1} << 30, 90s});
    }
    void TearDown() override {
        // Whatever the outcome, nothing of the test is left running: the
        // pidfds name these processes even if their pids pass to others.
        for (int fd : pidfds_) {
            if (fd < 0) continue;
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u);
            ::close(fd);
        }
    }

    // Sends the call on `client` and waits until the engine and its child run.
    void start_engine(vesk_testing::LineClient& client) {
        client.send_line(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                              {"params", {{"name", "vesk_ocr"}, {"arguments", {{"image_path", image_}}}}}}
                             .dump());
        ASSERT_TRUE(vesk_testing::eventually([&] { return std::filesystem::exists(pids_); }, 20s))
            << daemon_->stderr_text();
        std::istringstream(read_file(pids_)) >> engine_[0] >> engine_[1];
        for (int i = 0; i < 2; ++i) pidfds_[i] = static_cast<int>(::syscall(SYS_pidfd_open, engine_[i], 0u));
        ASSERT_TRUE(vesk_testing::process_running(engine_[0]) && vesk_testing::process_running(engine_[1]));
    }
    bool engine_gone() const {
        return !vesk_testing::process_running(engine_[0]) && !vesk_testing::process_running(engine_[1]);
    }
    int daemon_threads() const {
        std::istringstream status(read_file("/proc/" + std::to_string(daemon_->pid()) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
        return -1;
    }

    TempDir dir_;
    std::string bin_ = dir_.file("bin"), pids_ = dir_.file("pids"), image_ = dir_.file("shot.png");
    std::unique_ptr<vesk_testing::DaemonProcess> daemon_;
    std::unique_ptr<vesk_testing::ProcessWatch> watch_;
    int engine_[2] = {0, 0};
    int pidfds_[2] = {-1, -1};
};

// Gone within 2 s of the hang-up, and so is the thread that ran the call
// (with the connection's hang-up watch).
TEST_F(OcrEngineLifetime, AHangUpEndsTheEngine) {
    int threads_during = 0;
    {
        vesk_testing::LineClient client(daemon_->socket_path());
        start_engine(client);
        EXPECT_FALSE(client.read_line(200ms).has_value());
        threads_during = daemon_threads();
    }
    EXPECT_TRUE(vesk_testing::eventually([&] { return engine_gone(); }, 2s));
    EXPECT_TRUE(vesk_testing::eventually([&] { return daemon_threads() <= threads_during - 2; }, 2s))
        << daemon_threads() << " threads, " << threads_during << " during the call";
    // The daemon goes on answering.
    vesk_testing::LineClient again(daemon_->socket_path());
    EXPECT_EQ(again.call_tool("vesk_ocr", {{"image_path", "/dev/zero"}}),
              json({{"error", "invalid argument: image is not a regular file: /dev/zero"}}));
    EXPECT_EQ(watch_->tripped(), "");
}

TEST_F(OcrEngineLifetime, ShutdownEndsTheEngine) {
    vesk_testing::LineClient client(daemon_->socket_path());
    start_engine(client);
    EXPECT_EQ(daemon_->terminate(), 0);
    watch_->stop();  // its pid is free now
    EXPECT_TRUE(vesk_testing::eventually([&] { return engine_gone(); }, 2s));
    EXPECT_EQ(watch_->tripped(), "");
}

}  // namespace
