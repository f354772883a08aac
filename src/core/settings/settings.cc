#include "settings/settings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace tovik {
namespace {

constexpr std::string_view kPublicScreenshots = "C:\\Users\\Public\\Pictures\\Screenshots";

std::expected<std::string, std::string> dump(const AppSettings& s, int indent) {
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
    if (auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return std::unexpected(std::string(what));
  }
}

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

std::optional<std::string> validate_wsl_output_dir(std::string_view dir) {
  if (dir.empty() || dir.front() != '/') return "wsl_output_dir must be an absolute Linux path";
  for (std::size_t start = 0; start <= dir.size();) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string_view::npos) slash = dir.size();
    if (dir.substr(start, slash - start) == "..") return "wsl_output_dir must not contain '..'";
    start = slash + 1;
  }
  if (!dir.starts_with("/home/")) return "wsl_output_dir must be under /home/ for MVP safety";
  // The copied path joins the folder with '/', while the share path turns every
  // backslash into a separator: the two would name different files.
  if (dir.find('\\') != std::string_view::npos)
    return "wsl_output_dir must not contain a backslash";
  // A line break in the copied path runs as a second command when pasted into a shell.
  if (has_control_character(dir)) return "wsl_output_dir must not contain control characters";
  return std::nullopt;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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
  if (settings.storage_mode == StorageMode::Windows) {
    if (blank(settings.windows_output_dir)) return "windows_output_dir must not be empty";
    if (has_control_character(settings.windows_output_dir)) {
      return "windows_output_dir must not contain control characters";
    }
    return std::nullopt;
  }
  if (blank(settings.wsl_distro)) return "wsl_distro must not be empty";
  if (!is_plain_distro_name(settings.wsl_distro)) {
    return "wsl_distro must be a plain distribution name (letters, digits, '.', '-', '_')";
  }
  return validate_wsl_output_dir(settings.wsl_output_dir);
}

bool is_plain_distro_name(std::string_view name) {
  // Names of dots alone are refused: "." and ".." lead out of the share, and Windows
  // drops the trailing dots of a path component, so "..." would too.
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  return std::ranges::all_of(
      name, [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // U+0080..U+009F are encoded as C2 80 .. C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string default_windows_output_dir(const Environment& env) {
  if (auto profile = env.get("USERPROFILE")) return *profile + "\\Pictures\\Screenshots";
  return std::string(kPublicScreenshots);
}

}  // namespace tovik
