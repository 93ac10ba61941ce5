// X access control of the displays the daemon creates: a fresh random cookie
// per display, in an authority file of the private directory that the X
// server reads at start and that every child on the display is given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/x11_auth.hpp"

namespace vesk_runtime::xauth {

class DisplayAuthority {
public:
    // Makes a new cookie for `display` (":N"), writes "<N>.xauthority"
    // (mode 0600) in the private directory, and lists the cookie for the
    // process's own connections to that display.
    static vesk_core::Result<DisplayAuthority> create(std::string_view display);

    DisplayAuthority(DisplayAuthority&& other) noexcept;
    DisplayAuthority& operator=(DisplayAuthority&& other) noexcept;
    DisplayAuthority(const DisplayAuthority&) = delete;
    DisplayAuthority& operator=(const DisplayAuthority&) = delete;
    // Forgets the cookie and removes the file.
    ~DisplayAuthority();

    const std::string& file() const { return file_; }

private:
    DisplayAuthority(std::string display, std::string file, const vesk_core::x11::Cookie& cookie)
        : display_(std::move(display)), file_(std::move(file)), cookie_(cookie) {}
    void release() noexcept;

    std::string display_;
    std::string file_;
    vesk_core::x11::Cookie cookie_{};
};

// The environment of a child started on `display`: DISPLAY, and XAUTHORITY
// when the display is one of ours (others keep the daemon's own authority).
std::vector<std::pair<std::string, std::string>> child_environment(std::string_view display);

// The bytes of an authority file with one entry that gives `cookie` for
// display number `number` on any host.
std::string authority_entry(std::string_view number, std::string_view cookie);

}  // namespace vesk_runtime::xauth
