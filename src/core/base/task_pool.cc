#include "base/task_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tovik {

TaskPool::TaskPool(std::size_t threads, TaskPoolRest rest)
    : max_threads_(std::max<std::size_t>(threads, 1)), rest_(std::move(rest)) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> workers;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    queue_.clear();
    workers = std::move(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) worker.join();
}

std::size_t TaskPool::thread_count() const {
  MutexLock lock(mutex_);
  return live_;
}

void TaskPool::start_worker() {
  workers_.emplace_back([this] { worker_loop(); });
  ++live_;
  ++idle_;  // until it takes work, so that work queued meanwhile waits for it
}

void TaskPool::submit(std::function<void()> work) {
  if (!work) return;
  std::vector<std::thread> ended;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
    if (idle_ < queue_.size() && live_ < max_threads_) {
      try {
        start_worker();
      } catch (const std::system_error&) {
        // The work waits in the queue: for a worker that runs already, or, when none
        // does, for the next submit, which tries to start one again.
      }
    }
    // Workers that left are joined here, so their threads do not pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (std::ranges::find(left_, it->get_id()) == left_.end()) {
        ++it;
        continue;
      }
      std::erase(left_, it->get_id());
      ended.push_back(std::move(*it));
      it = workers_.erase(it);
    }
  }
  wake_.notify_one();
  for (auto& worker : ended) worker.join();
}

void TaskPool::worker_loop() {
  bool worked = false;
  bool rested = false;
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(mutex_);
      if (worked) ++idle_;
      worked = false;
      bool timed_out = false;
      while (!stopping_ && queue_.empty()) {
        // Right after its rest the last worker leaves at once if nothing came meanwhile:
        // at rest the program keeps no thread of its own waiting here.
        if (rested ||
            !wake_.wait_until(mutex_, std::chrono::steady_clock::now() + rest_.idle_limit)) {
          timed_out = queue_.empty();
          if (timed_out) break;
        }
      }
      rested = false;
      if (stopping_) return;
      if (timed_out && (live_ > 1 || !worked_since_rest_)) {
        --idle_;
        --live_;
        left_.push_back(std::this_thread::get_id());
        return;
      }
      if (timed_out) {
        // Still counted idle, so that work queued during the rest waits for this worker.
        worked_since_rest_ = false;
        rested = true;
      } else {
        --idle_;
        work = std::move(queue_.front());
        queue_.pop_front();
        worked_since_rest_ = true;
        worked = true;
      }
    }
    try {
      if (rested) {
        if (rest_.at_rest) rest_.at_rest();
      } else {
        work();
      }
    } catch (...) {
      // A thread entry must not let an exception out; the work reports its own
      // failures as values, so anything thrown here is already lost.
    }
  }
}

}  // namespace tovik
