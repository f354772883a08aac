#include "base/background_work.h"

#include <exception>
#include <new>
#include <system_error>

namespace tovik {

std::expected<std::thread, std::string> start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

void run_side_by_side(unsigned count, const std::function<void(unsigned)>& job) {
  run_side_by_side_with(start_thread, count, job);
}

void run_side_by_side_with(const ThreadStart& start, unsigned count,
                           const std::function<void(unsigned)>& job) {
  if (count == 0) return;
  // One slot per job, each written by its job's thread alone and read after the joins.
  std::vector<std::exception_ptr> failures(count);
  const auto run = [&](unsigned index) noexcept {
    try {
      job(index);
    } catch (...) {
      failures[index] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  unsigned started = 1;
  try {
    helpers.reserve(count - 1);
    for (; started < count; ++started) {
      auto thread = start([&run, started] { run(started); });
      if (!thread) break;  // the caller takes the jobs left
      helpers.push_back(std::move(*thread));
    }
  } catch (...) {
    // No room for the handles, or a starter that threw: the caller takes the rest.
  }
  run(0);
  for (unsigned index = started; index < count; ++index) run(index);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

BackgroundWork::BackgroundWork(FileSystem& files, std::size_t pool_threads, TaskPoolRest rest)
    : files_(files), pool_(std::make_unique<TaskPool>(pool_threads, std::move(rest))) {}

BackgroundWork::~BackgroundWork() {
  // Captures may be waiting on file work: they end (by its limit at the latest) first.
  pool_.reset();
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    while (running_ > 0) changed_.wait(mutex_);
    for (auto& [id, lone] : lone_) threads.push_back(std::move(lone.thread));
    lone_.clear();
  }
  for (auto& thread : threads) thread.join();
}

bool BackgroundWork::stuck(std::string_view root) const {
  MutexLock lock(mutex_);
  return stuck_.find(root) != stuck_.end();
}

std::size_t BackgroundWork::lone_started() const {
  MutexLock lock(mutex_);
  return started_;
}

std::size_t BackgroundWork::lone_running() const {
  MutexLock lock(mutex_);
  return running_;
}

bool BackgroundWork::wait_for_given_up(std::chrono::milliseconds max_wait) {
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  std::vector<std::thread> ended;
  bool none = false;
  {
    MutexLock lock(mutex_);
    while (!stuck_.empty() && changed_.wait_until(mutex_, deadline)) {
    }
    none = stuck_.empty();
    ended = take_ended();
  }
  for (auto& thread : ended) thread.join();
  return none;
}

std::vector<std::thread> BackgroundWork::take_ended() {
  std::vector<std::thread> ended;
  for (auto it = lone_.begin(); it != lone_.end();) {
    if (!it->second.given_up || !it->second.ended) {
      ++it;
      continue;
    }
    ended.push_back(std::move(it->second.thread));
    it = lone_.erase(it);
  }
  return ended;
}

std::expected<std::uint64_t, std::string> BackgroundWork::start_lone(std::string root,
                                                                     std::function<void()> work) {
  std::vector<std::thread> ended;
  std::uint64_t id = 0;
  {
    MutexLock lock(mutex_);
    // Threads of given-up work that came back since are joined here, so that they
    // do not pile up.
    ended = take_ended();
    id = next_id_++;
    Lone& lone = lone_[id];
    lone.root = std::move(root);
    // Made under the lock: the thread reports its end through `lone_`, which holds
    // its handle by then.
    auto thread = start_thread([this, id, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // A thread entry must not let an exception out; the work reports its
        // failures as values.
      }
      lone_ended(id);
    });
    if (!thread) {
      lone_.erase(id);
      for (auto& ended_thread : ended) ended_thread.join();
      return std::unexpected(std::move(thread.error()));
    }
    lone.thread = std::move(*thread);
    ++started_;
    ++running_;
  }
  for (auto& thread : ended) thread.join();
  return id;
}

void BackgroundWork::lone_ended(std::uint64_t id) {
  {
    MutexLock lock(mutex_);
    Lone& lone = lone_.at(id);
    lone.ended = true;
    --running_;
    if (lone.given_up) {
      auto entry = stuck_.find(lone.root);
      if (entry != stuck_.end() && --entry->second == 0) stuck_.erase(entry);
    }
  }
  changed_.notify_all();
}

void BackgroundWork::join_lone(std::uint64_t id) {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    while (!lone_.at(id).ended) changed_.wait(mutex_);
    thread = std::move(lone_.at(id).thread);
    lone_.erase(id);
  }
  thread.join();
}

void BackgroundWork::give_up(std::uint64_t id) {
  std::vector<std::thread> ended;
  {
    MutexLock lock(mutex_);
    Lone& lone = lone_.at(id);
    lone.given_up = true;
    // Work that ended between the caller's giving up and this is not stuck.
    if (!lone.ended) ++stuck_[lone.root];
    ended = take_ended();
  }
  for (auto& thread : ended) thread.join();
}

}  // namespace tovik
