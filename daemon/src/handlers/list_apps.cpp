// The tool vesk_list_apps: the application catalogue as a result object.
// It reads no arguments, so none can make it fail.
#include "daemon/src/apps.hpp"
#include "daemon/src/handlers/tool_handlers.hpp"

namespace vesk_daemon::handlers {

ToolValue list_apps() {
    Json apps = Json::array();
    for (const auto& entry : apps::list_apps()) {
        Json item{{"name", entry.name}, {"running", entry.running}};
        if (entry.pid) item["pid"] = *entry.pid;
        if (entry.launch_path) item["launch_path"] = *entry.launch_path;
        if (entry.bundle_id) item["bundle_id"] = *entry.bundle_id;
        apps.push_back(std::move(item));
    }
    const auto count = apps.size();
    return Json{{"apps", std::move(apps)}, {"count", count}};
}

}  // namespace vesk_daemon::handlers
