// Reading a tool's "arguments" value into its argument record.
#pragma once

#include <nlohmann/json.hpp>

#include "core/src/error.hpp"
#include "daemon/src/tools/args.hpp"

namespace vesk_daemon::tools {

// Reads the record T from a JSON object (fields by key, unknown keys
// ignored) or a JSON array (fields by position); any other value, null
// included, is refused. Fails with InvalidArgument "invalid arguments: "
// followed by the reader's message. Available for every record that a tool
// reads (every top-level record but ListAppsArgs); the value is not changed.
template <class T>
vesk_core::Result<T> parse_args(const nlohmann::json& arguments);

extern template vesk_core::Result<DisplayCreateArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<DisplayIdArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<DesktopOverviewArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<ListUserWindowsArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<TypeArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<KeyArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<ScrollArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<DragArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<WindowIdArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<CaptureWindowArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<SetWindowFrameArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<SetValueArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<ClickElementArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<WaitArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<ClipboardSetArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<InvokeMenuArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<VerifyStateArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<HoverArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<ZoomArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<OcrArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<AppLaunchArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<AppTerminateArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<GetWindowStateArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<ClickArgs> parse_args(const nlohmann::json&);
extern template vesk_core::Result<MoveArgs> parse_args(const nlohmann::json&);

}  // namespace vesk_daemon::tools
