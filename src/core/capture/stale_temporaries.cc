/*
 * Clears leftover temporary files out of a folder that has just received a screenshot. The stored
 * file's path yields the folder, a listing of it is filtered by entry kind, exact name pattern and
 * age, and what passes is removed. The sweeper remembers the folders it has taken on, so a later
 * capture into the same one returns early.
 */
#include "capture/stale_temporaries.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/logging.h"

namespace tovik {
namespace {

// True for empty text as well, so callers check lengths first.
bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS-mmm", as screenshot_stamp writes it.
bool is_stamp(std::string_view text) {
  // The size test comes first and keeps the indexing in range: 8 + 1 + 6 + 1 + 3 = 19.
  return text.size() == 19 && all_digits(text.substr(0, 8)) && text[8] == '-' &&
         all_digits(text.substr(9, 6)) && text[15] == '-' && all_digits(text.substr(16, 3));
}

}  // namespace

bool is_screenshot_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  // For the bare name ".tmp" the length wraps around, but substr clamps it and leaves "tmp", which
  // the size test below rejects.
  name = name.substr(1, name.size() - 1 - kSuffix.size());
  if (name.size() < 19 || !is_stamp(name.substr(0, 19))) return false;
  const std::string_view attempt = name.substr(19);
  if (attempt.empty()) return true;
  // The store tries "-1" to "-99"; a leading zero is never one of its names.
  return attempt.size() >= 2 && attempt.size() <= 3 && attempt[0] == '-' && attempt[1] != '0' &&
         all_digits(attempt.substr(1));
}

std::optional<OutputFolder> output_folder_of(std::string_view stored_file) {
  const std::size_t at = stored_file.find_last_of("/\\");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string prefix(stored_file.substr(0, at + 1));
  // "/" and "C:\" are listed with their separator; any other folder without it.
  const bool root = at == 0 || (at == 2 && stored_file[1] == ':');
  // "C:\shots\a.png" gives path "C:\shots" and prefix "C:\shots\"; "C:\a.png" gives "C:\" for
  // both.
  return OutputFolder{.path = root ? prefix : prefix.substr(0, at), .prefix = prefix};
}

std::expected<int, std::string> remove_stale_temporaries(
    FileSystem& files, const OutputFolder& folder, std::chrono::system_clock::time_point now) {
  auto entries = files.list_folder(folder.path);
  if (!entries) return std::unexpected(entries.error());
  int removed = 0;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind != FolderEntry::Kind::File || !is_screenshot_temporary(entry.name)) continue;
    // A modification time ahead of `now` gives a negative age, so that file stays.
    if (now - entry.modified < kStaleTemporaryAge) continue;
    if (files.remove_file(folder.prefix + entry.name)) ++removed;
  }
  return removed;
}

void TemporarySweeper::after_capture(std::string_view stored_file) {
  const auto folder = output_folder_of(stored_file);
  if (!folder) return;
  {
    MutexLock lock(mutex_);
    // The folder is recorded before the sweep, so concurrent captures cannot both sweep it and a
    // failed listing is not retried. The lock is released before the slow file work.
    if (!swept_.insert(folder->path).second) return;
  }
  auto removed = remove_stale_temporaries(files_, *folder, now_());
  if (!removed) {
    log_debug(
        "save.cleanup", std::nullopt,
        fmt::format("could not list {} for stale temporaries: {}", folder->path, removed.error()));
  } else if (*removed > 0) {
    log_info("save.cleanup", std::nullopt,
             fmt::format("removed {} stale temporary file(s) from {}", *removed, folder->path));
  }
}

}  // namespace tovik
