// The owner of the program's background work, and the one place where the core's
// threads start: the task pool's workers, for work that comes and goes (captures,
// the start-up's read, reloads, the user detection), a thread apiece for file
// work that its caller may stop waiting for (a store on a share that hangs), and
// helpers that one piece of work splits itself among, all ended before it returns
// (a picture's encoding). A pool worker is not tied up by file work: a share that
// never answers would keep it.
//
// It knows what it has given up on and outlives all of it: its destructor waits for
// every thread it started. The files that given-up work goes on using are the ones
// this object was made with, so they outlive the work as they outlive the object. A
// process that must end while work is stuck ends without tearing it down.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_deadline.h"
#include "base/locks.h"
#include "base/services.h"
#include "base/task_pool.h"

namespace tovik {

/// Work split in `count` jobs, run side by side: job(0) on the calling thread, the
/// others on threads of their own; returns once all have ended. The PNG encoder
/// takes one (png::PngEncodeOptions::side_by_side) to spread a picture's strips.
using SideBySide = std::function<void(unsigned count, const std::function<void(unsigned)>& job)>;

/// Starts `body` on a thread of its own; why not, when none could start.
using ThreadStart = std::function<std::expected<std::thread, std::string>(std::function<void()>)>;

/// Starts threads as the program does: std::thread, its failure a value.
std::expected<std::thread, std::string> start_thread(std::function<void()> body);

/// Runs job(0) on the calling thread and job(1) ... job(count - 1) side by side on
/// threads it starts, and returns once every job has ended; `count` 0 runs nothing.
/// Every job runs once, whatever happens: a job whose thread cannot start runs on
/// the calling thread after job(0), so that work split among fewer helpers than
/// asked for is still all done. A job's exception never ends the thread it runs on:
/// the first one is thrown again on the caller once every job has ended.
void run_side_by_side(unsigned count, const std::function<void(unsigned)>& job);
/// The same with `start` for starting threads: the tests' way to refuse some.
void run_side_by_side_with(const ThreadStart& start, unsigned count,
                           const std::function<void(unsigned)>& job);

class BackgroundWork final {
 public:
  /// `files` is what the file work runs against; it must outlive this object. The
  /// pool starts with one worker and runs up to `pool_threads` (at least one).
  explicit BackgroundWork(FileSystem& files, std::size_t pool_threads = 3, TaskPoolRest rest = {});
  /// Drops pool work that has not started, waits for the running work, then for
  /// every thread of its own, given up on or not.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  /// The pool, for work that comes and goes.
  Executor& tasks() { return *pool_; }

  /// For work that splits itself among helpers and waits for them (see
  /// `run_side_by_side`); its threads have ended when it returns.
  SideBySide side_by_side() const { return run_side_by_side; }

  /// Runs `work` with this object's files on a thread of its own and waits at most
  /// `limit` for it. When the limit passes first, returns `timeout_error`; the work
  /// then goes on alone, with files that refuse its next step, and when it ends it
  /// removes every file it created, so a share that answers late is left as it was.
  /// While work given up on under `root` (see `file_work_root`) still runs, returns
  /// `timeout_error` at once without starting anything: a share that does not answer
  /// blocks every call into it, and a second thread would only wait beside the first.
  /// `work` must own what it uses besides the files: it may outlive the call.
  template <typename T>
  std::expected<T, std::string> run_with_limit(
      std::chrono::milliseconds limit,
      std::function<std::expected<T, std::string>(FileSystem&)> work, std::string timeout_error,
      const std::string& root);

  /// Whether work given up on under `root` still runs.
  bool stuck(std::string_view root) const;
  /// Threads of its own started so far, and those whose work has not ended yet.
  std::size_t lone_started() const;
  std::size_t lone_running() const;
  /// Waits up to `max_wait` until no work given up on runs (what it created is
  /// removed by then); false when some still does.
  bool wait_for_given_up(std::chrono::milliseconds max_wait);

 private:
  struct Lone {
    std::thread thread;
    std::string root;
    bool given_up = false;
    bool ended = false;
  };

  // Starts `work` on a thread of its own; its id, or why no thread could start.
  std::expected<std::uint64_t, std::string> start_lone(std::string root,
                                                       std::function<void()> work);
  // The caller of `id` takes its result: the thread has only to return.
  void join_lone(std::uint64_t id);
  // The caller of `id` stopped waiting; from now on its root counts as stuck until
  // the work ends (nothing, when it has ended already).
  void give_up(std::uint64_t id);
  void lone_ended(std::uint64_t id);
  // Takes the threads of given-up work that has ended, to be joined outside the lock.
  std::vector<std::thread> take_ended() TOVIK_REQUIRES(mutex_);

  FileSystem& files_;
  std::unique_ptr<TaskPool> pool_;
  mutable Mutex mutex_;
  CondVar changed_;
  std::map<std::uint64_t, Lone> lone_ TOVIK_GUARDED_BY(mutex_);
  std::map<std::string, int, std::less<>> stuck_ TOVIK_GUARDED_BY(mutex_);
  std::uint64_t next_id_ TOVIK_GUARDED_BY(mutex_) = 0;
  std::size_t started_ TOVIK_GUARDED_BY(mutex_) = 0;
  std::size_t running_ TOVIK_GUARDED_BY(mutex_) = 0;
};

template <typename T>
std::expected<T, std::string> BackgroundWork::run_with_limit(
    std::chrono::milliseconds limit, std::function<std::expected<T, std::string>(FileSystem&)> work,
    std::string timeout_error, const std::string& root) {
  struct Shared {
    explicit Shared(FileSystem& inner) : files(inner) {}
    AbandonableFiles files;
    // Written by the work inside `end_work`, read by the caller only once
    // `wait_or_give_up` said it was handed over: the files' lock orders the two.
    std::optional<std::expected<T, std::string>> result;
  };
  if (stuck(root)) return std::unexpected(std::move(timeout_error));
  auto shared = std::make_shared<Shared>(files_);
  auto started = start_lone(root, [shared, work = std::move(work)] {
    std::expected<T, std::string> result = std::unexpected(std::string("the file work failed"));
    try {
      result = work(shared->files);
    } catch (const std::exception& error) {
      result = std::unexpected(std::string("the file work failed: ") + error.what());
    }
    // Nobody takes the result of work given up on: what it made would be a file
    // nobody was told of.
    if (!shared->files.end_work([&] { shared->result = std::move(result); })) {
      shared->files.remove_created();
    }
  });
  if (!started) return std::unexpected("failed to start the file work: " + started.error());
  if (shared->files.wait_or_give_up(std::chrono::steady_clock::now() + limit)) {
    join_lone(*started);
    // Handed over means set; the test only keeps a broken hand-over from being read.
    if (std::optional<std::expected<T, std::string>>& result = shared->result; result) {
      return std::move(*result);
    }
    return std::unexpected(std::string("the file work ended without a result"));
  }
  give_up(*started);
  return std::unexpected(std::move(timeout_error));
}

}  // namespace tovik
