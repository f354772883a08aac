/*
 * Wraps a file system so that work on one thread can be given up by a caller on another, and works
 * out which paths stall together. The work and its caller settle the outcome once, under one
 * mutex: handed over or abandoned. Each forwarded call except removal checks for abandonment
 * first, and created paths are recorded so that they can be removed afterwards.
 */
#include "base/file_deadline.h"

#include <fmt/format.h>

#include <ranges>

#include "base/utf8.h"

namespace tovik {

bool AbandonableFiles::end_work(const std::function<void()>& hand_over) {
  {
    MutexLock lock(mutex_);
    if (ending_ == Ending::Abandoned) return false;
    // Storing the result and changing the state under one lock means that a caller who sees
    // HandedOver can read a complete result.
    hand_over();
    ending_ = Ending::HandedOver;
  }
  ended_.notify_all();
  return true;
}

bool AbandonableFiles::wait_or_give_up(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mutex_);
  while (ending_ == Ending::Running) {
    // The state is tested again after a timeout because the work may hand over before this thread
    // regains the lock. An early wake-up just waits again for the same fixed deadline.
    if (!ended_.wait_until(mutex_, deadline) && ending_ == Ending::Running) {
      ending_ = Ending::Abandoned;
    }
  }
  return ending_ == Ending::HandedOver;
}

bool AbandonableFiles::abandoned() const {
  MutexLock lock(mutex_);
  return ending_ == Ending::Abandoned;
}

void AbandonableFiles::created(const std::string& path) {
  MutexLock lock(mutex_);
  created_.push_back(path);
}

void AbandonableFiles::remove_created() {
  std::vector<std::string> paths;
  {
    MutexLock lock(mutex_);
    // Taking the list out keeps the lock free during removals, which may stall, and leaves nothing
    // for a second call to remove.
    paths.swap(created_);
  }
  for (const auto& path : std::views::reverse(paths)) (void)files_.remove_file(path);
}

std::expected<void, std::string> AbandonableFiles::create_directories(const std::string& path) {
  // The check comes before the call only: one already under way when the caller gives up still
  // runs to its end. Folders made here are not recorded, so remove_created leaves them.
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  return files_.create_directories(path);
}

std::expected<FileInfo, std::string> AbandonableFiles::metadata(const std::string& path) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  return files_.metadata(path);
}

std::expected<void, std::string> AbandonableFiles::write_file(const std::string& path,
                                                              std::string_view bytes) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  auto written = files_.write_file(path, bytes);
  created(path);  // a failed write may leave part of the file
  return written;
}

std::expected<void, Error> AbandonableFiles::write_new_file(const std::string& path,
                                                            std::string_view bytes) {
  if (abandoned()) return fail(ErrorKind::Other, std::string(kAbandoned));
  auto written = files_.write_new_file(path, bytes);
  // Somebody else's file is not ours to take away.
  if (written || written.error().kind != ErrorKind::AlreadyExists) created(path);
  return written;
}

std::expected<void, Error> AbandonableFiles::move_new_file(const std::string& from,
                                                           const std::string& to) {
  if (abandoned()) return fail(ErrorKind::Other, std::string(kAbandoned));
  auto moved = files_.move_new_file(from, to);
  // Only the new place is added; a source written through this object stays listed, and removing
  // it later fails harmlessly.
  if (moved) created(to);
  return moved;
}

std::expected<void, std::string> AbandonableFiles::remove_file(const std::string& path) {
  // No check for abandonment, so given-up work can still clear away its own temporaries.
  return files_.remove_file(path);
}

std::expected<void, std::string> AbandonableFiles::replace_file(const std::string& path,
                                                                std::string_view bytes) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  return files_.replace_file(path, bytes);
}

std::expected<std::string, std::string> AbandonableFiles::read_file(const std::string& path) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  return files_.read_file(path);
}

std::expected<std::vector<FolderEntry>, std::string> AbandonableFiles::list_folder(
    const std::string& path) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  return files_.list_folder(path);
}

std::string describe_limit(std::chrono::milliseconds limit) {
  // 30000 ms gives "30 s", while 1500 ms stays "1500 ms" rather than being rounded.
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// One spelling for one root: lower case, backslashes.
std::string key_form(std::string_view text) {
  std::string key(text);
  for (char& c : key) {
    c = c == '/' ? '\\' : ascii_lower(c);
  }
  return key;
}

// The first `parts` separated parts of `rest`, without the separator after them.
std::string_view leading_parts(std::string_view rest, int parts) {
  std::size_t end = 0;
  for (int part = 0; part < parts; ++part) {
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    // Steps over a separator only between parts. For two parts of "wsl$\Ubuntu\home", the end
    // stops at 4, moves to 5, then stops at 11, giving "wsl$\Ubuntu".
    if (part + 1 < parts && end < rest.size()) ++end;
  }
  return rest.substr(0, end);
}

}  // namespace

std::string file_work_root(std::string_view path) {
  // This form must be tested before the plain "\\?\" prefix, which it also matches: stripping just
  // that would leave "UNC\server\share", which fits no case below and would yield an empty root.
  if (path.starts_with("\\\\?\\UNC\\") || path.starts_with("\\\\?\\unc\\")) {
    return "\\\\" + key_form(leading_parts(path.substr(8), 2));
  }
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  if (path.starts_with("\\\\")) return "\\\\" + key_form(leading_parts(path.substr(2), 2));
  // "C:\Shots" and "\\?\c:/Shots" both give "c:", so they count as one root.
  if (path.size() >= 2 && path[1] == ':') return key_form(path.substr(0, 2));
  if (path.starts_with('/')) return std::string(path);
  return {};
}

}  // namespace tovik
