// Prints the tool reference (docs/tools.md) from the catalogue.
#include <cstdio>

#include "daemon/src/tools/reference.hpp"

int main() {
    const std::string text = vesk_daemon::tools::render_tools_reference();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
