// The task runtime: a small fixed set of worker threads that run background work
// such as captures, which block their worker from start to end.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "locks.h"

namespace tovik {

/// Where background work runs. The program uses a TaskPool; tests run the work
/// themselves and can tell what was asked for and what ran.
class Executor {
 public:
  virtual ~Executor() = default;
  /// Queues `work` and returns at once. An exception that escapes `work` is swallowed.
  virtual void submit(std::function<void()> work) = 0;
};

class TaskPool final : public Executor {
 public:
  /// Starts `threads` workers (at least one).
  explicit TaskPool(std::size_t threads = 3);
  /// Drops work that has not started and waits for the running work to end.
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// Queues `work` for the next free worker and returns at once. An exception that
  /// escapes `work` is swallowed so it cannot end the worker.
  void submit(std::function<void()> work) override;

  std::size_t thread_count() const { return workers_.size(); }

 private:
  void worker_loop();

  Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ TOVIK_GUARDED_BY(mutex_);
  bool stopping_ TOVIK_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace tovik
