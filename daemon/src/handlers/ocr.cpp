// The tool vesk_ocr. The daemon recognises nothing itself: it runs one of
// the engines as a child process and returns what it printed, trimmed.
#include "daemon/src/handlers/ocr.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cancel.hpp"
#include "core/src/captured_run.hpp"
#include "core/src/job.hpp"
#include "core/src/utf8.hpp"
#include "core/src/nul_check.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {
namespace {

using vesk_core::Result;
using vesk_core::VeskError;

constexpr const char* kDefaultLanguages = "chi_sim+eng";
constexpr const char* kNoEngine =
    "no OCR engine available; install tesseract (tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng) or the "
    "python package rapidocr_onnxruntime";

// The engine's address space: several times what tesseract takes for a
// large screen capture with both default languages (under 512 MiB), and
// far from what would take the machine, whatever the image holds.
constexpr std::uint64_t kEngineAddressSpace = std::uint64_t{4} << 30;

// The image path comes as the script's first argument, never inside the
// script's text, so no path can break its syntax.
constexpr const char* kRapidOcrScript =
    "import sys;from rapidocr_onnxruntime import RapidOCR;r=RapidOCR(); res,_=r(sys.argv[1]);"
    "print('\\n'.join(x[1] for x in res) if res else '', end='')";

// One or more names of ASCII letters, digits and "_", joined by "+": no
// path, and nothing the engine could read as an option.
bool valid_languages(std::string_view lang) {
    bool in_name = false;
    for (char c : lang) {
        if (c == '+') {
            if (!in_name) return false;
            in_name = false;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            in_name = true;
        } else {
            return false;
        }
    }
    return in_name;
}

// The path as the engine gets it: a relative one that starts with "-"
// would be read as an option ("--list-langs"), so it starts with "./".
std::string engine_path(const std::string& image_path) {
    return image_path.starts_with('-') ? "./" + image_path : image_path;
}

// Runs the engine to completion; its standard output, decoded, untrimmed.
// A client that hangs up ends it, with everything it started.
Result<std::string> run_engine(OcrEngine engine, const std::string& image_path,
                               const std::optional<std::string>& lang) {
    const bool tesseract = engine == OcrEngine::Tesseract;
    const std::string name = tesseract ? "tesseract" : "rapidocr";
    std::vector<std::string> argv;
    if (tesseract)
        argv = {"tesseract", engine_path(image_path), "stdout", "-l", lang.value_or(kDefaultLanguages)};
    else
        argv = {"python3", "-c", kRapidOcrScript, engine_path(image_path)};

    auto run = vesk_core::run_captured(argv, kEngineAddressSpace);
    if (!run && vesk_core::call_cancelled()) return run.take_error();
    if (!run) return VeskError::invalid_argument(name + " failed: " + run.error().detail());
    if (!run->succeeded()) {
        const std::string err = vesk_core::utf8::decode_lossy(run->err);
        return VeskError::invalid_argument(name + " error: " + std::string(vesk_core::utf8::trim_white_space(err)));
    }
    return vesk_core::utf8::decode_lossy(run->out);
}

}  // namespace

bool which_exists(std::string_view program) { return vesk_core::run_silently({"which", std::string(program)}) == 0; }

std::optional<OcrEngine> detect_ocr_engine() {
    if (which_exists("tesseract")) return OcrEngine::Tesseract;
    if (!which_exists("python3")) return std::nullopt;
    if (vesk_core::run_silently({"python3", "-c", "import rapidocr_onnxruntime"}) == 0) return OcrEngine::RapidOcr;
    return std::nullopt;
}

ToolValue ocr(const DaemonState&, const Json& arguments) {
    auto args = tools::parse_args<tools::OcrArgs>(arguments);
    if (!args) return args.take_error();
    // A path cut at a NUL byte would name another file than the one given.
    if (auto nul = vesk_core::refuse_nul("image_path", args->image_path); !nul) return nul.take_error();
    if (args->lang) {
        if (auto nul = vesk_core::refuse_nul("lang", *args->lang); !nul) return nul.take_error();
        if (!valid_languages(*args->lang))
            return VeskError::invalid_argument("invalid lang \"" + *args->lang +
                                               "\": expected names of ASCII letters, digits and _ joined by +");
    }
    // A device or a FIFO would have the engine read for ever (/dev/zero) or
    // wait for a writer: only a regular file goes to the engine.
    struct stat info {};
    if (::stat(args->image_path.c_str(), &info) != 0)
        return VeskError::invalid_argument("image not found: " + args->image_path);
    if (!S_ISREG(info.st_mode)) return VeskError::invalid_argument("image is not a regular file: " + args->image_path);

    const auto engine = detect_ocr_engine();
    if (!engine) return VeskError::invalid_argument(kNoEngine);

    auto text = vesk_core::run_job([&] { return run_engine(*engine, args->image_path, args->lang); });
    if (!text) return text.take_error();
    const std::string_view trimmed = vesk_core::utf8::trim_white_space(*text);
    return Json{{"chars", vesk_core::utf8::count_code_points(trimmed)}, {"text", trimmed}};
}

}  // namespace vesk_daemon::handlers
