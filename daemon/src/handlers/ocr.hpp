// Reading the text of an image file through an OCR engine installed on the
// machine: the tesseract program, or the rapidocr_onnxruntime Python
// package driven by python3. The engine is chosen anew on every call.
#pragma once

#include <optional>
#include <string_view>

namespace vesk_daemon::handlers {

enum class OcrEngine { Tesseract, RapidOcr };

// Whether `which <program>` exits with status 0.
bool which_exists(std::string_view program);

// tesseract when it is on PATH; else rapidocr when python3 is there and can
// import the package; else none.
std::optional<OcrEngine> detect_ocr_engine();

}  // namespace vesk_daemon::handlers
