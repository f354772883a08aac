/*
 * Turns the clipboard's picture into a stored screenshot and a line of text naming it. Settings,
 * picture and storing form a chain in which the first error ends the run and becomes both the log
 * entry and the standard error text. After storing, the path is formatted once, and that same text
 * is printed and, if asked for, copied back to the clipboard.
 */
#include "save_clipboard.h"

#include <variant>

#include "clipboard_watch.h"
#include "logging.h"
#include "settings_file.h"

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
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // count as white space.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return true;
    if (c == '<' || c == '>' || c == '(' || c == ')') return true;
  }
  // An empty path is bracketed too, giving `![screenshot](<>)`.
  return path.empty();
}

std::expected<ClipboardImage, std::string> picture_on_clipboard(ClipboardService& clipboard) {
  ClipboardRead read = read_clipboard_image(clipboard);
  if (auto* image = std::get_if<ClipboardImage>(&read)) return std::move(*image);
  if (auto* failure = std::get_if<ClipboardFailure>(&read)) {
    return std::unexpected(std::move(failure->text));
  }
  // What remains is a read that gave neither a picture nor a failure.
  return std::unexpected(std::string(kNoPictureText));
}

std::expected<SavedScreenshot, std::string> store_picture(const SaveClipboardServices& s) {
  // Settings come first, so a settings error is returned before the clipboard is read.
  auto settings = read_settings_in_memory({s.files, s.runner, s.environment});
  if (!settings) return std::unexpected(settings.error());
  auto picture = picture_on_clipboard(s.clipboard);
  if (!picture) return std::unexpected(picture.error());
  log_info("save.start", std::nullopt, "writing PNG from clipboard");
  return save_screenshot(*picture, *settings,
                         {.runner = s.runner, .files = s.files, .environment = s.environment});
}

}  // namespace

std::string markdown_image(std::string_view path) {
  const bool bracketed = needs_brackets(path);
  std::string destination;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // A path starting `\\wsl` becomes `\\\wsl`: the first backslash precedes punctuation and is
    // doubled, the second precedes a letter and stays single. Markdown then reads back the two
    // original backslashes.
    const bool escapes_next = c == '\\' && i + 1 < path.size() && is_ascii_punctuation(path[i + 1]);
    if (escapes_next || (bracketed && (c == '<' || c == '>'))) destination += '\\';
    destination += c;
  }
  return bracketed ? "![screenshot](<" + destination + ">)" : "![screenshot](" + destination + ")";
}

std::string format_saved_path(const SavedScreenshot& saved, PathFormat format) {
  switch (format) {
    case PathFormat::Markdown:
      return markdown_image(saved.reported_path);
    case PathFormat::Windows:
      return saved.file_path;
    case PathFormat::Path:
      break;
  }
  return saved.reported_path;
}

SaveClipboardResult save_clipboard(const SaveClipboardOptions& options,
                                   const SaveClipboardServices& services) {
  auto saved = store_picture(services);
  if (!saved) {
    log_error("pipeline.error", std::nullopt, saved.error());
    return {.exit_code = kFailedExitCode, .standard_error = saved.error() + "\n"};
  }
  log_info("save.done", std::nullopt, "saved file " + saved->reported_path);
  log_info("save.path", std::nullopt, "saved host path " + saved->file_path);

  // The clipboard gets this text without the newline that standard output adds.
  const std::string text = format_saved_path(*saved, options.format);
  SaveClipboardResult result{.standard_output = text + "\n"};
  if (options.copy == ClipboardCopy::Copy) {
    // The file is stored and its path printed: a clipboard that refuses the text
    // does not undo that, but the caller must learn that the clipboard is unchanged.
    if (auto copied = services.clipboard.set_text(text); !copied) {
      const std::string failure = "failed to copy the path to the clipboard: " + copied.error();
      log_error("clipboard.copy", std::nullopt, failure);
      result.standard_error = failure + "\n";
    }
  }
  return result;
}

}  // namespace tovik
