// File work that may not take longer than a limit. A write through the \\wsl$ share
// can stall for minutes or never return; the caller must be able to give up on it,
// and whatever the stuck work still makes once the share answers again must not stay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "services.h"

namespace tovik {

/// Files that refuse every call once they are abandoned, apart from removals, and
/// that remember what they created: work whose caller gave up ends at its next step,
/// and what it made can be taken away again.
class AbandonableFiles final : public FileSystem {
 public:
  explicit AbandonableFiles(FileSystem& files) : files_(files) {}

  /// From now on every call but remove_file fails with `kAbandoned`.
  void abandon();
  /// Removes the files this object created or moved into place, newest first; errors
  /// are dropped (a temporary that was moved is gone already).
  void remove_created();

  std::expected<void, std::string> create_directories(const std::string& path) override;
  std::expected<FileInfo, std::string> metadata(const std::string& path) override;
  std::expected<void, std::string> write_file(const std::string& path,
                                              std::string_view bytes) override;
  std::expected<void, std::string> write_new_file(const std::string& path,
                                                  std::string_view bytes) override;
  std::expected<void, std::string> move_new_file(const std::string& from,
                                                 const std::string& to) override;
  std::expected<void, std::string> remove_file(const std::string& path) override;
  std::expected<void, std::string> replace_file(const std::string& path,
                                                std::string_view bytes) override;
  std::expected<std::string, std::string> read_file(const std::string& path) override;
  std::expected<std::vector<FolderEntry>, std::string> list_folder(
      const std::string& path) override;

  static constexpr std::string_view kAbandoned = "the caller stopped waiting for this file work";

 private:
  bool abandoned() const;
  void created(const std::string& path);

  FileSystem& files_;
  mutable std::mutex mutex_;
  bool abandoned_ = false;
  std::vector<std::string> created_;
};

/// "30 s", or "250 ms" for a limit that is not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

/// Runs `work` on a thread of its own and waits at most `limit` for it. When the limit
/// passes first, returns `timeout_error`; the work then goes on alone, with files that
/// refuse its next step, and when it ends it removes every file it created, so a share
/// that answers late is left as it was. `work` must own what it uses: it may outlive
/// the call. `files` must outlive the work (the program's file system does).
template <typename T>
std::expected<T, std::string> run_with_limit(
    FileSystem& files, std::chrono::milliseconds limit,
    std::function<std::expected<T, std::string>(FileSystem&)> work, std::string timeout_error) {
  struct Shared {
    explicit Shared(FileSystem& inner) : files(inner) {}
    AbandonableFiles files;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<T, std::string>> result;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>(files);
  try {
    std::thread([shared, work = std::move(work)] {
      auto result = work(shared->files);
      std::unique_lock lock(shared->mutex);
      if (shared->abandoned) {
        lock.unlock();
        // Nobody takes this result: what it made would be a file nobody was told of.
        shared->files.remove_created();
        return;
      }
      shared->result = std::move(result);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("failed to start the file work: ") + error.what());
  }
  std::optional<std::expected<T, std::string>> result;
  {
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); });
    result = std::move(shared->result);
    shared->abandoned = !result.has_value();
  }
  if (result) return std::move(*result);
  shared->files.abandon();
  return std::unexpected(std::move(timeout_error));
}

}  // namespace tovik
