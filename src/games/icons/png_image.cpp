#include "games/icons/png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace kova::games {
namespace {

struct ByteSink {
  std::vector<std::uint8_t>* bytes;
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
  sink->bytes->insert(sink->bytes->end(), data, data + length);
}

void no_flush(png_structp) {}

// Failures become results: nothing is printed, the message is ours.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

struct ByteSource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->offset < length) png_error(png, "truncated PNG");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

// libpng reports errors by longjmp: everything that owns memory lives outside these
// functions, and nothing with a destructor is created between setjmp and the end.
bool write_rows(png_structp png, png_infop info, const std::uint8_t* rgba, std::uint32_t width,
                std::uint32_t height, ByteSink* sink) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, append_bytes, no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * width * 4));
  png_write_end(png, nullptr);
  return true;
}

bool read_rows(png_structp png, png_infop info, ByteSource* source, RgbaImage* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, read_bytes);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(out->width) * 4) png_error(png, "unexpected row size");
  out->rgba.resize(static_cast<std::size_t>(out->width) * out->height * 4);
  for (std::uint32_t y = 0; y < out->height; ++y)
    png_read_row(png, out->rgba.data() + static_cast<std::size_t>(y) * out->width * 4, nullptr);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return fail("PNG 像素数据不足");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (!png) return fail("PNG 编码失败");
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> bytes;
  ByteSink sink{&bytes};
  const bool written = info && write_rows(png, info, rgba.data(), width, height, &sink);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!written) return fail("PNG 编码失败");
  return bytes;
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png_bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (!png) return fail("PNG 解码失败");
  png_infop info = png_create_info_struct(png);
  ByteSource source{png_bytes};
  RgbaImage image;
  const bool read = info && read_rows(png, info, &source, &image);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!read) return fail("PNG 解码失败");
  return image;
}

}  // namespace kova::games
