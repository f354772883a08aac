#include "packed_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "packed_data.h"

namespace tovik {
namespace {

// The embedded bytes were compressed by the build and are checked by the tests,
// so a failure here means a corrupted program; the body then stays empty.
std::string decompress(const embedded::WebFile& file) {
  std::string body(file.size, '\0');
  std::size_t decoded_size = body.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      file.brotli.size(), reinterpret_cast<const std::uint8_t*>(file.brotli.data()), &decoded_size,
      reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) return {};
  return body;
}

class PackedFiles final : public EmbeddedFiles {
 public:
  std::optional<EmbeddedFile> find(std::string_view path) const override {
    const auto files = embedded::web_files();
    const auto it = std::ranges::find(files, path, &embedded::WebFile::path);
    if (it == files.end()) return std::nullopt;
    return EmbeddedFile{.body = decompress(*it),
                        .script_hash_source = std::string(it->script_hash_source)};
  }
  std::string_view window_icon_rgba() const override { return embedded::window_icon_rgba(); }
};

}  // namespace

const EmbeddedFiles& packed_web_files() {
  static const PackedFiles files;
  return files;
}

}  // namespace tovik
