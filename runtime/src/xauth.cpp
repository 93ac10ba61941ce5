#include "runtime/src/xauth.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/spawn.hpp"
#include "core/src/x11_auth.hpp"
#include "runtime/src/private_dir.hpp"

namespace vesk_runtime::xauth {
namespace {

using vesk_core::VeskError;

// Any host: the entry matches every address a client may use for the number.
constexpr std::uint16_t kFamilyWild = 0xffff;

void put_field(std::string& out, std::string_view bytes) {
    out += static_cast<char>((bytes.size() >> 8) & 0xff);
    out += static_cast<char>(bytes.size() & 0xff);
    out += bytes;
}

vesk_core::Status random_bytes(void* buf, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return VeskError::spawn_failed("cannot make a cookie: " + vesk_core::os_error_text(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return vesk_core::ok();
}

}  // namespace

std::string authority_entry(std::string_view number, std::string_view cookie) {
    std::string out;
    out += static_cast<char>(kFamilyWild >> 8);
    out += static_cast<char>(kFamilyWild & 0xff);
    put_field(out, "");
    put_field(out, number);
    put_field(out, vesk_core::x11::kCookieProtocol);
    put_field(out, cookie);
    return out;
}

vesk_core::Result<DisplayAuthority> DisplayAuthority::create(std::string_view display) {
    std::string_view number = display.size() > 1 && display[0] == ':' ? display.substr(1) : std::string_view{};
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
        return VeskError::invalid_argument("no authority for display " + std::string(display));
    vesk_core::x11::DisplayAuth auth;
    VESK_TRY(random_bytes(auth.cookie.data(), auth.cookie.size()));
    auto file = private_dir::file(std::string(number) + ".xauthority");
    if (!file) return file.take_error();
    const std::string_view cookie(reinterpret_cast<const char*>(auth.cookie.data()), auth.cookie.size());
    VESK_TRY(private_dir::write_secret(*file, authority_entry(number, cookie)));
    auth.file = *file;
    vesk_core::x11::remember_display_auth(display, auth);
    return DisplayAuthority(std::string(display), std::move(auth.file), auth.cookie);
}

DisplayAuthority::DisplayAuthority(DisplayAuthority&& other) noexcept
    : display_(std::move(other.display_)), file_(std::exchange(other.file_, {})), cookie_(other.cookie_) {}

DisplayAuthority& DisplayAuthority::operator=(DisplayAuthority&& other) noexcept {
    if (this != &other) {
        release();
        display_ = std::move(other.display_);
        file_ = std::exchange(other.file_, {});
        cookie_ = other.cookie_;
    }
    return *this;
}

DisplayAuthority::~DisplayAuthority() { release(); }

void DisplayAuthority::release() noexcept {
    if (file_.empty()) return;
    // Only our own entry goes: another authority made for the same name
    // since then stays listed.
    if (auto listed = vesk_core::x11::display_auth(display_); listed && listed->cookie == cookie_)
        vesk_core::x11::forget_display_auth(display_);
    ::unlink(file_.c_str());
    file_.clear();
}

std::vector<std::pair<std::string, std::string>> child_environment(std::string_view display) {
    std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", std::string(display)}};
    if (auto auth = vesk_core::x11::display_auth(display)) env.emplace_back("XAUTHORITY", auth->file);
    return env;
}

}  // namespace vesk_runtime::xauth
