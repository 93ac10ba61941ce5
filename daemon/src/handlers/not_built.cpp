// Tools whose handlers are not part of this build yet. Each still reads its
// argument record, so a malformed call is refused as it will be later, and
// then answers "not supported" instead of pretending to succeed. A handler
// that gets built moves out of this file into its own.
#include "daemon/src/handlers/tool_handlers.hpp"
#include "daemon/src/tools/parse_args.hpp"

namespace vesk_daemon::handlers {
namespace {

using namespace vesk_daemon::tools;

template <typename Args>
ToolValue not_built(const Json& args) {
    auto parsed = parse_args<Args>(args);
    if (!parsed) return parsed.take_error();
    return vesk_core::VeskError::not_supported();
}

}  // namespace

ToolValue list_apps() { return vesk_core::VeskError::not_supported(); }

ToolValue ocr(const DaemonState&, const Json& a) { return not_built<OcrArgs>(a); }

}  // namespace vesk_daemon::handlers
