// Arbitrary bytes into the settings reader: it must never crash or hang, and every
// rejection must come with a message that names its position.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tovik::settings_from_json(text, "C:\\Users\\Public\\Pictures\\Screenshots");
  if (!read) {
    if (read.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  // Whatever was read can be written and read back unchanged.
  auto written = tovik::settings_to_file_json(*read);
  if (!written) std::abort();
  auto again = tovik::settings_from_json(*written, "unused");
  if (!again || !(*again == *read)) std::abort();
  (void)tovik::validate_settings(*read);
  return 0;
}
