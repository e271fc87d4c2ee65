/*
 * Converts between packed RGB and PNG through libpng, which reports errors by a long jump rather
 * than a return value. Both directions follow one order: create the structs, set up their release,
 * size or declare the vectors, set the jump point, and only then do the reading or writing. An
 * error after that lands at the jump point and leaves as std::runtime_error.
 */
#include "host/harness/png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/harness/outputfile.h"

namespace frost::host {

namespace {

// unique_ptr calls this only for a non-null stream, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Saves the message in the caller's `error` string, which libpng carries as its error pointer,
// then jumps. libpng requires that an error handler does not return.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    auto* what = static_cast<std::string*>(png_get_error_ptr(png));
    if (what) *what = message;
    png_longjmp(png, 1);
}

// Deliberately empty: without a handler libpng prints its warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

void WritePng(const std::filesystem::path& file, int width, int height, const uint8_t* rgb) {
    OutputFile out(file);
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    if (!png) throw std::runtime_error("libpng: out of memory");
    png_infop info = png_create_info_struct(png);
    // In place before `info` is checked, so that the throw below still frees `png`.
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_write_struct(png, info); }
    } release{&png, &info};
    if (!info) throw std::runtime_error("libpng: out of memory");

    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3);

    // Zero on the first pass, nonzero when PngError jumps back. Throwing from here keeps the
    // exception from having to pass through libpng's C frames.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot write " + file.string() + ": " + error);
    png_init_io(png, out.stream());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // No time stamp or other varying chunk: the same frame gives the same file.
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    // Reached only when libpng finished; a throw before this drops a staged file and leaves the
    // earlier picture.
    out.commit();
}

PngImage ReadPng(const std::filesystem::path& file) {
    File in(std::fopen(file.c_str(), "rb"));
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::string error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    if (!png) throw std::runtime_error("libpng: out of memory");
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info) throw std::runtime_error("libpng: out of memory");

    PngImage image;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot read " + file.string() + ": " + error);
    png_init_io(png, in.get());
    png_read_info(png, info);
    // Together these bring palette, gray, 16-bit and alpha pictures to three bytes a pixel; alpha
    // is dropped, not blended. png_read_update_info must follow, so that the row size checked
    // below is the converted one: an 8-bit gray row 320 wide goes from 320 to 960 bytes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != static_cast<size_t>(image.width) * 3)
        throw std::runtime_error(file.string() + ": not an 8-bit RGB picture");
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    // The row pointers are taken after `rgb` has its final size, since resizing may move its
    // buffer.
    rows.resize(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<size_t>(y)] = image.rgb.data() + static_cast<size_t>(y) * image.width * 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return image;
}

}  // namespace frost::host
