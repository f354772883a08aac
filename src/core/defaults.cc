#include "defaults.h"

#include <utility>
#include <vector>

#include "logging.h"
#include "process_log.h"
#include "utf8.h"

namespace tovik {
namespace {

// Output of a program that started and ended with exit code 0; a failure to start,
// a time-out and any other exit code all count as "no answer", said in the error.
std::expected<std::string, std::string> successful_output(ProcessRunner& runner,
                                                          std::string program,
                                                          std::vector<std::string> args,
                                                          std::chrono::milliseconds timeout) {
  const std::string name = program;
  auto result = run_and_log_if_slow(runner, {.program = std::move(program),
                                             .args = std::move(args),
                                             .console = Console::Hidden,
                                             .timeout = timeout});
  if (!result) return std::unexpected(name + " could not be run: " + result.error());
  if (result->exit_code != 0) {
    return std::unexpected(name + " ended with exit code " + std::to_string(result->exit_code));
  }
  return std::move(result->stdout_bytes);
}

// Without WSL the defaults fall back without a word in the HUD; the log says why, so a
// user who finds screenshots in the wrong place can tell.
void log_no_answer(std::string_view what, std::string_view why) {
  log_info("defaults.wsl", std::nullopt, std::string(what) + " (" + std::string(why) + ")");
}

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line:
// "a\n" gives just "a".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // A CR goes only when a line feed followed it, so "a\r\nb\r" gives "a" and "b\r"; clean_text
    // removes the one left over.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

// NULs and CRs are dropped anywhere in the text, so "U\0b\0" becomes "Ub". Trimming comes last
// because a NUL or CR at the end would shield the spaces before it: "a \0" becomes "a".
std::string clean_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != '\0' && c != '\r') kept += c;
  }
  return std::string(trim_unicode(kept));
}

std::string decode_command_output(std::string_view bytes) {
  bool utf16 = false;
  for (std::size_t i = 2; bytes.size() > 1 && i < bytes.size(); i += 2) {
    if (bytes[i] == '\0') {
      utf16 = true;
      break;
    }
  }
  return utf16 ? utf16le_lossy(bytes) : utf8_lossy(bytes);
}

std::optional<std::string> detect_default_distro(ProcessRunner& runner,
                                                 std::chrono::milliseconds timeout) {
  const std::string none = "no WSL distribution found, using " + std::string(kFallbackDistro);
  auto output = successful_output(runner, "wsl.exe", {"-l", "-q"}, timeout);
  if (!output) {
    log_no_answer(none, output.error());
    return std::nullopt;
  }
  const std::string text = decode_command_output(*output);
  for (std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty()) continue;
    // A UTF-16LE listing decoded as UTF-8 leaves lines of 0 characters and CRs;
    // such a line names nothing, so the search goes on rather than returning "".
    // Neither does a line that is no distribution name (a message, garbage from a
    // broken WSL service): such a name would be refused by validation, or lead out
    // of the share.
    std::string name = clean_text(trimmed);
    if (is_plain_distro_name(name)) return name;
  }
  log_no_answer(none, "wsl.exe -l -q listed none");
  return std::nullopt;
}

std::optional<std::string> detect_wsl_user(ProcessRunner& runner, const std::string& distro,
                                           std::chrono::milliseconds timeout) {
  if (trim_unicode(distro).empty()) return std::nullopt;
  const std::string none = "no Linux user found in " + distro;
  auto output = successful_output(runner, "wsl.exe", {"-d", distro, "--", "whoami"}, timeout);
  if (!output) {
    log_no_answer(none, output.error());
    return std::nullopt;
  }
  const std::string text = decode_command_output(*output);
  const auto words = split_unicode_words(text);
  std::string user = words.empty() ? std::string() : clean_text(words.front());
  if (user.empty()) {
    log_no_answer(none, "whoami printed no name");
    return std::nullopt;
  }
  return user;
}

std::string fallback_user(ProcessRunner& runner, const Environment& env,
                          std::chrono::milliseconds timeout) {
  if (auto value = env.get("USER")) {
    if (std::string user = clean_text(*value); !user.empty()) return user;
  }
  if (auto output = successful_output(runner, "whoami", {}, timeout); output) {
    // The Windows whoami prints "computer-or-domain\account"; only the account name
    // can be a Linux user's name (a backslash has no place in a Linux path).
    std::string user = clean_text(utf8_lossy(*output));
    if (const auto cut = user.rfind('\\'); cut != std::string::npos) {
      user = clean_text(std::string_view(user).substr(cut + 1));
    }
    if (!user.empty()) return user;
  }
  return "user";
}

AppSettings default_settings(ProcessRunner& runner, const Environment& env,
                             std::chrono::milliseconds timeout) {
  const std::string distro =
      detect_default_distro(runner, timeout).value_or(std::string(kFallbackDistro));
  // When no distribution was detected, this asks the fallback one.
  std::optional<std::string> user = detect_wsl_user(runner, distro, timeout);
  // An if rather than value_or, whose argument would be evaluated every time and so could start
  // whoami for nothing.
  if (!user) user = fallback_user(runner, env, timeout);
  // With user "sam" the WSL directory is /home/sam/screenshots. The Windows directory is filled in
  // as well, although the mode starts as Wsl.
  return AppSettings{
      .hotkey = "ALT+S",
      .wsl_distro = distro,
      .wsl_output_dir = "/home/" + *user + "/screenshots",
      .insertion_mode = InsertionMode::Paste,
      .storage_mode = StorageMode::Wsl,
      .windows_output_dir = default_windows_output_dir(env),
  };
}

}  // namespace tovik
