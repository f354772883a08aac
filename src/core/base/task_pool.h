// The task runtime: a small set of worker threads that run background work such as
// captures, which block their worker from start to end. A tray program waits for
// hours between captures, so the workers are started when work comes and leave again
// once idle, and the program may then give the memory of the work back.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/locks.h"

namespace tovik {

/// Where background work runs. The program uses a TaskPool; tests run the work
/// themselves and can tell what was asked for and what ran.
class Executor {
 public:
  virtual ~Executor() = default;
  /// Queues `work` and returns at once. An exception that escapes `work` is swallowed.
  virtual void submit(std::function<void()> work) = 0;
};

/// What the pool does once no work has come for a while.
struct TaskPoolRest {
  /// How long a worker waits for work before it leaves; the last one leaves after its
  /// rest, so that an idle pool holds no thread.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(5);
  /// Run by the one worker left, on its thread, when the pool has had nothing to do
  /// for `idle_limit` since work last ran, just before that worker leaves; once per
  /// such rest. Absent: nothing.
  std::function<void()> at_rest = nullptr;
};

class TaskPool final : public Executor {
 public:
  /// Starts no worker: up to `threads` (at least one) start when work waits.
  explicit TaskPool(std::size_t threads = 3, TaskPoolRest rest = {});
  /// Drops work that has not started and waits for the running work to end.
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// Queues `work` for the next free worker, starting one when none is free and
  /// fewer than `threads` run, and returns at once. An exception that escapes `work`
  /// is swallowed so it cannot end the worker.
  void submit(std::function<void()> work) override;

  /// The workers now running or waiting for work.
  std::size_t thread_count() const;

 private:
  void start_worker() TOVIK_REQUIRES(mutex_);
  void worker_loop();

  const std::size_t max_threads_;
  const TaskPoolRest rest_;
  mutable Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ TOVIK_GUARDED_BY(mutex_);
  bool stopping_ TOVIK_GUARDED_BY(mutex_) = false;
  std::size_t live_ TOVIK_GUARDED_BY(mutex_) = 0;  // started and not leaving
  std::size_t idle_ TOVIK_GUARDED_BY(mutex_) = 0;  // of those, waiting for work
  bool worked_since_rest_ TOVIK_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_ TOVIK_GUARDED_BY(mutex_);   // not yet joined
  std::vector<std::thread::id> left_ TOVIK_GUARDED_BY(mutex_);  // of those, ended
};

}  // namespace tovik
