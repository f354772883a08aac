#include "file_deadline.h"

#include <fmt/format.h>

#include <ranges>

namespace tovik {

void AbandonableFiles::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

bool AbandonableFiles::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

void AbandonableFiles::created(const std::string& path) {
  std::lock_guard lock(mutex_);
  created_.push_back(path);
}

void AbandonableFiles::remove_created() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    paths.swap(created_);
  }
  for (const auto& path : std::views::reverse(paths)) (void)files_.remove_file(path);
}

std::expected<void, std::string> AbandonableFiles::create_directories(const std::string& path) {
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

std::expected<void, std::string> AbandonableFiles::write_new_file(const std::string& path,
                                                                  std::string_view bytes) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  auto written = files_.write_new_file(path, bytes);
  // Somebody else's file is not ours to take away.
  if (written || written.error() != kAlreadyExists) created(path);
  return written;
}

std::expected<void, std::string> AbandonableFiles::move_new_file(const std::string& from,
                                                                 const std::string& to) {
  if (abandoned()) return std::unexpected(std::string(kAbandoned));
  auto moved = files_.move_new_file(from, to);
  if (moved) created(to);
  return moved;
}

std::expected<void, std::string> AbandonableFiles::remove_file(const std::string& path) {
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
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

}  // namespace tovik
