// The task runtime: a small fixed set of worker threads that run background work
// such as captures, which block their worker from start to end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovik {

class TaskPool {
 public:
  /// Starts `threads` workers (at least one).
  explicit TaskPool(std::size_t threads = 3);
  /// Drops work that has not started and waits for the running work to end.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// Queues `work` for the next free worker and returns at once. An exception that
  /// escapes `work` is swallowed so it cannot end the worker.
  void submit(std::function<void()> work);

  std::size_t thread_count() const { return workers_.size(); }

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tovik
