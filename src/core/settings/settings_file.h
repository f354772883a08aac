// settings.json: where it lives, reading it with the normalising pass, writing it
// back, and SettingsState, the shared holder of the current record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/locks.h"
#include "base/services.h"
#include "settings/settings.h"

namespace tovik {

/// The settings file's name in the per-user configuration folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";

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

/// Whether normalising the directory puts the detected user into it: empty, or
/// starting with the placeholder user's home.
bool output_dir_needs_user(std::string_view wsl_output_dir);

/// The names the detection of a settings read gives: the distribution (the stored
/// one, or the first listed when none is stored) and the Linux user in it.
struct DetectedNames {
  std::string distro;
  std::string user;
  bool distro_listed = false;  ///< none was stored: `distro` is the first listed
};

/// A settings file holds six short values; one larger than this is refused unread.
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{1024} * 1024;

/// Writes the record in the file layout, replacing the old file atomically; a file
/// that holds exactly that text already is not written.
std::expected<void, std::string> write_settings_file(const std::string& path,
                                                     const AppSettings& settings,
                                                     FileSystem& files);

class Executor;

/// The current record of the process, shared by the event loop and captures.
/// Readers get copies; file work happens outside the record's lock.
class SettingsState;

/// A reload whose file has been read and checked while the user detection still
/// runs, on a worker of the executor from `start_detection` on; `finish` takes its
/// names. Destroying it unfinished drops a detection that has not begun, waits for
/// one that has, and changes nothing.
class PendingReload {
 public:
  PendingReload(SettingsState& state, std::string text, AppSettings record,
                SettingsServices services);
  PendingReload(PendingReload&&) = default;
  PendingReload& operator=(PendingReload&&) = delete;
  ~PendingReload();

  /// Queues the detection (wsl.exe) on `tasks`; at most once.
  void start_detection(Executor& tasks);

  /// Waits for the detection (running it here when no worker has begun it: the
  /// executor may have none to spare), then validates, writes and makes the record
  /// current as `SettingsState::reload` does, with its failure texts.
  std::expected<AppSettings, std::string> finish();

 private:
  struct Detection;

  SettingsState* state_;
  std::string text_;    // the file's text the record was read from
  AppSettings record_;  // read and cleaned, the detected names not yet in
  SettingsServices services_;
  std::shared_ptr<Detection> detection_;  // shared with the queued work
};

class SettingsState {
 public:
  /// `fallback` is what readers get once the lock is broken: made once, so that no
  /// reader ever waits on a child process.
  SettingsState(std::string path, AppSettings initial, SettingsServices services,
                AppSettings fallback);
  SettingsState(const SettingsState&) = delete;
  SettingsState& operator=(const SettingsState&) = delete;

  const std::string& path() const { return path_; }

  /// A copy of the current record; the fallback record once the lock is broken. Never
  /// runs a child process: the event loop asks for it.
  AppSettings get() const;
  StorageMode storage_mode() const;

  /// Re-reads, validates and rewrites the file, then makes its record current. Nothing
  /// the user saves is written over: when the file changed after it was read, only the
  /// detected names go into the new content (which becomes current), or the file is
  /// left alone when that content does not read or breaks a rule. Returns the record
  /// as read (what a capture stores with).
  std::expected<AppSettings, std::string> reload();

  /// `reload` in two halves, so a capture need not wait on wsl.exe before its overlay:
  /// reads and parses the file and checks every rule that the detected names cannot
  /// change now; the detection comes later. The failure texts are `reload`'s.
  std::expected<PendingReload, std::string> begin_reload();

  /// Reads the file as `reload` does, flips its storage mode, validates, writes and
  /// makes the result current. Runs wsl.exe (the user detection of every read). An
  /// edit saved meanwhile keeps its content and gets the flipped mode; when that does
  /// not read or breaks a rule, the file is left alone and that is the error.
  std::expected<StorageMode, std::string> toggle_storage_mode();

  /// Test seam: marks the lock as broken, as if a holder had failed inside it.
  void break_lock_for_testing();

 private:
  friend class PendingReload;
  // Validates the record read from the file's text `base`, writes it back (merged
  // into an edit made since) and makes it current; returns the record as read.
  std::expected<AppSettings, std::string> validate_and_commit(const std::string& base,
                                                              const AppSettings& record,
                                                              const DetectedNames& names);
  void make_current(const AppSettings& next) TOVIK_REQUIRES(commit_mutex_);

  const std::string path_;
  SettingsServices services_;
  // Serialises "write the file, then replace the record" so the file and the
  // record cannot end up holding different writers' results. Taken before `mutex_`
  // and never by readers, so `get` never waits for the disk.
  Mutex commit_mutex_ TOVIK_ACQUIRED_BEFORE(mutex_);
  mutable SharedMutex mutex_;
  AppSettings settings_ TOVIK_GUARDED_BY(mutex_);
  // Set only by a holder that failed inside the lock (nothing in this file can
  // today): from then on the record is not trusted and readers get defaults, rather
  // than a record a failed writer may have left half replaced.
  bool broken_ TOVIK_GUARDED_BY(mutex_) = false;
  const AppSettings fallback_;
};

/// settings.json in the per-user configuration folder.
std::expected<std::string, std::string> settings_file_path(const Environment& environment);

/// The record a capture would use now, without writing anything: the file read,
/// normalised and validated, or the default record (validated) when there is no
/// file. For a process that runs beside the program and must not touch its file, and
/// for a quick one: wsl.exe runs only for a name the stored place lacks (a WSL-mode
/// record without a distribution, or whose directory needs the user).
std::expected<AppSettings, std::string> read_settings_in_memory(const SettingsServices& services);

/// Start-up: reads (normalises, validates, rewrites) the settings file in the
/// configuration folder, or creates it with the default record when it is missing.
/// A file that fails to read, parse or validate is left as it is, and so is one
/// larger than `kMaxSettingsFileBytes`; a file saved meanwhile is kept (as `reload`).
std::expected<std::unique_ptr<SettingsState>, std::string> load_or_create_settings(
    const SettingsServices& services);

}  // namespace tovik
