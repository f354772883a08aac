// Lets a few threads start a race together.
//
// Not std::latch: the MinGW build's libstdc++ waits on it through a shared pool of
// waiters that can miss a wake-up, and the unit tests then hung under Wine on a busy
// machine. A mutex and a condition variable have no such gap.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tovik::testing {

class StartLine {
 public:
  explicit StartLine(int runners) : left_(runners) {}
  StartLine(const StartLine&) = delete;
  StartLine& operator=(const StartLine&) = delete;

  /// Counts this runner in and waits until every runner is there.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--left_ <= 0) {
      everyone_.notify_all();
      return;
    }
    everyone_.wait(lock, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable everyone_;
  int left_;
};

}  // namespace tovik::testing
