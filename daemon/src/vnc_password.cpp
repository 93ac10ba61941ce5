#include "daemon/src/vnc_password.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/spawn.hpp"
#include "core/src/unique_fd.hpp"
#include "runtime/src/private_dir.hpp"

namespace vesk_daemon::vnc {
namespace {

using vesk_core::VeskError;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

VeskError failed(const std::string& why) { return VeskError::spawn_failed("vncpasswd: " + why); }

// Runs "vncpasswd -f" with `in` as its standard input and `out` as its
// standard output; its exit status, or the error of the start.
vesk_core::Result<pid_t> run_filter(int in, int out) {
    vesk_core::SpawnRequest request;
    request.argv = {"vncpasswd", "-f"};
    request.in_fd = in;
    request.out_fd = out;
    request.err = vesk_core::Stdio::Null;
    auto pid = vesk_core::spawn_process(request);
    if (!pid.ok()) return failed(pid.error().detail());
    return pid;
}

}  // namespace

vesk_core::Result<std::string> random_password() {
    std::string password;
    while (password.size() < kPasswordLength) {
        unsigned char byte = 0;
        ssize_t n = ::getrandom(&byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return VeskError::spawn_failed("cannot make a VNC password: " + vesk_core::os_error_text(errno));
        // 248 = 4 x 62: the bytes above it are dropped so that every
        // character is equally likely.
        if (byte < 248) password += kAlphabet[byte % kAlphabet.size()];
    }
    return password;
}

vesk_core::Status write_password_file(const std::string& path, const std::string& password) {
    VESK_TRY(vesk_runtime::private_dir::write_secret(path, ""));
    vesk_core::UniqueFd out(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!out) return failed("cannot open " + path + ": " + vesk_core::os_error_text(errno));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(vesk_core::os_error_text(errno));
    vesk_core::UniqueFd read_end(pipe_fds[0]);
    vesk_core::UniqueFd write_end(pipe_fds[1]);
    auto pid = run_filter(read_end.get(), out.get());
    read_end.reset();
    out.reset();
    if (!pid) {
        ::unlink(path.c_str());
        return pid.take_error();
    }
    const std::string line = password + "\n";
    // A vncpasswd that exits early makes the write fail (EPIPE); its exit
    // status tells the rest.
    ssize_t ignored = ::write(write_end.get(), line.data(), line.size());
    (void)ignored;
    write_end.reset();
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    struct stat st {};
    if (status != 0 || ::stat(path.c_str(), &st) != 0 || st.st_size != 8) {
        ::unlink(path.c_str());
        return failed("cannot write the password file " + path);
    }
    return vesk_core::ok();
}

std::string password_file_name(std::string_view display) {
    std::string name;
    for (char c : display.starts_with(':') ? display.substr(1) : display)
        name += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ? c : '_';
    return name + ".vncpasswd";
}

PasswordFile& PasswordFile::operator=(PasswordFile&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PasswordFile::~PasswordFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace vesk_daemon::vnc
