// A capture that routes the process-wide log sink into memory for one test.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/logging.h"

namespace tovik::test {

/// 2025-03-14T09:26:53.589793Z
inline logging_internal::LogTime example_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 14} + hours{9} + minutes{26} + seconds{53} +
         microseconds{589793};
}

/// The sink's variables for the capture: TOVIK_LOG unset, NO_COLOR=1 unless given.
struct CaptureOptions {
  std::optional<std::string> tovik_log;
  std::optional<std::string> no_color = "1";
};

/// While alive, every enabled log line is kept here, stamped with `time` (change it
/// between events with `set_time`). Afterwards lines are dropped, so other tests do
/// not fill the test output.
class LogCapture {
 public:
  explicit LogCapture(CaptureOptions options = {}) {
    logging_internal::reconfigure_for_testing(
        [this](std::string_view line) {
          std::lock_guard lock(*mutex_);
          text_ += line;
          return true;
        },
        [this] { return time_; }, {.tovik_log = options.tovik_log, .no_color = options.no_color});
  }

  ~LogCapture() {
    logging_internal::reconfigure_for_testing([](std::string_view) { return true; }, {}, {});
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Only between events of the test's own thread.
  void set_time(std::optional<logging_internal::LogTime> time) { time_ = time; }

  std::string text() const {
    std::lock_guard lock(*mutex_);
    return text_;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  // On the heap: a std::mutex is never destroyed as far as ThreadSanitizer can tell,
  // so one on the stack shares its address with a later test's lock (an AppState's,
  // taken before the log's) and the two are seen as one lock taken in both orders.
  const std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::string text_;
  std::optional<logging_internal::LogTime> time_ = example_time();
};

}  // namespace tovik::test
