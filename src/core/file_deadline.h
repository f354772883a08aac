// File work that may not take longer than a limit. A write through the \\wsl$ share
// can stall for minutes or never return; the caller must be able to give up on it,
// and whatever the stuck work still makes once the share answers again must not stay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "locks.h"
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
  std::expected<void, Error> write_new_file(const std::string& path,
                                            std::string_view bytes) override;
  std::expected<void, Error> move_new_file(const std::string& from, const std::string& to) override;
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
  mutable Mutex mutex_;
  bool abandoned_ TOVIK_GUARDED_BY(mutex_) = false;
  std::vector<std::string> created_ TOVIK_GUARDED_BY(mutex_);
};

/// "30 s", or "250 ms" for a limit that is not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

/// What stalls together with `path`: the share of "\\server\share\..." (so
/// "\\wsl$\<distro>" for a distribution's files), the drive of "C:\..." or "C:...",
/// each in lower case as Windows compares them and with a "\\?\" prefix seen
/// through; a Linux path as it is (which mount holds it is not known here); "" for a
/// relative path (the current folder's drive).
std::string file_work_root(std::string_view path);

/// The threads that `run_with_limit` starts, and the roots whose work was given up
/// on and has not returned yet. A share that does not answer blocks every call into
/// it: a second thread sent there would only wait beside the first, so while work on
/// a root is stuck, new work on it is refused at once. Thread-safe.
class FileWorkTracker {
 public:
  /// The one the program's stores share; it lives until the process ends, as the
  /// work it counts may.
  static FileWorkTracker& program();

  /// Whether work given up on under `root` is still running.
  bool stuck(std::string_view root) const;
  /// Threads started so far, and those whose work has not ended yet.
  std::size_t started() const;
  std::size_t running() const;
  /// Waits up to `max_wait` until no given-up work runs; false when some still does.
  bool wait_until_none_stuck(std::chrono::milliseconds max_wait);

  /// For `run_with_limit`: a thread is about to start; its caller gave up on it; its
  /// work ended (`given_up_root` set when the caller had given up on it).
  void starting();
  void gave_up(const std::string& root);
  void ended(const std::optional<std::string>& given_up_root);

 private:
  mutable Mutex mutex_;
  CondVar changed_;
  std::size_t started_ TOVIK_GUARDED_BY(mutex_) = 0;
  std::size_t running_ TOVIK_GUARDED_BY(mutex_) = 0;
  std::map<std::string, int, std::less<>> stuck_ TOVIK_GUARDED_BY(mutex_);
};

/// Runs `work` on a thread of its own and waits at most `limit` for it. When the limit
/// passes first, returns `timeout_error`; the work then goes on alone, with files that
/// refuse its next step, and when it ends it removes every file it created, so a share
/// that answers late is left as it was. While work given up on under `root` (see
/// `file_work_root`) still runs, returns `timeout_error` at once without starting
/// anything. `work` must own what it uses: it may outlive the call. `files` and
/// `tracker` must outlive the work (the program's do).
template <typename T>
std::expected<T, std::string> run_with_limit(
    FileSystem& files, std::chrono::milliseconds limit,
    std::function<std::expected<T, std::string>(FileSystem&)> work, std::string timeout_error,
    const std::string& root, FileWorkTracker& tracker = FileWorkTracker::program()) {
  struct Shared {
    Shared(FileSystem& inner, FileWorkTracker& counted) : files(inner), tracker(counted) {}
    AbandonableFiles files;
    FileWorkTracker& tracker;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<T, std::string>> result;
    bool begun = false;
    bool abandoned = false;
  };
  if (tracker.stuck(root)) return std::unexpected(std::move(timeout_error));
  auto shared = std::make_shared<Shared>(files, tracker);
  tracker.starting();
  std::thread worker;
  try {
    worker = std::thread([shared, root, work = std::move(work)] {
      {
        std::lock_guard lock(shared->mutex);
        shared->begun = true;
      }
      shared->done.notify_all();
      auto result = work(shared->files);
      std::unique_lock lock(shared->mutex);
      if (shared->abandoned) {
        lock.unlock();
        // Nobody takes this result: what it made would be a file nobody was told of.
        shared->files.remove_created();
        shared->tracker.ended(root);
        return;
      }
      // Counted as ended before the caller can see the result.
      shared->tracker.ended(std::nullopt);
      shared->result = std::move(result);
      shared->done.notify_all();
    });
  } catch (const std::system_error& error) {
    tracker.ended(std::nullopt);
    return std::unexpected(std::string("failed to start the file work: ") + error.what());
  }
  std::optional<std::expected<T, std::string>> result;
  {
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); });
    result = std::move(shared->result);
    shared->abandoned = !result.has_value();
    // Under the lock the work checks: it cannot end uncounted before this.
    if (shared->abandoned) {
      tracker.gave_up(root);
      // See below: a thread that was never let go of before it began always begins.
      shared->done.wait(lock, [&] { return shared->begun; });
    }
  }
  if (result) {
    worker.join();  // it has nothing left to do but return
    return std::move(*result);
  }
  // Let go only once it has begun: under Wine, a thread of mingw-w64's threads library
  // that is detached before it has begun to run may never run (one start in a few
  // dozen with ten processes starting threads at once), and its share would then count
  // as stuck for good.
  worker.detach();
  shared->files.abandon();
  return std::unexpected(std::move(timeout_error));
}

}  // namespace tovik
