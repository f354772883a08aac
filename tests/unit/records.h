// The settings records, the time and the picture that the core's tests and the posix tests
// over the real disk start from, so that a case on either side means the same values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base/services.h"
#include "core/settings/settings.h"

namespace tovik::testing {

// What the program makes for a first start of Windows user alice whose WSL lists
// Ubuntu-22.04 first, with user alice in it.
inline AppSettings alice_defaults() {
  return AppSettings{.hotkey = "ALT+S",
                     .wsl_distro = "Ubuntu-22.04",
                     .wsl_output_dir = "/home/alice/screenshots",
                     .insertion_mode = InsertionMode::Paste,
                     .storage_mode = StorageMode::Wsl,
                     .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
}

// settings.json as the program writes alice_defaults(): the file's exact bytes.
inline constexpr const char* kAliceDefaultsFile =
    "{\n"
    "  \"hotkey\": \"ALT+S\",\n"
    "  \"wsl_distro\": \"Ubuntu-22.04\",\n"
    "  \"wsl_output_dir\": \"/home/alice/screenshots\",\n"
    "  \"insertion_mode\": \"paste\",\n"
    "  \"storage_mode\": \"wsl\",\n"
    "  \"windows_output_dir\": \"C:\\\\Users\\\\alice\\\\Pictures\\\\Screenshots\"\n"
    "}";

// alice's defaults, storing into `dir` inside the distribution.
inline AppSettings wsl_settings(std::string dir = "/home/alice/shots/") {
  AppSettings settings = alice_defaults();
  settings.wsl_output_dir = std::move(dir);
  return settings;
}

// A capture's time, and the stamp its file is named by.
inline const LocalTime kStampTime{2025, 1, 14, 9, 30, 5, 42};
inline const std::string kStamp = "20250114-093005-042";

// A 3x2 picture whose every byte differs from its neighbours.
inline ClipboardImage small_image() {
  ClipboardImage image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

}  // namespace tovik::testing
