// Test helpers for code that logs: a scoped environment variable, and a capture
// that routes the process-wide log sink into a temporary file for one test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"

namespace tovik::test {

/// Sets (or, with nullopt, unsets) a variable and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void restore() {
    apply(old_);
    old_ = std::nullopt;
    restored_ = true;
  }

 private:
  void apply(const std::optional<std::string>& value) {
    if (restored_) return;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
  bool restored_ = false;
};

/// 2025-03-14T09:26:53.589793Z
inline logging_internal::LogTime example_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 14} + hours{9} + minutes{26} + seconds{53} +
         microseconds{589793};
}

struct CaptureOptions {
  std::optional<std::string> tovik_log;  ///< unset by default
  std::optional<std::string> no_color = "1";
};

/// While alive, every enabled log line lands in a temporary file and is stamped with
/// `time` (change it between events with `set_time`). Afterwards the environment is
/// as it was and lines are discarded, so other tests do not fill the test output.
class LogCapture {
 public:
  explicit LogCapture(CaptureOptions options = {})
      : filter_("TOVIK_LOG", options.tovik_log),
        no_color_("NO_COLOR", options.no_color),
        file_(std::tmpfile()) {
    logging_internal::reconfigure_for_testing(file_, [this] { return time_; });
  }

  ~LogCapture() {
    filter_.restore();
    no_color_.restore();
    static std::FILE* const discard = std::fopen("/dev/null", "w");
    logging_internal::reconfigure_for_testing(discard, {});
    std::fclose(file_);
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Only between events of the test's own thread.
  void set_time(std::optional<logging_internal::LogTime> time) { time_ = time; }

  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string all;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, n);
    std::fseek(file_, 0, SEEK_END);
    return all;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  ScopedEnv filter_;
  ScopedEnv no_color_;
  std::FILE* file_;
  std::optional<logging_internal::LogTime> time_ = example_time();
};

}  // namespace tovik::test
