/*
 * Turns an event into one text line and writes it while holding a single output lock. An emitter
 * first compares its level with an atomic threshold; an event that passes is stamped and formatted
 * into a local buffer, then goes to the installed output function or a stdio stream. Configuration
 * fills the sink under the same lock and stores the threshold last, so an event that gets past the
 * threshold finds the sink ready. A line that cannot be written is replaced by a fixed note on
 * standard error, and exceptions stop in `emit`.
 */
#include "base/logging.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "base/locks.h"
#include "base/utf8.h"

namespace tovik {
namespace {

using logging_internal::LogTime;

// A threshold above every level: nothing passes. It is also the value before the
// sink is installed, which is what drops early events without a second check.
constexpr std::uint8_t kOff = 5;
// Thresholds share the numbering of `LogLevel`: with Info (2) as threshold, Debug (1) is dropped
// and Info itself passes.
constexpr std::uint8_t kDefaultThreshold = static_cast<std::uint8_t>(LogLevel::Info);

// Constant-initialised, so the disabled path of an emitter is this one load.
std::atomic<std::uint8_t> g_threshold{kOff};

// Both `out` and `clock` are called with `mutex` held, and the mutex is not recursive: neither may
// emit an event that passes the threshold.
struct Sink {
  Mutex mutex;  // the output lock
  bool installed TOVIK_GUARDED_BY(mutex) = false;
  logging_internal::Output out TOVIK_GUARDED_BY(mutex);  // empty: `stream`
  std::FILE* stream TOVIK_GUARDED_BY(mutex) = stdout;
  logging_internal::Clock clock TOVIK_GUARDED_BY(mutex);
  bool colour TOVIK_GUARDED_BY(mutex) = true;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the
// initialisation order of other files.
Sink& sink() {
  static Sink instance;
  return instance;
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

struct LevelLook {
  std::string_view word;  // padded to five characters
  std::string_view style;
};

// Indexed by the numeric value of `LogLevel`, so the rows must stay in the order of that enum.
constexpr std::array<LevelLook, 5> kLevels{{
    {"TRACE", "\x1b[35m"},
    {"DEBUG", "\x1b[34m"},
    {" INFO", "\x1b[32m"},
    {" WARN", "\x1b[33m"},
    {"ERROR", "\x1b[31m"},
}};

// The index of the matching name is the threshold: "warn" gives 3, which lets Warn and Error
// through, and "off" gives 5, the same as `kOff`. The order of `kNames` must therefore follow
// `LogLevel`.
std::uint8_t threshold_from(const std::optional<std::string>& value) {
  if (!value) return kDefaultThreshold;
  constexpr std::array<std::string_view, 6> kNames{"trace", "debug", "info",
                                                   "warn",  "error", "off"};
  const std::string_view text(*value);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string_view name = kNames[i];
    if (equals_ignoring_ascii_case(text, name)) return static_cast<std::uint8_t>(i);
  }
  return kDefaultThreshold;
}

// Appends to a buffer that the caller owns and must keep alive. Without colour, `start` and `end`
// add nothing and the rest of the text stays the same. Styles do not nest, because the reset in
// `end` clears whatever was switched on.
class LineWriter {
 public:
  LineWriter(fmt::memory_buffer& out, bool colour) : out_(out), colour_(colour) {}

  void text(std::string_view s) { out_.append(s); }
  void start(std::string_view style) {
    if (colour_) text(style);
  }
  void end() {
    if (colour_) text(kReset);
  }

  void time(std::optional<LogTime> when) {
    start(kDim);
    if (!append_utc(when)) text("<unknown time>");
    end();
  }

  // The name is closed before "=" starts, so the sign is dim but not italic, and the value that
  // follows is plain.
  void field_name(std::string_view name) {
    text(" ");
    start(kItalic);
    text(name);
    end();
    start(kDim);
    text("=");
    end();
  }

  // Quotes and backslashes get a backslash; control characters become escapes, so
  // a family can never break the line apart.
  void quoted(std::string_view value) {
    out_.push_back('"');
    for (const char c : value) {
      switch (c) {
        case '"':
        case '\\':
          out_.push_back('\\');
          out_.push_back(c);
          break;
        case '\n':
          text("\\n");
          break;
        case '\r':
          text("\\r");
          break;
        case '\t':
          text("\\t");
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
            fmt::format_to(std::back_inserter(out_), "\\u{{{:x}}}", static_cast<unsigned char>(c));
          } else {
            out_.push_back(c);
          }
      }
    }
    out_.push_back('"');
  }

  void number(std::uint64_t value) { fmt::format_to(std::back_inserter(out_), "{}", value); }

 private:
  // False when the instant has no four-digit year, which the format cannot show.
  bool append_utc(std::optional<LogTime> when) {
    using namespace std::chrono;
    constexpr sys_days kFirstDay = year{0} / January / 1;
    constexpr sys_days kLastDay = year{9999} / December / 31;
    if (!when) return false;
    // Rounds down rather than towards zero, so the time since midnight is never negative. One
    // microsecond before the 1970 epoch falls on the previous day, at 23:59:59.999999.
    const auto day = floor<days>(*when);
    if (day < kFirstDay || day > kLastDay) return false;
    const year_month_day date{day};
    const hh_mm_ss since_midnight{*when - day};
    fmt::format_to(std::back_inserter(out_), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()), since_midnight.hours().count(),
                   since_midnight.minutes().count(), since_midnight.seconds().count(),
                   since_midnight.subseconds().count());
    return true;
  }

  fmt::memory_buffer& out_;
  bool colour_;
};

// Gives `<time>  INFO <message> family="event.handler" operation_id=7` and a newline when colour
// is off.
void append_line(fmt::memory_buffer& out, LogLevel level, std::optional<LogTime> time,
                 std::string_view message, std::string_view family, std::uint64_t operation_id,
                 bool colour) {
  const LevelLook& look = kLevels[static_cast<std::size_t>(level)];
  LineWriter line(out, colour);
  line.time(time);
  line.text(" ");
  line.start(look.style);
  line.text(look.word);
  line.end();
  line.text(" ");
  line.text(message);
  line.field_name("family");
  line.quoted(family);
  line.field_name("operation_id");
  line.number(operation_id);
  line.text("\n");
}

// Writes straight to standard error instead of emitting an event: `write_event` calls this with
// the output lock held, and another event would wait for that lock.
void report_dropped() {
  std::fputs("tovik: a log line could not be written and was dropped\n", stderr);
}

// One write per line, flushed at once: nothing is pending when the process ends.
bool write_to(std::FILE* stream, std::string_view line) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  if (written && std::fflush(stream) == 0) return true;
  // Clears the stream's error flag, so that one failure does not mark the stream for later lines.
  std::clearerr(stream);
  return false;
}

void write_event(LogLevel level, std::string_view family, std::uint64_t operation_id,
                 std::string_view message) {
  Sink& s = sink();
  MutexLock lock(s.mutex);
  // Checked again under the lock, since the threshold alone says nothing about the guarded fields.
  if (!s.installed) return;
  // Read under the lock, so lines are written in the order they were stamped.
  const std::optional<LogTime> now =
      s.clock ? s.clock()
              : std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  fmt::memory_buffer line;
  append_line(line, level, now, message, family, operation_id, s.colour);
  const std::string_view text(line.data(), line.size());
  if (!(s.out ? s.out(text) : write_to(s.stream, text))) report_dropped();
}

void configure(logging_internal::Output out, logging_internal::Clock clock,
               const logging_internal::Variables& variables, LogStream stream) {
  Sink& s = sink();
  {
    MutexLock lock(s.mutex);
    s.installed = true;
    s.out = std::move(out);
    s.stream = stream == LogStream::StandardError ? stderr : stdout;
    s.clock = std::move(clock);
    // NO_COLOR set to an empty string counts as unset and keeps colour on.
    s.colour = !variables.no_color || variables.no_color->empty();
  }
  // Stored after the sink is filled. The release store pairs with the acquire load in `emit`.
  g_threshold.store(threshold_from(variables.tovik_log), std::memory_order_release);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::once_flag g_installed;

}  // namespace

void init_logging(LogStream stream) {
  // Concurrent first callers wait here until the sink is set up. If the setup throws, the flag
  // stays unset and the next call tries again.
  std::call_once(g_installed, [stream] {
    configure({}, {}, {.tovik_log = variable("TOVIK_LOG"), .no_color = variable("NO_COLOR")},
              stream);
  });
}

void log_debug(std::string_view family, std::optional<std::uint64_t> operation_id,
               std::string_view message) {
  logging_internal::emit(LogLevel::Debug, family, operation_id, message);
}

void log_info(std::string_view family, std::optional<std::uint64_t> operation_id,
              std::string_view message) {
  logging_internal::emit(LogLevel::Info, family, operation_id, message);
}

void log_error(std::string_view family, std::optional<std::uint64_t> operation_id,
               std::string_view message) {
  logging_internal::emit(LogLevel::Error, family, operation_id, message);
}

namespace logging_internal {

std::string format_line(LogLevel level, std::optional<LogTime> time, std::string_view message,
                        std::string_view family, std::uint64_t operation_id, bool colour) {
  fmt::memory_buffer out;
  append_line(out, level, time, message, family, operation_id, colour);
  return fmt::to_string(out);
}

void emit(LogLevel level, std::string_view family, std::optional<std::uint64_t> operation_id,
          std::string_view message) noexcept {
  // Runs before any lock or allocation, so a filtered event costs little.
  if (static_cast<std::uint8_t>(level) < g_threshold.load(std::memory_order_acquire)) return;
  try {
    write_event(level, family, operation_id.value_or(0), message);
  } catch (...) {
    // A failing clock or allocation must not reach the caller: logging never fails.
    report_dropped();
  }
}

void reconfigure_for_testing(Output out, Clock clock, const Variables& variables,
                             LogStream stream) {
  // Uses up the once-flag first; otherwise a later `init_logging` would overwrite the test's
  // setup.
  init_logging(stream);
  configure(std::move(out), std::move(clock), variables, stream);
}

}  // namespace logging_internal
}  // namespace tovik
