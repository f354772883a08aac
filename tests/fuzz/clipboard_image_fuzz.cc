// Whatever another program puts on the clipboard reaches these decoders: any bytes
// must give a picture of exactly width x height x 4 bytes or an error, never a read
// past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/win32/dib_image.h"
#include "platform/win32/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (auto image : {tovik::win32::decode_dib(bytes), tovik::win32::decode_png(bytes)}) {
    if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) {
      std::abort();
    }
  }
  return 0;
}
