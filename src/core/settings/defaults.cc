/*
 * Builds a complete set of default settings from what the machine reports. The distro is settled
 * first because the WSL user lookup needs it. If that finds no user, the environment, then whoami,
 * then a fixed name are tried in turn, so there is always a name for the output path.
 */
#include "settings/defaults.h"

#include "base/process_log.h"
#include "base/utf8.h"
#include "settings/wsl.h"

namespace tovik {

std::string fallback_user(ProcessRunner& runner, const Environment& env,
                          std::chrono::milliseconds timeout) {
  if (auto value = env.get("USER")) {
    // A USER that is empty once cleaned does not end the search; whoami is tried next.
    if (std::string user = clean_text(*value); !user.empty()) return user;
  }
  if (auto output = successful_output(runner, "whoami", {}, timeout)) {
    // The Windows whoami prints "computer-or-domain\account"; only the account name
    // can be a Linux user's name (a backslash has no place in a Linux path).
    std::string user = clean_text(utf8_lossy(*output));
    // "PC\ann" becomes "ann"; nothing after the last backslash leaves an empty name, and the fixed
    // one is used.
    if (const auto cut = user.rfind('\\'); cut != std::string::npos) {
      user = clean_text(std::string_view(user).substr(cut + 1));
    }
    if (!user.empty()) return user;
  }
  return "user";
}

AppSettings default_settings_for(std::string distro, std::string_view user,
                                 const Environment& env) {
  return AppSettings{
      .hotkey = "ALT+S",
      .wsl_distro = std::move(distro),
      .wsl_output_dir = "/home/" + std::string(user) + "/screenshots",
      .insertion_mode = InsertionMode::Paste,
      .storage_mode = StorageMode::Wsl,
      .windows_output_dir = default_windows_output_dir(env),
  };
}

AppSettings default_settings(ProcessRunner& runner, const Environment& env,
                             std::chrono::milliseconds timeout) {
  std::string distro =
      detect_default_distro(runner, timeout).value_or(std::string(kFallbackDistro));
  // Each lookup gets the full timeout, so slow ones add up.
  std::optional<std::string> user = detect_wsl_user(runner, distro, timeout);
  if (!user) user = fallback_user(runner, env, timeout);
  return default_settings_for(std::move(distro), *user, env);
}

}  // namespace tovik
