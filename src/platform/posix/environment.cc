/*
 * Answers three questions from the POSIX system: a variable's value, the settings folder and the
 * local time. The folder is sought in XDG_CONFIG_HOME, then HOME, then the password database; its
 * path is only put together here, not created.
 */
#include "environment.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/utf8.h"
#include "core/page/shell_description.h"

namespace tovik::posix {
namespace {

// The home folder from the password database, for sessions started without HOME.
std::optional<std::string> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit; 16384 bytes then serve.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the text is copied out before that is freed.
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> PosixEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  // A value that is not UTF-8 counts as unset, so callers move on to their next source.
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::expected<std::string, std::string> PosixEnvironment::config_dir() const {
  // A relative XDG_CONFIG_HOME is invalid and to be ignored (XDG Base Directory rules).
  if (auto xdg = get("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    return *xdg + "/" + std::string(app_identity().identifier);
  }
  std::optional<std::string> home = get("HOME");
  if (!home || home->empty()) home = home_from_passwd();
  if (!home) return std::unexpected(std::string("no home folder: HOME is not set"));
  return *home + "/.config/" + std::string(app_identity().identifier);
}

LocalTime PosixEnvironment::local_now() const {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 give 2024 and 1. Milliseconds come from
  // the same clock reading, cut off, not rounded: 987654321 ns gives 987.
  return LocalTime{.year = local.tm_year + 1900,
                   .month = local.tm_mon + 1,
                   .day = local.tm_mday,
                   .hour = local.tm_hour,
                   .minute = local.tm_min,
                   .second = local.tm_sec,
                   .millisecond = static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace tovik::posix
