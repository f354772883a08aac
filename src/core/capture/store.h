// Storing one clipboard picture as a uniquely named, verified PNG, inside a WSL
// distribution (through the \\wsl$ share) or in a Windows folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/background_work.h"
#include "base/services.h"
#include "settings/settings.h"

namespace tovik {

/// How long the store's file work (name search, write, move, read-back) may take
/// before the capture gives up on it: a healthy share takes well under a second for
/// a full screen, while a \\wsl$ share whose distribution hangs may never answer.
inline constexpr std::chrono::milliseconds kFileTimeLimit = std::chrono::seconds(30);

struct SavedScreenshot {
  std::string file_path;      ///< the file written and verified (Windows form)
  std::string reported_path;  ///< what the user gets: the Linux path in WSL mode
};

struct StoreServices {
  ProcessRunner& runner;
  /// Runs the store's file work, with its files; work given up on and still stuck on
  /// a share or drive makes the next store there end at once with the text of the
  /// limit, without sending another thread after it.
  BackgroundWork& background;
  const Environment& environment;  ///< local time for the file name
  std::uint64_t operation_id = 0;  ///< the capture's, for the store's one debug line
  /// Past it the call fails and the work it leaves running removes what it writes.
  std::chrono::milliseconds file_time_limit = kFileTimeLimit;
};

/// Writes `image` as PNG under the configured folder of `settings` (which has
/// passed validation) and reads it back to check it.
std::expected<SavedScreenshot, std::string> save_screenshot(const ClipboardImage& image,
                                                            const AppSettings& settings,
                                                            const StoreServices& services);

/// The PNG file of `image`, or why it cannot be one (a buffer that does not match the
/// stated size, a picture the encoder refuses): what every store writes. The
/// encoder's helpers run through `side_by_side`, one per core as it picks them.
std::expected<std::string, std::string> encode_screenshot(const ClipboardImage& image,
                                                          const SideBySide& side_by_side);

/// "%Y%m%d-%H%M%S-%3f" of a local time.
std::string screenshot_stamp(const LocalTime& time);

/// The name for counter n: stamp.png, then stamp-1.png ... stamp-999.png.
std::string screenshot_name(std::string_view stamp, int counter);

/// What `reported_path` is for a file called `name` in the folder that `settings`
/// configure: the Linux path in WSL mode, the joined Windows-mode path otherwise.
std::string reported_path_for(const AppSettings& settings, std::string_view name);

/// Joins a Windows-mode folder and a file name. A folder written as a Linux path
/// is joined with "/"; otherwise a backslash goes between them unless the folder
/// is empty, already ends in a separator, or is a bare drive such as "C:".
std::string join_output_path(std::string_view folder, std::string_view name);

}  // namespace tovik
