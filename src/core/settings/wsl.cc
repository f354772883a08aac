#include "settings/wsl.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/process_log.h"
#include "base/utf8.h"
#include "settings/settings.h"

namespace tovik {
namespace {

// Without WSL the defaults fall back without a word in the HUD; the log says why, so a
// user who finds screenshots in the wrong place can tell.
void log_no_answer(std::string_view what, std::string_view why) {
  log_info("defaults.wsl", std::nullopt, std::string(what) + " (" + std::string(why) + ")");
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// A log line is one line: the lines of a program's message are joined by spaces.
std::string one_line(std::string_view text) {
  std::string joined;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = clean_text(text.substr(start, end - start));
    if (!line.empty()) joined += (joined.empty() ? "" : " ") + line;
    start = end + 1;
  }
  return joined;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string with_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The extended-length form turns off the system's own parsing, so its prefix is
// exact: backslashes only, as the system writes it.
constexpr std::string_view kExtendedPrefix = "\\\\?\\";

}  // namespace

std::optional<WslSharePath> split_wsl_share_path(std::string_view path) {
  if (starts_with_ignoring_ascii_case(path, std::string(kExtendedPrefix) + "UNC\\")) {
    path.remove_prefix(kExtendedPrefix.size() + 4);
  } else if (path.starts_with("\\\\")) {
    path.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  for (const std::string_view server : {"wsl$", "wsl.localhost"}) {
    if (path.size() <= server.size() || !is_separator(path[server.size()]) ||
        !equals_ignoring_ascii_case(path.substr(0, server.size()), server)) {
      continue;
    }
    const std::string_view named = path.substr(server.size() + 1);
    const auto end = std::ranges::find_if(named, is_separator);
    WslSharePath parts{.distro = std::string(named.begin(), end)};
    if (end != named.end()) parts.linux_path = with_slashes(named.substr(parts.distro.size()));
    return parts;
  }
  return std::nullopt;
}

std::optional<std::string> wsl_drive_path(std::string_view path) {
  if (path.starts_with(kExtendedPrefix)) path.remove_prefix(kExtendedPrefix.size());
  const char letter = path.empty() ? '\0' : ascii_lower(path[0]);
  if (path.size() < 2 || letter < 'a' || letter > 'z' || path[1] != ':' ||
      (path.size() > 2 && !is_separator(path[2]))) {
    return std::nullopt;
  }
  return "/mnt/" + std::string(1, letter) + with_slashes(path.substr(2));
}

std::string wsl_share_path(std::string_view distro, std::string_view linux_path) {
  while (!linux_path.empty() && linux_path.front() == '/') linux_path.remove_prefix(1);
  std::string rest(linux_path);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return fmt::format("\\\\wsl$\\{}\\{}", distro, rest);
}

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
  const std::string none = "no Linux user found in " + quoted_value(distro);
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

std::expected<void, std::string> make_folder_in_wsl(ProcessRunner& runner,
                                                    const std::string& distro,
                                                    const std::string& dir,
                                                    std::uint64_t operation_id) {
  // `--exec` runs mkdir directly instead of through the distribution's shell, so
  // a folder name with spaces, `;` or `$(...)` stays one literal argument.
  auto mkdir = run_and_log_if_slow(runner, {.program = "wsl.exe",
                                            .args = {"-d", distro, "--exec", "mkdir", "-p", dir},
                                            .console = Console::Hidden,
                                            .timeout = kMkdirTimeout});
  if (!mkdir) return std::unexpected("failed to execute mkdir through wsl.exe: " + mkdir.error());
  if (mkdir->exit_code != 0) {
    // The user sees the product's short text; why wsl.exe refused (an unknown
    // distribution: WSL_E_DISTRO_NOT_FOUND) is on its standard error, in UTF-16LE.
    log_debug("save.mkdir", operation_id,
              fmt::format("wsl.exe mkdir ended with exit code {}: {}", mkdir->exit_code,
                          one_line(decode_command_output(mkdir->stderr_bytes))));
    return std::unexpected("failed to create output directory in WSL");
  }
  return {};
}

}  // namespace tovik
