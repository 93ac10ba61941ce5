// What the benchmark programs share: alternating A/B rounds with medians
// and the ratio ours/theirs, screens to capture, and a daemon client that
// times whole answer lines.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/src/x11.hpp"

namespace vesk_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A failed run ends the benchmark through an exception, so that the X
// servers and daemons it started are stopped on the way out (see guarded).
[[noreturn]] inline void die(const std::string& what) { throw std::runtime_error(what); }

// Runs a benchmark's body; a failure is reported with exit status 1 after
// everything the body started has been stopped.
template <typename Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}

// One timed run: its wall time in ms, or a failure that ends the program.
using Run = std::function<void()>;

struct Pair {
    std::vector<double> ours, theirs;
};

// Runs `rounds` pairs, A then B in even rounds and B then A in odd ones, so
// both meet the same machine load; one untimed warm-up pair first.
// `after`, when given, runs untimed after each run (to stop what it
// started).
inline Pair alternate(int rounds, const Run& ours, const Run& theirs, const Run& after = {}) {
    auto settle = [&] {
        if (after) after();
    };
    ours();
    settle();
    theirs();
    settle();
    Pair p;
    auto time = [&](const Run& run, std::vector<double>& into) {
        const auto start = Clock::now();
        run();
        into.push_back(ms_since(start));
        settle();
    };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            time(ours, p.ours);
            time(theirs, p.theirs);
        } else {
            time(theirs, p.theirs);
            time(ours, p.ours);
        }
    }
    return p;
}

inline void report(const char* what, const char* ours_name, const char* theirs_name, const Pair& p,
                   const std::string& ours_extra = "", const std::string& theirs_extra = "") {
    const double a = median(p.ours), b = median(p.theirs);
    std::printf("%s (%zu alternating rounds)\n", what, p.ours.size());
    std::printf("  ours   %-44s median %8.2f ms%s\n", ours_name, a, ours_extra.c_str());
    std::printf("  theirs %-44s median %8.2f ms%s\n", theirs_name, b, theirs_extra.c_str());
    std::printf("  ratio ours/theirs %.3f\n", b > 0 ? a / b : 0.0);
}

inline vesk_core::x11::Connection connect(const std::string& display) {
    auto c = vesk_core::x11::open_connection(display);
    if (!c.ok()) die(c.error().text());
    return std::move(c).value();
}

enum class Screen { Plain, Text, Noise };

inline const char* screen_name(Screen s) {
    switch (s) {
        case Screen::Plain: return "plain";
        case Screen::Text: return "text";
        case Screen::Noise: return "noise";
    }
    return "";
}

// Paints the root window: one colour; a text editor's page (dark text on
// white in lines, a gutter with line numbers, a status bar); or noise.
inline void paint(const std::string& display, Screen screen) {
    auto conn = connect(display);
    xcb_connection_t* c = conn.get();
    const std::uint16_t width = conn.screen()->width_in_pixels, height = conn.screen()->height_in_pixels;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, conn.root(), 0, nullptr);
    auto fill = [&](std::uint32_t colour, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{x, y, w, h};
        xcb_poly_fill_rectangle(c, conn.root(), gc, 1, &r);
    };
    switch (screen) {
        case Screen::Plain:
            fill(0x3a6ea5, 0, 0, width, height);
            break;
        case Screen::Text: {
            fill(0xffffff, 0, 0, width, height);
            fill(0xf0f0f0, 0, 0, 48, height);                                     // gutter
            fill(0x2b2b2b, 0, 0, width, 28);                                      // title bar
            fill(0xdde4ee, 0, static_cast<std::int16_t>(height - 22), width, 22);  // status bar
            xcb_font_t font = xcb_generate_id(c);
            const std::string font_name = "9x15";
            xcb_open_font(c, font, static_cast<std::uint16_t>(font_name.size()), font_name.c_str());
            const char* words[] = {"return", "value", "of", "the", "std::vector<int>", "if", "(x", ">", "0)",
                                   "{", "}", "const", "auto&", "item", "=", "items[i];", "//", "capture", "the",
                                   "screen", "and", "encode", "it", "as", "PNG", "width", "height", "for"};
            std::mt19937 gen(7);
            for (int line = 0, y = 48; y < height - 30; ++line, y += 17) {
                const std::uint32_t grey[] = {0x888888, 0xf0f0f0};
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT,
                              std::vector<std::uint32_t>{grey[0], grey[1], font}.data());
                const std::string number = std::to_string(line + 1);
                xcb_image_text_8(c, static_cast<std::uint8_t>(number.size()), conn.root(), gc, 6,
                                 static_cast<std::int16_t>(y), number.c_str());
                std::string text(static_cast<std::size_t>(gen() % 8) * 4, ' ');
                const std::size_t words_in_line = gen() % 12;
                for (std::size_t k = 0; k < words_in_line; ++k) {
                    text += words[gen() % (sizeof words / sizeof *words)];
                    text += ' ';
                }
                if (text.size() > 130) text.resize(130);
                const std::uint32_t ink = (line % 7 == 3) ? 0x008000 : (line % 5 == 1 ? 0x0000c0 : 0x202020);
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND,
                              std::vector<std::uint32_t>{ink, 0xffffff}.data());
                if (!text.empty())
                    xcb_image_text_8(c, static_cast<std::uint8_t>(text.size()), conn.root(), gc, 60,
                                     static_cast<std::int16_t>(y), text.c_str());
            }
            xcb_close_font(c, font);
            break;
        }
        case Screen::Noise: {
            std::mt19937 gen(3);
            const std::uint16_t strip = 32;
            std::vector<std::uint32_t> pixels(std::size_t{width} * strip);
            for (std::uint16_t top = 0; top < height; top += strip) {
                for (auto& p : pixels) p = gen() & 0xffffff;
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn.root(), gc, width, strip, 0,
                              static_cast<std::int16_t>(top), 0, 24, static_cast<std::uint32_t>(pixels.size() * 4),
                              reinterpret_cast<const std::uint8_t*>(pixels.data()));
            }
            break;
        }
    }
    if (!conn.sync().ok()) die("painting the screen failed");
}

// Standard Base64 decoding of a string known to be well-formed.
inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
    auto value = [](char ch) -> int {
        if (ch >= 'A' && ch <= 'Z') return ch - 'A';
        if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
        if (ch >= '0' && ch <= '9') return ch - '0' + 52;
        if (ch == '+') return 62;
        if (ch == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int have = 0;
    for (char ch : text) {
        const int v = value(ch);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> have));
        }
    }
    return out;
}

}  // namespace vesk_bench
