#include "settings_file.h"

#include <exception>
#include <system_error>
#include <utility>

#include "defaults.h"
#include "utf8.h"

namespace tovik {
namespace {

// The folder comes from the platform in its own form: a Windows folder uses
// backslashes, a POSIX one slashes.
std::string join_path(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.ends_with('/') || dir.ends_with('\\')) return dir + std::string(name);
  const bool windows_form =
      dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos;
  return dir + (windows_form ? '\\' : '/') + std::string(name);
}

bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Earlier versions stored Ctrl+Alt+S style shortcuts; the program now uses Alt+S.
std::string normalise_hotkey(const std::string& stored) {
  if (equals_ascii_folded(stored, "ctrl+alt+s") ||
      equals_ascii_folded(stored, "ctrl+alt+shift+s")) {
    return "ALT+S";
  }
  return std::string(trim_unicode(stored));
}

// "user" is the placeholder a directory gets when no user could be detected; it is
// replaced as soon as one can be.
std::string normalise_output_dir(const std::string& stored, const std::string& user) {
  constexpr std::string_view kPlaceholderHome = "/home/user/";
  std::string dir = clean_text(stored);
  if (dir == "/home/user/screenshots") {
    dir = "/home/" + user + "/screenshots";
  } else if (dir.starts_with(kPlaceholderHome)) {
    dir = "/home/" + user + "/" + dir.substr(kPlaceholderHome.size());
  }
  if (dir.empty()) dir = "/home/" + user + "/screenshots";
  return dir;
}

// The part of normalising that needs no detection.
AppSettings cleaned(AppSettings record) {
  record.hotkey = normalise_hotkey(record.hotkey);
  record.wsl_distro = clean_text(record.wsl_distro);
  return record;
}

std::string detect_distro(const SettingsServices& services) {
  return detect_default_distro(services.processes).value_or(std::string(kFallbackDistro));
}

std::string detect_user(const std::string& distro, const SettingsServices& services) {
  std::optional<std::string> user = detect_wsl_user(services.processes, distro);
  if (!user) user = fallback_user(services.processes, services.environment);
  return std::move(*user);
}

DetectedNames detect_names(std::string distro, const SettingsServices& services) {
  if (distro.empty()) distro = detect_distro(services);
  std::string user = detect_user(distro, services);
  return {.distro = std::move(distro), .user = std::move(user)};
}

AppSettings with_names(AppSettings record, const DetectedNames& names) {
  record.wsl_distro = names.distro;
  record.wsl_output_dir = normalise_output_dir(record.wsl_output_dir, names.user);
  return record;
}

AppSettings normalise(AppSettings record, const SettingsServices& services) {
  record = cleaned(std::move(record));
  // Detected on every read, whether or not the directory holds the placeholder.
  const DetectedNames names = detect_names(record.wsl_distro, services);
  return with_names(std::move(record), names);
}

std::expected<void, std::string> validated(const AppSettings& record) {
  if (auto broken_rule = validate_settings(record)) return std::unexpected(*broken_rule);
  return {};
}

// Read and parsed, not normalised.
std::expected<AppSettings, std::string> read_record(const std::string& path,
                                                    const SettingsServices& services) {
  auto text = services.files.read_file(path);
  if (!text) return std::unexpected("failed to read settings file " + path + ": " + text.error());
  if (!is_valid_utf8(*text)) {
    return std::unexpected("failed to read settings file " + path +
                           ": stream did not contain valid UTF-8");
  }
  auto record = settings_from_json(*text, services.environment);
  if (!record)
    return std::unexpected("failed to parse settings file " + path + ": " + record.error());
  return record;
}

// The rules a capture checks before its overlay: those whose outcome the detection
// cannot change. A distribution is only ever detected as a plain name, which passes
// its rules; a directory that takes the detected user is checked once the user is
// known (a user such as ".." breaks a rule of its own, and the first broken rule is
// the one reported), and a folder of any user stands in for it until then.
std::expected<void, std::string> validated_before_detection(AppSettings record) {
  if (record.wsl_distro.empty()) record.wsl_distro = std::string(kFallbackDistro);
  record.wsl_output_dir = output_dir_needs_user(record.wsl_output_dir)
                              ? std::string("/home/user/screenshots")
                              : normalise_output_dir(record.wsl_output_dir, "user");
  return validated(record);
}

}  // namespace

bool output_dir_needs_user(std::string_view wsl_output_dir) {
  const std::string dir = clean_text(wsl_output_dir);
  return dir.empty() || dir.starts_with("/home/user/");
}

std::expected<AppSettings, std::string> read_settings_file(const std::string& path,
                                                           const SettingsServices& services) {
  auto record = read_record(path, services);
  if (!record) return record;
  return normalise(std::move(*record), services);
}

std::expected<void, std::string> write_settings_file(const std::string& path,
                                                     const AppSettings& settings,
                                                     FileSystem& files) {
  auto json = settings_to_file_json(settings);
  if (!json) return std::unexpected("failed to serialize settings: " + json.error());
  // A file that holds the text already is left alone: a full disk or a read-only
  // configuration folder then stops neither a start nor a capture.
  if (auto on_disk = files.read_file(path); on_disk && *on_disk == *json) return {};
  // Replaced, not rewritten in place: a crash mid-write must not leave a truncated
  // file that would stop the next start-up.
  if (auto written = files.replace_file(path, *json); !written) {
    return std::unexpected("failed to write settings file " + path + ": " + written.error());
  }
  return {};
}

SettingsState::SettingsState(std::string path, AppSettings initial, SettingsServices services)
    : path_(std::move(path)), services_(services), settings_(std::move(initial)) {}

AppSettings SettingsState::get() const {
  {
    ReaderLock lock(mutex_);
    if (!broken_) return settings_;
  }
  return default_settings(services_.processes, services_.environment);
}

StorageMode SettingsState::storage_mode() const { return get().storage_mode; }

std::expected<AppSettings, std::string> SettingsState::reload() {
  auto record = read_settings_file(path_, services_);
  if (!record) return std::unexpected(record.error());
  return validate_and_commit(*record);
}

std::expected<PendingReload, std::string> SettingsState::begin_reload() {
  auto record = read_record(path_, services_);
  if (!record) return std::unexpected(record.error());
  AppSettings clean_record = cleaned(std::move(*record));
  if (auto valid = validated_before_detection(clean_record); !valid) {
    return std::unexpected(valid.error());
  }
  return PendingReload(*this, std::move(clean_record), services_);
}

std::expected<AppSettings, std::string> SettingsState::validate_and_commit(
    const AppSettings& record) {
  if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
  MutexLock commit_lock(commit_mutex_);
  if (auto done = commit(record); !done) return std::unexpected(done.error());
  return record;
}

PendingReload::PendingReload(SettingsState& state, AppSettings record, SettingsServices services)
    : state_(&state), record_(std::move(record)), services_(services) {}

void PendingReload::start_detection() {
  if (names_.valid()) return;
  try {
    names_ = std::async(std::launch::async, [distro = record_.wsl_distro, services = services_] {
      return detect_names(distro, services);
    });
  } catch (const std::system_error&) {
    // No thread to spare: `finish` detects the names itself.
  }
}

std::expected<AppSettings, std::string> PendingReload::finish() {
  const DetectedNames names =
      names_.valid() ? names_.get() : detect_names(record_.wsl_distro, services_);
  return state_->validate_and_commit(with_names(record_, names));
}

std::expected<StorageMode, std::string> SettingsState::toggle_storage_mode() {
  // Held from reading the file to replacing the record, so two toggles at once flip
  // twice instead of both writing the same mode. Only writers take it: readers of
  // the record never wait for the file or for wsl.exe.
  MutexLock commit_lock(commit_mutex_);
  // The file as it is now, not the record in memory: edits made since the last
  // read are kept, and a file that does not read or validate is left untouched.
  auto read = read_settings_file(path_, services_);
  if (!read) return std::unexpected(read.error());
  AppSettings record = std::move(*read);
  record.storage_mode =
      record.storage_mode == StorageMode::Wsl ? StorageMode::Windows : StorageMode::Wsl;
  if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
  if (auto done = commit(record); !done) return std::unexpected(done.error());
  return record.storage_mode;
}

std::expected<void, std::string> SettingsState::commit(const AppSettings& next) {
  if (auto written = write_settings_file(path_, next, services_.files); !written) return written;
  AppSettings copy = next;  // copied before the lock: only a noexcept move happens inside
  WriterLock lock(mutex_);
  if (!broken_) settings_ = std::move(copy);
  return {};
}

void SettingsState::break_lock_for_testing() {
  WriterLock lock(mutex_);
  broken_ = true;
}

std::expected<std::string, std::string> settings_file_path(const Environment& environment) {
  auto dir = environment.config_dir();
  if (!dir) return std::unexpected("failed to resolve config dir: " + dir.error());
  return join_path(*dir, kSettingsFileName);
}

std::expected<AppSettings, std::string> read_settings_in_memory(const SettingsServices& services) {
  auto path = settings_file_path(services.environment);
  if (!path) return std::unexpected(path.error());
  AppSettings record;
  if (!services.files.metadata(*path)) {
    record = default_settings(services.processes, services.environment);
  } else {
    auto read = read_record(*path, services);
    if (!read) return std::unexpected(read.error());
    record = cleaned(std::move(*read));
    // Names nothing uses are not asked for: each wsl.exe run costs a noticeable part
    // of a second (or starts a stopped distribution).
    DetectedNames names{.distro = record.wsl_distro, .user = "user"};
    if (record.storage_mode == StorageMode::Wsl) {
      if (names.distro.empty()) names.distro = detect_distro(services);
      if (output_dir_needs_user(record.wsl_output_dir)) {
        names.user = detect_user(names.distro, services);
      }
    }
    record = with_names(std::move(record), names);
  }
  if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
  return record;
}

std::expected<std::unique_ptr<SettingsState>, std::string> load_or_create_settings(
    const SettingsServices& services) {
  auto dir = services.environment.config_dir();
  if (!dir) return std::unexpected("failed to resolve config dir: " + dir.error());
  std::string path = join_path(*dir, kSettingsFileName);

  AppSettings record;
  if (!services.files.metadata(path)) {
    record = default_settings(services.processes, services.environment);
    if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
    if (auto made = services.files.create_directories(*dir); !made) {
      return std::unexpected("failed to create config directory " + *dir + ": " + made.error());
    }
  } else {
    auto read = read_settings_file(path, services);
    if (!read) return std::unexpected(read.error());
    if (auto valid = validated(*read); !valid) return std::unexpected(valid.error());
    record = std::move(*read);
  }
  if (auto written = write_settings_file(path, record, services.files); !written) {
    return std::unexpected(written.error());
  }
  return std::make_unique<SettingsState>(std::move(path), std::move(record), services);
}

}  // namespace tovik
