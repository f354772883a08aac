// settings.json: where it lives, reading it with the normalising pass, writing it
// back, and SettingsState, the shared holder of the current record.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "services.h"
#include "settings.h"

namespace tovik {

/// The services the settings file needs; all must outlive whatever holds this.
struct SettingsServices {
  FileSystem& files;
  ProcessRunner& processes;
  const Environment& environment;
};

/// Reads, parses and normalises the file (migrates the old hotkey, fills an empty
/// distribution, puts the detected user into a placeholder directory). Runs wsl.exe
/// at least once. The record is not validated.
std::expected<AppSettings, std::string> read_settings_file(const std::string& path,
                                                           const SettingsServices& services);

/// Writes the record in the file layout, replacing the old file atomically.
std::expected<void, std::string> write_settings_file(const std::string& path,
                                                     const AppSettings& settings,
                                                     FileSystem& files);

/// The current record of the process, shared by the event loop and captures.
/// Readers get copies; file work happens outside the record's lock.
class SettingsState {
 public:
  SettingsState(std::string path, AppSettings initial, SettingsServices services);
  SettingsState(const SettingsState&) = delete;
  SettingsState& operator=(const SettingsState&) = delete;

  const std::string& path() const { return path_; }

  /// A copy of the current record; a fresh default record once the lock is broken.
  AppSettings get() const;
  StorageMode storage_mode() const;

  /// Re-reads, validates and rewrites the file, then makes its record current.
  std::expected<AppSettings, std::string> reload();

  /// Flips the storage mode of the current record, validates, writes, makes current.
  std::expected<StorageMode, std::string> toggle_storage_mode();

  /// Test seam: marks the lock as broken, as if a holder had failed inside it.
  void break_lock_for_testing();

 private:
  std::expected<void, std::string> commit(const AppSettings& next);

  const std::string path_;
  SettingsServices services_;
  // Serialises "write the file, then replace the record" so the file and the
  // record cannot end up holding different writers' results. Taken before `mutex_`
  // and never by readers, so `get` never waits for the disk.
  std::mutex commit_mutex_;
  mutable std::shared_mutex mutex_;
  AppSettings settings_;  // guarded by mutex_
  bool broken_ = false;   // guarded by mutex_
};

/// Start-up: reads (normalises, validates, rewrites) the settings file in the
/// configuration folder, or creates it with the default record when it is missing.
/// A file that fails to read, parse or validate is left as it is.
std::expected<std::unique_ptr<SettingsState>, std::string> load_or_create_settings(
    const SettingsServices& services);

}  // namespace tovik
