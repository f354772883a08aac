// Writes the screenshot corpus as PNG files (through libpng), to look at it:
//   build/png_corpus DIR [WIDTH HEIGHT]
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  // The count includes the program's name, so a width without a height is refused. Exit code 2
  // means wrong usage, 1 a failed write.
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s DIR [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  const int width = argc == 4 ? std::atoi(argv[2]) : 3840;
  const int height = argc == 4 ? std::atoi(argv[3]) : 2160;
  for (const auto scene : tovik::corpus::kScenes) {
    const auto start = std::chrono::steady_clock::now();
    const auto rgba = tovik::corpus::render(scene, width, height);
    // Taken before the file is written, so the printed time covers painting alone.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string path =
        std::string(argv[1]) + "/" + std::string(tovik::corpus::scene_name(scene)) + ".png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // The row stride of 0 tells libpng that rows are tightly packed, as `render` returns them. The
    // first failure ends the run, and pictures already written stay on disk.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), image.message);
      return 1;
    }
    std::printf("%s (painted in %.0f ms)\n", path.c_str(), ms);
  }
  return 0;
}
