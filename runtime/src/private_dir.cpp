#include "runtime/src/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/src/spawn.hpp"

namespace vesk_runtime::private_dir {
namespace {

using vesk_core::VeskError;

std::mutex g_mutex;
std::optional<std::string> g_path;

VeskError failure(const std::string& what, const std::string& path, int err) {
    return VeskError::invalid_argument(what + " " + path + ": " + vesk_core::os_error_text(err));
}

}  // namespace

vesk_core::Status use(const std::string& path) {
    if (path.empty()) return failure("cannot use private directory", path, ENOENT);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot create", path, errno);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failure("cannot use private directory", path, errno);
    // Someone else's directory, a link, or one that others may enter: its
    // contents could be read or swapped by another user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return failure("cannot use private directory", path, EPERM);
    std::lock_guard lock(g_mutex);
    g_path = path;
    return vesk_core::ok();
}

vesk_core::Result<std::string> path() {
    std::lock_guard lock(g_mutex);
    if (g_path) return *g_path;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string templ = base + "/vesk-run.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return failure("cannot create", templ, errno);
    g_path = std::string(buf.data());
    // A directory of its own goes with the process, once emptied.
    std::atexit(remove_if_empty);
    return *g_path;
}

vesk_core::Result<std::string> file(const std::string& name) {
    auto dir = path();
    if (!dir) return dir.take_error();
    return *dir + "/" + name;
}

void remove_if_empty() {
    std::lock_guard lock(g_mutex);
    if (g_path) ::rmdir(g_path->c_str());
}

vesk_core::Status write_secret(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failure("cannot write", path, errno);
    // A file left by an earlier run keeps its mode through O_CREAT.
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    while (err == 0 && !content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(path.c_str());
        return failure("cannot write", path, err);
    }
    return vesk_core::ok();
}

}  // namespace vesk_runtime::private_dir
