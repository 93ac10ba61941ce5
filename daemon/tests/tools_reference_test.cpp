// docs/tools.md is the catalogue rendered for people; it must not fall
// behind the catalogue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "daemon/src/tools/reference.hpp"
#include "testing/temp_dir.hpp"

namespace {

const std::string reference_path = std::string(VESK_SOURCE_DIR) + "/docs/tools.md";

// VESK_UPDATE_GOLDEN=1 rewrites the file from the current catalogue.
TEST(ToolsReference, CheckedInFileMatchesTheCatalogue) {
    const std::string text = vesk_daemon::tools::render_tools_reference();
    if (std::getenv("VESK_UPDATE_GOLDEN") != nullptr) std::ofstream(reference_path, std::ios::binary) << text;
    EXPECT_TRUE(text == vesk_testing::read_file(reference_path))
        << reference_path << " is stale: run build/daemon/vesk-tools-reference > docs/tools.md";
}

TEST(ToolsReference, EveryToolAndArgumentIsListed) {
    const std::string text = vesk_daemon::tools::render_tools_reference();
    for (const char* piece :
         {"\n## vesk_ocr\n", "| `image_path` | string | yes |  | Path of the image",
          "\n## vesk_list_apps\n", "Hints: read-only, idempotent.\n\nNo arguments.\n",
          "| `expect[].window.title_contains` | string | no |", "| `button` | string: left, right, middle | no |",
          "| `args` | array of string | no | [] |", "\n## vesk_preview_close\n"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

}  // namespace
