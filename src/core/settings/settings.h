// The settings record, its JSON form (the settings file and the page replies
// share it), the rules a record must pass, and the default Windows folder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/services.h"

namespace tovik {

/// Which output location is in use.
enum class StorageMode : std::uint8_t { Wsl, Windows };

/// How a saved path is meant to be inserted; carried through, not acted on.
enum class InsertionMode : std::uint8_t { Paste, Type, TypeOnly };

/// The whole configuration. Members are in the order they are written as JSON.
struct AppSettings {
  /// Read, checked and written back, never used to register anything: the shortcut
  /// is Alt+S in every build. Kept so that a settings file stays the same file for
  /// every version that reads it, and a blank one is still refused.
  std::string hotkey;
  std::string wsl_distro;
  std::string wsl_output_dir;
  InsertionMode insertion_mode = InsertionMode::Paste;
  StorageMode storage_mode = StorageMode::Wsl;
  std::string windows_output_dir;

  bool operator==(const AppSettings&) const = default;
};

/// The JSON texts: "wsl" / "windows", and "paste" / "type" / "type-only".
std::string_view to_json_text(StorageMode mode);
std::string_view to_json_text(InsertionMode mode);

/// The record with no white space between tokens (replies to the page).
/// Errors: the codec's message, e.g. for text that is not valid UTF-8.
std::expected<std::string, std::string> settings_to_compact_json(const AppSettings& settings);

/// The settings-file layout: "{", one member a line indented by two spaces
/// (`"name": value`), "}" and no final line break.
std::expected<std::string, std::string> settings_to_file_json(const AppSettings& settings);

/// Reads one JSON object of the record's form. Members may come in any order and
/// unknown ones are skipped; a missing `storage_mode` reads as wsl and a missing
/// `windows_output_dir` as `default_windows_dir`. Errors (a duplicate or missing
/// member, a wrong type, an unknown enumeration text, bad JSON, anything but white
/// space after the object) end with " at line L column C". Neither trims nor validates.
std::expected<AppSettings, std::string> settings_from_json(std::string_view json,
                                                           std::string_view default_windows_dir);

/// Same, with the default Windows folder taken from the environment at this moment.
std::expected<AppSettings, std::string> settings_from_json(std::string_view json,
                                                           const Environment& env);

/// The first broken rule's message, or nothing when the record may be written and used.
std::optional<std::string> validate_settings(const AppSettings& settings);

/// A distribution name as WSL gives them: ASCII letters, digits, '.', '-' and '_',
/// not made of dots alone (such a name would lead out of the share).
bool is_plain_distro_name(std::string_view name);

/// True when the text holds a C0 control character, DEL, or a C1 control (U+0080 to
/// U+009F as UTF-8).
bool has_control_character(std::string_view text);

/// `%USERPROFILE%\Pictures\Screenshots`, else the public Pictures folder.
std::string default_windows_output_dir(const Environment& env);

}  // namespace tovik
