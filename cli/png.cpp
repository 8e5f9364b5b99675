#include "cli/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "cli/file.h"
namespace zc::cli {

namespace {

// libpng's texts are English and technical; the caller words the failure.
[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

enum class Decoded { Ok, Broken, TooLarge };

struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  Image* image = nullptr;
  std::vector<png_bytep>* rows = nullptr;
};

// libpng reports errors by longjmp out of this frame, so it holds no object
// with a destructor; everything it fills lives in the caller.
Decoded decode(Decoder& d) {
  if (setjmp(png_jmpbuf(d.png))) return Decoded::Broken;
  png_init_io(d.png, d.file);
  png_set_sig_bytes(d.png, 8);
  png_read_info(d.png, d.info);
  const png_uint_32 w = png_get_image_width(d.png, d.info);
  const png_uint_32 h = png_get_image_height(d.png, d.info);
  if (w > static_cast<png_uint_32>(kMaxPngSide) || h > static_cast<png_uint_32>(kMaxPngSide)) {
    return Decoded::TooLarge;
  }
  const int type = png_get_color_type(d.png, d.info);
  // Palette to RGB, grey below 8 bits to 8, a transparency chunk to alpha.
  png_set_expand(d.png);
  if (png_get_bit_depth(d.png, d.info) == 16) png_set_scale_16(d.png);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(d.png);
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(d.png, d.info, PNG_INFO_tRNS) == 0) {
    png_set_add_alpha(d.png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  if (png_get_rowbytes(d.png, d.info) != 4 * static_cast<size_t>(w)) return Decoded::Broken;

  d.image->width = static_cast<int>(w);
  d.image->height = static_cast<int>(h);
  d.image->premultiplied = false;
  d.image->rgba.resize(4 * static_cast<size_t>(w) * h);
  d.rows->resize(h);
  for (png_uint_32 y = 0; y < h; ++y) (*d.rows)[y] = d.image->rgba.data() + 4 * static_cast<size_t>(w) * y;
  png_read_image(d.png, d.rows->data());
  // The trailing chunks are not read: a file cut after its pixel data still
  // shows, as it does in other viewers.
  return Decoded::Ok;
}

}  // namespace

Result<Image> readPng(const std::string& path) {
  // Streamed from the file, never read whole: the input may be anything,
  // even a device that never ends.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Fail("No se pudo abrir " + path + ": es una carpeta");
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail("No se pudo abrir " + path);
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return Fail(path + " no es una imagen PNG");
  }

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Fail("No hay memoria para leer " + path);
  }
  Image image;
  std::vector<png_bytep> rows;
  Decoder d{png, info, file.get(), &image, &rows};
  Decoded outcome = Decoded::Broken;
  bool noMemory = false;
  try {
    outcome = decode(d);
  } catch (const std::bad_alloc&) {
    noMemory = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (noMemory) return Fail("No hay memoria para leer " + path);
  switch (outcome) {
    case Decoded::Ok: return image;
    case Decoded::TooLarge:
      return Fail("La imagen " + path + " es demasiado grande (como máximo " + std::to_string(kMaxPngSide) +
                  " × " + std::to_string(kMaxPngSide) + " píxeles)");
    case Decoded::Broken: break;
  }
  return Fail("La imagen PNG " + path + " está dañada o no se puede leer");
}

Result<void> writePng(const std::string& path, const Image& image) {
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.width < 1 || image.height < 1 || image.rgba.size() < 4 * pixels) {
    return Fail("No se pudo escribir " + path + ": la imagen está vacía");
  }
  std::vector<uint8_t> straight(image.rgba.begin(),
                                image.rgba.begin() + static_cast<std::ptrdiff_t>(4 * pixels));
  if (image.premultiplied) {
    for (size_t i = 0; i < pixels; ++i) {
      uint8_t* p = straight.data() + 4 * i;
      const unsigned a = p[3];
      for (int ch = 0; ch < 3; ++ch) {
        // Rounded, and capped: a premultiplied channel above its alpha is
        // malformed but must not wrap around.
        p[ch] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[ch] * 255u + a / 2) / a));
      }
    }
  }
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(image.width);
  out.height = static_cast<png_uint_32>(image.height);
  out.format = PNG_FORMAT_RGBA;
  const int written = png_image_write_to_file(&out, path.c_str(), 0, straight.data(), 0, nullptr);
  png_image_free(&out);
  if (!written) return Fail("No se pudo escribir " + path);
  return {};
}

}  // namespace zc::cli
