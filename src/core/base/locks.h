// The program's locks, with the annotations that clang's -Wthread-safety checks: a
// member marked TOVIK_GUARDED_BY(mutex_) touched without that lock held fails the
// clang build. The standard library's own mutexes carry no annotations, so the core
// takes its locks through these thin wrappers. Other compilers see plain mutexes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TOVIK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOVIK_THREAD_ANNOTATION(x)
#endif

#define TOVIK_CAPABILITY(name) TOVIK_THREAD_ANNOTATION(capability(name))
#define TOVIK_SCOPED_CAPABILITY TOVIK_THREAD_ANNOTATION(scoped_lockable)
#define TOVIK_GUARDED_BY(lock) TOVIK_THREAD_ANNOTATION(guarded_by(lock))
#define TOVIK_ACQUIRED_BEFORE(...) TOVIK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TOVIK_REQUIRES(...) TOVIK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TOVIK_ACQUIRE(...) TOVIK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TOVIK_ACQUIRE_SHARED(...) TOVIK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TOVIK_RELEASE(...) TOVIK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TOVIK_RELEASE_SHARED(...) TOVIK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TOVIK_RELEASE_GENERIC(...) TOVIK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TOVIK_EXCLUDES(...) TOVIK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace tovik {

class CondVar;

/// An exclusive lock.
class TOVIK_CAPABILITY("mutex") Mutex {
 public:
  void lock() TOVIK_ACQUIRE() { mutex_.lock(); }
  void unlock() TOVIK_RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

/// Holds a Mutex for its scope.
class TOVIK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TOVIK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() TOVIK_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

/// Waits with a Mutex held by the caller; the lock is held again when a wait returns.
class CondVar {
 public:
  void wait(Mutex& mutex) TOVIK_REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  /// The one timed wait: false when `deadline` passed first. Spurious wake-ups return
  /// true, so callers test their condition again, against the same deadline.
  bool wait_until(Mutex& mutex, std::chrono::steady_clock::time_point deadline)
      TOVIK_REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

/// A reader/writer lock.
class TOVIK_CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() TOVIK_ACQUIRE() { mutex_.lock(); }
  void unlock() TOVIK_RELEASE() { mutex_.unlock(); }
  void lock_shared() TOVIK_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() TOVIK_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

/// Holds a SharedMutex shared (a reader) for its scope.
class TOVIK_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) TOVIK_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() TOVIK_RELEASE_GENERIC() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

/// Holds a SharedMutex exclusively (a writer) for its scope.
class TOVIK_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) TOVIK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() TOVIK_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace tovik
