/*
 * Turns settings into JSON text, checks whether they are usable and works out a default Windows
 * folder. Both writers share one record and differ only in indentation; a failure comes back as
 * text, not as an exception. Validation stops at the first problem and returns it, or nothing when
 * the settings pass.
 */
#include "settings.h"

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace tovik {
namespace {

constexpr std::string_view kPublicScreenshots = "C:\\Users\\Public\\Pictures\\Screenshots";

std::expected<std::string, std::string> dump(const AppSettings& s, int indent) {
  // ordered_json writes the keys in the order given here; plain json would sort them by name.
  const nlohmann::ordered_json record = {
      {"hotkey", s.hotkey},
      {"wsl_distro", s.wsl_distro},
      {"wsl_output_dir", s.wsl_output_dir},
      {"insertion_mode", to_json_text(s.insertion_mode)},
      {"storage_mode", to_json_text(s.storage_mode)},
      {"windows_output_dir", s.windows_output_dir},
  };
  try {
    return record.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    // Only text that is not valid UTF-8 gets here; the codec names the byte.
    std::string_view what = e.what();
    // Drops the library's leading "[json.exception...] " tag, so only the readable reason is
    // returned.
    if (auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return std::unexpected(std::string(what));
  }
}

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

std::optional<std::string> validate_wsl_output_dir(std::string_view dir) {
  if (dir.empty() || dir.front() != '/') return "wsl_output_dir must be an absolute Linux path";
  // Whole segments are compared, so "/home/a/../b" is refused while "/home/a..b" passes. With
  // `<=`, a trailing slash just gives one last empty segment.
  for (std::size_t start = 0; start <= dir.size();) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string_view::npos) slash = dir.size();
    if (dir.substr(start, slash - start) == "..") return "wsl_output_dir must not contain '..'";
    start = slash + 1;
  }
  // The closing slash matters: "/homework/x" and a bare "/home" both fail.
  if (!dir.starts_with("/home/")) return "wsl_output_dir must be under /home/ for MVP safety";
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> settings_to_compact_json(const AppSettings& settings) {
  return dump(settings, -1);
}

std::expected<std::string, std::string> settings_to_file_json(const AppSettings& settings) {
  return dump(settings, 2);
}

std::optional<std::string> validate_settings(const AppSettings& settings) {
  if (blank(settings.hotkey)) return "hotkey must not be empty";
  // In Windows mode the WSL fields are not checked, so a blank distro passes.
  if (settings.storage_mode == StorageMode::Windows) {
    if (blank(settings.windows_output_dir)) return "windows_output_dir must not be empty";
    return std::nullopt;
  }
  if (blank(settings.wsl_distro)) return "wsl_distro must not be empty";
  return validate_wsl_output_dir(settings.wsl_output_dir);
}

std::string default_windows_output_dir(const Environment& env) {
  if (auto profile = env.get("USERPROFILE")) return *profile + "\\Pictures\\Screenshots";
  return std::string(kPublicScreenshots);
}

}  // namespace tovik
