// The tool vesk_ocr. The daemon recognises nothing itself: it runs one of
// the engines as a child process and returns what it printed, trimmed.
#include "daemon/src/handlers/ocr.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/src/captured_run.hpp"
#include "core/src/job.hpp"
#include "core/src/utf8.hpp"
#include "daemon/src/handlers/nul_check.hpp"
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

// The image path comes as the script's first argument, never inside the
// script's text, so no path can break its syntax.
constexpr const char* kRapidOcrScript =
    "import sys;from rapidocr_onnxruntime import RapidOCR;r=RapidOCR(); res,_=r(sys.argv[1]);"
    "print('\\n'.join(x[1] for x in res) if res else '', end='')";

// Runs the engine to completion; its standard output, decoded, untrimmed.
Result<std::string> run_engine(OcrEngine engine, const std::string& image_path,
                               const std::optional<std::string>& lang) {
    const bool tesseract = engine == OcrEngine::Tesseract;
    const std::string name = tesseract ? "tesseract" : "rapidocr";
    std::vector<std::string> argv;
    if (tesseract)
        argv = {"tesseract", image_path, "stdout", "-l", lang.value_or(kDefaultLanguages)};
    else
        argv = {"python3", "-c", kRapidOcrScript, image_path};

    auto run = vesk_core::run_captured(argv);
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
    if (auto nul = refuse_nul("image_path", args->image_path); !nul) return nul.take_error();
    if (args->lang) {
        if (auto nul = refuse_nul("lang", *args->lang); !nul) return nul.take_error();
    }
    // Only that something exists there: what it is, the engine finds out.
    struct stat info {};
    if (::stat(args->image_path.c_str(), &info) != 0)
        return VeskError::invalid_argument("image not found: " + args->image_path);

    const auto engine = detect_ocr_engine();
    if (!engine) return VeskError::invalid_argument(kNoEngine);

    auto text = vesk_core::run_job([&] { return run_engine(*engine, args->image_path, args->lang); });
    if (!text) return text.take_error();
    const std::string_view trimmed = vesk_core::utf8::trim_white_space(*text);
    return Json{{"chars", vesk_core::utf8::count_code_points(trimmed)}, {"text", trimmed}};
}

}  // namespace vesk_daemon::handlers
