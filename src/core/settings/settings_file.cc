#include "settings/settings_file.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/task_pool.h"
#include "base/utf8.h"
#include "settings/defaults.h"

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

// Earlier versions stored Ctrl+Alt+S style shortcuts; the program now uses Alt+S.
std::string normalise_hotkey(const std::string& stored) {
  if (equals_ignoring_ascii_case(stored, "ctrl+alt+s") ||
      equals_ignoring_ascii_case(stored, "ctrl+alt+shift+s")) {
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
  const bool listed = distro.empty();
  if (listed) distro = detect_distro(services);
  std::string user = detect_user(distro, services);
  return {.distro = std::move(distro), .user = std::move(user), .distro_listed = listed};
}

AppSettings with_names(AppSettings record, const DetectedNames& names) {
  record.wsl_distro = names.distro;
  record.wsl_output_dir = normalise_output_dir(record.wsl_output_dir, names.user);
  return record;
}

// A read normalised, with the text it was read from and the names it detected.
struct NormalisedRead {
  std::string text;
  AppSettings record;
  DetectedNames names;
};

std::expected<void, std::string> validated(const AppSettings& record) {
  if (auto broken_rule = validate_settings(record)) return std::unexpected(*broken_rule);
  return {};
}

std::string file_message(std::string_view step, const std::string& path, std::string_view error) {
  return "failed to " + std::string(step) + " settings file " +
         quoted_value(path, kQuotedPathChars) + ": " + std::string(error);
}

// The file's text, refused unread when it is larger than any settings file (a
// value of many megabytes would otherwise be parsed, copied into messages and drawn
// in a dialog), and refused when it is not UTF-8.
std::expected<std::string, std::string> read_text(const std::string& path, FileSystem& files) {
  const auto too_large = [&](std::uint64_t size) {
    return file_message("read", path,
                        "the file has " + std::to_string(size) + " bytes, more than the " +
                            std::to_string(kMaxSettingsFileBytes) + " a settings file may have");
  };
  if (auto info = files.metadata(path);
      info && !info->is_directory && info->size > kMaxSettingsFileBytes) {
    return std::unexpected(too_large(info->size));
  }
  auto text = files.read_file(path);
  if (!text) return std::unexpected(file_message("read", path, text.error()));
  // It may have grown since its size was asked for.
  if (text->size() > kMaxSettingsFileBytes) return std::unexpected(too_large(text->size()));
  if (!is_valid_utf8(*text)) {
    return std::unexpected(file_message("read", path, "stream did not contain valid UTF-8"));
  }
  return text;
}

std::expected<AppSettings, std::string> parse_text(const std::string& path, std::string_view text,
                                                   const SettingsServices& services) {
  auto record = settings_from_json(text, services.environment);
  if (!record) return std::unexpected(file_message("parse", path, record.error()));
  return record;
}

// A read of the file: its text and the record parsed from it, not normalised.
struct FileRead {
  std::string text;
  AppSettings record;
};

std::expected<FileRead, std::string> read_record(const std::string& path,
                                                 const SettingsServices& services) {
  auto text = read_text(path, services.files);
  if (!text) return std::unexpected(text.error());
  auto record = parse_text(path, *text, services);
  if (!record) return std::unexpected(record.error());
  return FileRead{.text = std::move(*text), .record = std::move(*record)};
}

std::expected<NormalisedRead, std::string> read_normalised(const std::string& path,
                                                           const SettingsServices& services) {
  auto read = read_record(path, services);
  if (!read) return std::unexpected(read.error());
  AppSettings record = cleaned(std::move(read->record));
  // Detected on every read, whether or not the directory holds the placeholder.
  DetectedNames names = detect_names(record.wsl_distro, services);
  record = with_names(std::move(record), names);
  return NormalisedRead{
      .text = std::move(read->text), .record = std::move(record), .names = std::move(names)};
}

// What the program decided itself about a file it read: the names it detected
// (nothing: none yet) and, for a toggle, the storage mode.
struct Decisions {
  std::optional<DetectedNames> names;
  std::optional<StorageMode> storage_mode;
};

// The decisions put into a record the user has written since: normalised as a read
// normalises, with the names detected already where they are the ones this record
// asks for, detected again where not (an edited distribution), and the toggle's mode.
AppSettings with_decisions(AppSettings record, const Decisions& decisions,
                           const SettingsServices& services) {
  record = cleaned(std::move(record));
  const DetectedNames* known = decisions.names ? &*decisions.names : nullptr;
  const bool names_apply =
      known &&
      (record.wsl_distro.empty() ? known->distro_listed : record.wsl_distro == known->distro);
  const DetectedNames names = names_apply ? *known : detect_names(record.wsl_distro, services);
  record = with_names(std::move(record), names);
  if (decisions.storage_mode) record.storage_mode = *decisions.storage_mode;
  return record;
}

std::expected<void, std::string> write_text(const std::string& path, const std::string& json,
                                            FileSystem& files) {
  // Replaced, not rewritten in place: a crash mid-write must not leave a truncated
  // file that would stop the next start-up.
  if (auto written = files.replace_file(path, json); !written) {
    return std::unexpected(file_message("write", path, written.error()));
  }
  return {};
}

// The outcome of a write-back that did not fail: the record the file holds now, or
// nothing when the file was left alone, and why.
struct WriteBack {
  std::optional<AppSettings> in_file;
  std::string left_alone_because;
};

// Writes `decided`, the record the program made of the file's text `base` (nothing:
// there was no file), back to the file. The user may have edited the file since it
// was read (a capture's read happens before its overlay): their content is then
// kept, with only the program's decisions put into it, and a file that no longer
// reads or whose merged record breaks a rule is left alone. Any edit stays on disk,
// and the next read picks it up.
std::expected<WriteBack, std::string> write_back(const std::string& path,
                                                 const std::optional<std::string>& base,
                                                 const AppSettings& decided,
                                                 const Decisions& decisions,
                                                 const SettingsServices& services) {
  std::optional<std::string> now;
  if (base || services.files.metadata(path)) {
    auto text = read_text(path, services.files);
    if (!text) return WriteBack{.left_alone_because = text.error()};
    now = std::move(*text);
  }
  AppSettings target = decided;
  if (now && now != base) {
    auto edited = parse_text(path, *now, services);
    if (!edited) return WriteBack{.left_alone_because = edited.error()};
    target = with_decisions(std::move(*edited), decisions, services);
    if (auto broken_rule = validate_settings(target)) {
      return WriteBack{.left_alone_because = *broken_rule};
    }
  }
  auto json = settings_to_file_json(target);
  if (!json) return std::unexpected("failed to serialize settings: " + json.error());
  // A file that holds the text already is left alone: a full disk or a read-only
  // configuration folder then stops neither a start nor a capture.
  if (now != *json) {
    if (auto written = write_text(path, *json, services.files); !written) {
      return std::unexpected(written.error());
    }
  }
  return WriteBack{.in_file = std::move(target)};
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
  auto read = read_normalised(path, services);
  if (!read) return std::unexpected(read.error());
  return std::move(read->record);
}

std::expected<void, std::string> write_settings_file(const std::string& path,
                                                     const AppSettings& settings,
                                                     FileSystem& files) {
  auto json = settings_to_file_json(settings);
  if (!json) return std::unexpected("failed to serialize settings: " + json.error());
  if (auto on_disk = files.read_file(path); on_disk && *on_disk == *json) return {};
  return write_text(path, *json, files);
}

SettingsState::SettingsState(std::string path, AppSettings initial, SettingsServices services,
                             AppSettings fallback)
    : path_(std::move(path)),
      services_(services),
      settings_(std::move(initial)),
      fallback_(std::move(fallback)) {}

AppSettings SettingsState::get() const {
  {
    ReaderLock lock(mutex_);
    if (!broken_) return settings_;
  }
  return fallback_;
}

StorageMode SettingsState::storage_mode() const { return get().storage_mode; }

std::expected<AppSettings, std::string> SettingsState::reload() {
  auto read = read_normalised(path_, services_);
  if (!read) return std::unexpected(read.error());
  return validate_and_commit(read->text, read->record, read->names);
}

std::expected<PendingReload, std::string> SettingsState::begin_reload() {
  auto read = read_record(path_, services_);
  if (!read) return std::unexpected(read.error());
  AppSettings clean_record = cleaned(std::move(read->record));
  if (auto valid = validated_before_detection(clean_record); !valid) {
    return std::unexpected(valid.error());
  }
  return PendingReload(*this, std::move(read->text), std::move(clean_record), services_);
}

std::expected<AppSettings, std::string> SettingsState::validate_and_commit(
    const std::string& base, const AppSettings& record, const DetectedNames& names) {
  if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
  MutexLock commit_lock(commit_mutex_);
  auto written = write_back(path_, base, record, Decisions{.names = names}, services_);
  if (!written) return std::unexpected(written.error());
  // The caller (a capture) goes on with the record it read; what is current from now
  // on is what the file holds, an edit made meanwhile included.
  make_current(written->in_file.value_or(record));
  return record;
}

// The detection of a pending reload, which a worker and the reload's own thread may
// each begin: whichever comes first runs it, so that a capture never waits for a
// worker that is not free.
struct PendingReload::Detection {
  enum class Step { Queued, Running, Done, Taken };

  Mutex mutex;
  CondVar changed;
  Step step TOVIK_GUARDED_BY(mutex) = Step::Queued;
  std::optional<DetectedNames> names TOVIK_GUARDED_BY(mutex);

  // The worker's half: runs the detection unless the reload took it or went away.
  void run(const std::string& distro, const SettingsServices& services) {
    {
      MutexLock lock(mutex);
      if (step != Step::Queued) return;
      step = Step::Running;
    }
    std::optional<DetectedNames> detected;
    try {
      detected = detect_names(distro, services);
    } catch (...) {
      // Nothing to hand over: the reload detects the names itself.
    }
    {
      MutexLock lock(mutex);
      names = std::move(detected);
      step = Step::Done;
    }
    changed.notify_all();
  }

  // The reload's half: the names once a worker has them, or nothing when no worker
  // had begun (from then on none will).
  std::optional<DetectedNames> take() {
    MutexLock lock(mutex);
    if (step == Step::Queued) {
      step = Step::Taken;
      return std::nullopt;
    }
    while (step == Step::Running) changed.wait(mutex);
    step = Step::Taken;
    return std::move(names);
  }
};

PendingReload::PendingReload(SettingsState& state, std::string text, AppSettings record,
                             SettingsServices services)
    : state_(&state), text_(std::move(text)), record_(std::move(record)), services_(services) {}

PendingReload::~PendingReload() {
  // A worker that has begun uses the services: it ends before they may go.
  if (detection_) (void)detection_->take();
}

void PendingReload::start_detection(Executor& tasks) {
  if (detection_) return;
  detection_ = std::make_shared<Detection>();
  tasks.submit([detection = detection_, distro = record_.wsl_distro, services = services_] {
    detection->run(distro, services);
  });
}

std::expected<AppSettings, std::string> PendingReload::finish() {
  std::optional<DetectedNames> detected;
  if (detection_) detected = detection_->take();
  detection_.reset();
  const DetectedNames names =
      detected ? std::move(*detected) : detect_names(record_.wsl_distro, services_);
  return state_->validate_and_commit(text_, with_names(record_, names), names);
}

std::expected<StorageMode, std::string> SettingsState::toggle_storage_mode() {
  // Held from reading the file to replacing the record, so two toggles at once flip
  // twice instead of both writing the same mode. Only writers take it: readers of
  // the record never wait for the file or for wsl.exe.
  MutexLock commit_lock(commit_mutex_);
  // The file as it is now, not the record in memory: edits made since the last
  // read are kept, and a file that does not read or validate is left untouched.
  auto read = read_normalised(path_, services_);
  if (!read) return std::unexpected(read.error());
  AppSettings record = std::move(read->record);
  record.storage_mode =
      record.storage_mode == StorageMode::Wsl ? StorageMode::Windows : StorageMode::Wsl;
  if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
  // An edit made while wsl.exe ran keeps its content, with the flipped mode.
  auto written =
      write_back(path_, read->text, record,
                 Decisions{.names = read->names, .storage_mode = record.storage_mode}, services_);
  if (!written) return std::unexpected(written.error());
  const std::optional<AppSettings>& in_file = written->in_file;
  if (!in_file.has_value()) return std::unexpected(written->left_alone_because);
  make_current(in_file.value());
  return in_file.value().storage_mode;
}

void SettingsState::make_current(const AppSettings& next) {
  AppSettings copy = next;  // copied before the lock: only a noexcept move happens inside
  WriterLock lock(mutex_);
  if (!broken_) settings_ = std::move(copy);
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
    record = cleaned(std::move(read->record));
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
  std::optional<std::string> base;  // the file's text read; nothing: a first start
  Decisions decisions;
  // What readers get should the record's lock ever break: a first start's record, with
  // the names detected now, so that no reader runs wsl.exe for it later.
  AppSettings fallback;
  if (!services.files.metadata(path)) {
    record = default_settings(services.processes, services.environment);
    fallback = record;
    if (auto valid = validated(record); !valid) return std::unexpected(valid.error());
    if (auto made = services.files.create_directories(*dir); !made) {
      return std::unexpected("failed to create config directory " +
                             quoted_value(*dir, kQuotedPathChars) + ": " + made.error());
    }
  } else {
    auto read = read_normalised(path, services);
    if (!read) return std::unexpected(read.error());
    if (auto valid = validated(read->record); !valid) return std::unexpected(valid.error());
    record = std::move(read->record);
    base = std::move(read->text);
    fallback = default_settings_for(read->names.distro, read->names.user, services.environment);
    decisions.names = std::move(read->names);
  }
  auto written = write_back(path, base, record, decisions, services);
  if (!written) return std::unexpected(written.error());
  // A file written meanwhile (by the user, or by a start beside this one) is what
  // holds from now on; one that is broken stays for the next read to report.
  if (std::optional<AppSettings>& in_file = written->in_file; in_file.has_value()) {
    record = std::move(in_file.value());
  }
  return std::make_unique<SettingsState>(std::move(path), std::move(record), services,
                                         std::move(fallback));
}

}  // namespace tovik
