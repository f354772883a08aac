#include "clipboard_png.h"

#include <png.h>

#include <new>

namespace tovik::gtk {
namespace {

// png_image owns libpng's state until freed.
class PngImage {
 public:
  PngImage() { image_.version = PNG_IMAGE_VERSION; }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  ~PngImage() { png_image_free(&image_); }
  png_image* get() { return &image_; }
  std::string reason() const {
    return image_.message[0] != '\0' ? std::string(image_.message) : "undecodable PNG";
  }

 private:
  png_image image_{};
};

}  // namespace

std::expected<RgbaImage, std::string> decode_complete_png(std::string_view bytes) {
  // GdkPixbuf's PNG loader reports success for data that ends part-way and fills the
  // missing rows with grey; libpng's whole-image reader fails instead.
  PngImage png;
  if (!png_image_begin_read_from_memory(png.get(), bytes.data(), bytes.size())) {
    return std::unexpected(png.reason());
  }
  png.get()->format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = png.get()->width;
  image.height = png.get()->height;
  try {
    image.pixels.resize(PNG_IMAGE_SIZE(*png.get()));
  } catch (const std::bad_alloc&) {
    // A header can claim any size; such a picture is as unusable as a broken one.
    return std::unexpected("PNG of " + std::to_string(image.width) + "x" +
                           std::to_string(image.height) + " pixels does not fit in memory");
  }
  if (!png_image_finish_read(png.get(), nullptr, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(png.reason());
  }
  return image;
}

}  // namespace tovik::gtk
