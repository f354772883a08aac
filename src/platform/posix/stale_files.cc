/*
 * Sweeps a file's directory for temporaries named after it and unlinks those whose writer is gone.
 * Each directory entry passes through the name parser, which yields a pid or 0, and then through
 * the check for a live process. The sweep runs beside the path as given, then beside the path it
 * resolves to.
 */
#include "stale_files.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tovik::posix {
namespace {

// The writer's pid in ".<name>.tmp-<pid>-<n>", or 0 when `entry` is not such a name.
pid_t writer_of(std::string_view entry, std::string_view name) {
  const std::string prefix = "." + std::string(name) + ".tmp-";
  if (!entry.starts_with(prefix)) return 0;
  entry.remove_prefix(prefix.size());
  const std::size_t dash = entry.find('-');
  // With name `a.json`, `.a.json.tmp-12-3` is cut to `12-3`: the dash at 2 separates pid 12 from
  // number 3, and neither part may be empty.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == entry.size()) return 0;
  for (char c : entry.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
  }
  pid_t pid = 0;
  const auto digits = entry.substr(0, dash);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // An overflowing pid sets `error`; `12x` stops before the x, so `end` falls short.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return pid;
}

// Signal 0 delivers nothing and only probes; EPERM means the process exists but may not be
// signalled.
bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void remove_in(const std::string& native_path) {
  const std::size_t slash = native_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : native_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? native_path : native_path.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    const pid_t writer = writer_of(entry->d_name, name);
    if (writer > 0 && (writer == ::getpid() || !running(writer))) {
      // Our own pid here is a file of an earlier process that had the same pid:
      // this process has written nothing yet.
      ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
    }
  }
}

}  // namespace

void remove_stale_temporaries(const std::string& native_path) {
  remove_in(native_path);
  std::unique_ptr<char, void (*)(void*)> target(::realpath(native_path.c_str(), nullptr),
                                                std::free);
  // realpath gives null when the file does not exist, leaving just the first sweep.
  if (target && native_path != target.get()) remove_in(target.get());
}

}  // namespace tovik::posix
