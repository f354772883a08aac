// Screenshot temporaries that a write killed part-way left in the output folder.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/locks.h"
#include "base/services.h"

namespace tovik {

/// A temporary this old cannot belong to a write still running: a write takes
/// seconds even through a slow share.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

/// Whether `name` is exactly a name the store writes a picture under before it
/// moves it to its own: ".<stamp>.tmp" or ".<stamp>-<n>.tmp" with n 1..99 and the
/// stamp "YYYYMMDD-HHMMSS-mmm".
bool is_screenshot_temporary(std::string_view name);

/// The folder part of a stored screenshot's path (Windows form, a Linux path, or a
/// bare drive): what to list, and what to join a name to.
struct OutputFolder {
  std::string path;    ///< to list
  std::string prefix;  ///< the folder with its separator, to put a name after
};
/// Nothing when the path names no folder.
std::optional<OutputFolder> output_folder_of(std::string_view stored_file);

/// Removes, from `folder`, the files named as screenshot temporaries whose last
/// change is at least `kStaleTemporaryAge` before `now`; nothing else, never a folder
/// or a link. Returns how many went; a file that cannot be removed stays (it is only
/// clutter). Error: the listing's.
std::expected<int, std::string> remove_stale_temporaries(FileSystem& files,
                                                         const OutputFolder& folder,
                                                         std::chrono::system_clock::time_point now);

/// Sweeps each output folder at most once per run, after a capture has stored a
/// picture there. Never at start-up: listing a folder inside a distribution through
/// the share starts a stopped distribution. Thread-safe.
class TemporarySweeper {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;
  explicit TemporarySweeper(FileSystem& files, Now now = &std::chrono::system_clock::now)
      : files_(files), now_(std::move(now)) {}

  /// Sweeps the folder of `stored_file` unless it has been swept (or tried) in this
  /// run already; logs what went. Blocks on the listing: call it off the capture's
  /// path.
  void after_capture(std::string_view stored_file);

 private:
  FileSystem& files_;
  Now now_;
  Mutex mutex_;
  std::set<std::string> swept_ TOVIK_GUARDED_BY(mutex_);
};

}  // namespace tovik
