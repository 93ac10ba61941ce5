#include "state/src/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace vesk_state {

using vesk_core::Result;
using vesk_core::VeskError;

namespace {

// What libpng's callbacks report back. Kept free of non-trivial members:
// libpng leaves an error through longjmp.
struct Session {
    char message[256] = {0};
    const std::uint8_t* in = nullptr;
    std::size_t in_size = 0;
    std::size_t in_pos = 0;
};

void set_message(Session* s, const char* text) {
    if (s->message[0] == 0) std::snprintf(s->message, sizeof s->message, "%s", text ? text : "PNG error");
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    set_message(static_cast<Session*>(png_get_error_ptr(png)), text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}


void on_read(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<Session*>(png_get_io_ptr(png));
    if (length > s->in_size - s->in_pos) png_error(png, "PNG data end early");
    std::memcpy(data, s->in + s->in_pos, length);
    s->in_pos += length;
}

std::string message_of(const Session& s, const char* fallback) {
    return s.message[0] ? std::string(s.message) : std::string(fallback);
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

// Reads the header and sets the RGB8 transformations; the rows are read by
// read_rows with the same structs.
bool decode_png(Session* s, std::vector<std::uint8_t>* pixels, Header* header) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, on_error, on_warning);
    if (!png) {
        set_message(s, "cannot create PNG decoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        set_message(s, "cannot create PNG decoder");
        return false;
    }
    // Allocated before setjmp and freed on both paths.
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_free(png, rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, s, on_read);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 0);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3)
        png_error(png, "unexpected PNG row layout");
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    if (height != 0 && row_bytes > std::numeric_limits<std::size_t>::max() / height)
        png_error(png, "PNG image too large");
    bool allocated = true;
    try {
        pixels->assign(row_bytes * height, 0);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) png_error(png, "out of memory while reading PNG");
    rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * (height ? height : 1)));
    for (png_uint_32 r = 0; r < height; ++r) rows[r] = pixels->data() + r * row_bytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    header->width = width;
    header->height = height;
    return true;
}

}  // namespace

Result<RgbImage> decode_png_rgb(std::span<const std::uint8_t> png) {
    Session s;
    s.in = png.data();
    s.in_size = png.size();
    RgbImage image;
    Header header;
    if (!decode_png(&s, &image.pixels, &header))
        return VeskError::invalid_argument(message_of(s, "PNG decoding failed"));
    image.width = header.width;
    image.height = header.height;
    return image;
}

}  // namespace vesk_state
