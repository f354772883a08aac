#include "app/save_clipboard.h"

#include <fmt/format.h>

#include <variant>
#include <vector>

#include "base/background_work.h"
#include "base/logging.h"
#include "capture/clipboard_watch.h"
#include "settings/settings_file.h"
#include "settings/wsl.h"

namespace tovik {
namespace {

constexpr int kFailedExitCode = 1;

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// A destination Markdown would read differently or cut short unless bracketed.
bool needs_brackets(std::string_view path) {
  for (const char c : path) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return true;
    if (c == '<' || c == '>' || c == '(' || c == ')') return true;
  }
  return path.empty();
}

// The capture's wait treats every picture it cannot read as none yet; a user who
// asked for the picture now is told which one is there instead.
std::expected<ClipboardImage, std::string> picture_on_clipboard(ClipboardService& clipboard) {
  ClipboardRead read = read_clipboard_image(clipboard);
  if (auto* image = std::get_if<ClipboardImage>(&read)) return std::move(*image);
  if (auto* failure = std::get_if<Error>(&read)) {
    return std::unexpected(std::move(failure->text));
  }
  const std::vector<std::string> unreadable = clipboard.unreadable_picture_formats();
  if (unreadable.empty()) return std::unexpected(std::string(kNoPictureText));
  std::string names;
  for (const std::string& name : unreadable) names += (names.empty() ? "" : ", ") + name;
  return std::unexpected(std::string(kUnreadablePictureText) + " (" + names + ")");
}

// Whether `form` can be printed for a file stored under `settings`. It depends on
// the folder alone (a file name has no separator), so a form that cannot be printed
// is refused before anything is read or written.
std::expected<void, std::string> printable_for(const AppSettings& settings, PathForm form) {
  if (form != PathForm::Wsl) return {};
  const std::string any_name = screenshot_name(screenshot_stamp({}), 0);
  if (wsl_shell_path(reported_path_for(settings, any_name))) return {};
  const std::string& folder = settings.storage_mode == StorageMode::Windows
                                  ? settings.windows_output_dir
                                  : settings.wsl_output_dir;
  return std::unexpected("the output folder " + folder + " has no path inside WSL");
}

std::expected<SavedScreenshot, std::string> store_picture(const SaveClipboardServices& s,
                                                          PathForm form) {
  auto settings = read_settings_in_memory({s.files, s.runner, s.environment});
  if (!settings) return std::unexpected(settings.error());
  if (auto printable = printable_for(*settings, form); !printable) {
    return std::unexpected(printable.error());
  }
  auto picture = picture_on_clipboard(s.clipboard);
  if (!picture) return std::unexpected(picture.error());
  log_info("save.start", std::nullopt, "writing PNG from clipboard");
  return save_screenshot(
      *picture, *settings,
      {.runner = s.runner, .background = s.background, .environment = s.environment});
}

}  // namespace

std::string markdown_image(std::string_view path) {
  const bool bracketed = needs_brackets(path);
  std::string destination;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const bool escapes_next = c == '\\' && i + 1 < path.size() && is_ascii_punctuation(path[i + 1]);
    if (escapes_next || (bracketed && (c == '<' || c == '>'))) destination += '\\';
    destination += c;
  }
  return bracketed ? "![screenshot](<" + destination + ">)" : "![screenshot](" + destination + ")";
}

std::optional<std::string> wsl_shell_path(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  if (auto share = split_wsl_share_path(path)) {
    if (share->distro.empty()) return std::nullopt;
    return std::move(share->linux_path);
  }
  // A drive alone is a folder, never a stored file.
  if (path.size() == 2) return std::nullopt;
  return wsl_drive_path(path);
}

std::string shell_quoted(std::string_view path) {
  std::string quoted = "'";
  for (const char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::expected<std::string, std::string> format_saved_path(const SavedScreenshot& saved,
                                                          PathFormat format, PathForm path) {
  std::string shown;
  switch (printed_form({.format = format, .path = path})) {
    case PathForm::Windows:
      shown = saved.file_path;
      break;
    case PathForm::Wsl:
      if (auto wsl = wsl_shell_path(saved.reported_path)) {
        shown = std::move(*wsl);
        break;
      }
      return std::unexpected("the stored file " + saved.file_path + " has no path inside WSL");
    case PathForm::Stored:
      shown = saved.reported_path;
      break;
  }
  switch (format) {
    case PathFormat::Markdown:
      return markdown_image(shown);
    case PathFormat::At:
      return "@" + shown;
    case PathFormat::Quoted:
      return shell_quoted(shown);
    case PathFormat::Path:
    case PathFormat::Wsl:
    case PathFormat::Windows:
      break;
  }
  return shown;
}

SaveClipboardResult save_clipboard(const SaveClipboardOptions& options,
                                   const SaveClipboardServices& services) {
  auto saved = store_picture(services, printed_form(options));
  if (!saved) {
    log_error("pipeline.error", std::nullopt, saved.error());
    return {.exit_code = kFailedExitCode, .standard_error = saved.error() + "\n"};
  }
  log_info("save.done", std::nullopt, "saved file " + saved->reported_path);
  log_info("save.path", std::nullopt, "saved host path " + saved->file_path);

  auto formatted = format_saved_path(*saved, options.format, options.path);
  if (!formatted) {
    log_error("pipeline.error", std::nullopt, formatted.error());
    return {.exit_code = kFailedExitCode, .standard_error = formatted.error() + "\n"};
  }
  const std::string& text = *formatted;
  SaveClipboardResult result{.standard_output = text + "\n"};
  if (options.copy == ClipboardCopy::Copy) {
    // The file is stored and its path printed: a clipboard that refuses the text
    // does not undo that, but the caller must learn that the clipboard is unchanged.
    if (auto copied = services.clipboard.set_text(text); !copied) {
      const std::string failure =
          "failed to copy the path to the clipboard: " + copied.error().text;
      log_error("clipboard.copy", std::nullopt, failure);
      result.standard_error = failure + "\n";
    }
  }
  return result;
}

SaveClipboardResult paste_to_terminal_refused() {
  return {.exit_code = kUsageExitCode, .standard_error = std::string(kPasteToTerminalText) + "\n"};
}

SaveClipboardResult paste_png(ClipboardService& clipboard) {
  auto failed = [](const std::string& text) {
    log_error("pipeline.error", std::nullopt, text);
    return SaveClipboardResult{.exit_code = kFailedExitCode, .standard_error = text + "\n"};
  };
  auto picture = picture_on_clipboard(clipboard);
  if (!picture) return failed(picture.error());
  // A one-off command with no owner of background work: the helpers are its own,
  // and end before the encoding returns.
  auto png = encode_screenshot(*picture, run_side_by_side);
  if (!png) return failed(png.error());
  log_info("paste.done", std::nullopt,
           fmt::format("encoded PNG of {}x{} ({} bytes) for standard output", picture->width,
                       picture->height, png->size()));
  return {.standard_output = std::move(*png)};
}

}  // namespace tovik
