/*
 * Runs a callable to completion on a new pthread whose stack size the caller chooses. The caller
 * blocks in the join until the work is done, which is why `work` can stay in its frame and be
 * passed by address. Setup errors come back as strerror text, while an exception thrown by the
 * work is dropped and the call still succeeds.
 */
#include "stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace tovik::posix {
namespace {

void* thread_entry(void* data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // Nothing may unwind out of a thread entry.
  }
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() : ready_(pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    // Only an attribute object whose init succeeded may be destroyed.
    if (ready_ == 0) pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int init_error() const { return ready_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  int ready_;
};

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> work) {
  ThreadAttributes attributes;
  if (int error = attributes.init_error(); error != 0) return std::unexpected(std::strerror(error));
  if (int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
    return std::unexpected(std::strerror(error));
  }
  pthread_t thread;
  if (int error = pthread_create(&thread, attributes.get(), thread_entry, &work); error != 0) {
    return std::unexpected(std::strerror(error));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tovik::posix
