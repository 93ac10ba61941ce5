// The tool reference for people: the catalogue rendered as Markdown, one
// section per tool with its description, behaviour hints and arguments.
#pragma once

#include <string>

namespace vesk_daemon::tools {

// The whole reference document, ending with a line feed.
std::string render_tools_reference();

}  // namespace vesk_daemon::tools
