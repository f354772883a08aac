// The log sink: one text line per event on standard output (standard error when
// standard output carries a result), and the emitters through which every
// other module logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

/// Event levels, least severe first. The program's own events are Debug, Info and Error.
enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

/// Where the sink writes its lines.
enum class LogStream : std::uint8_t { StandardOutput, StandardError };

/// Installs the sink on the first call: reads the filter from `TOVIK_LOG` (a level
/// name, or "off"; anything else means "info") and turns colour off when `NO_COLOR`
/// is set and not empty; lines go to `stream`. Later calls, also concurrent ones, do
/// nothing. Events emitted before the first call are dropped.
void init_logging(LogStream stream = LogStream::StandardOutput);

/// Emits a DEBUG event: detail that is hidden by the default filter. Otherwise the
/// same as `log_info`.
void log_debug(std::string_view family, std::optional<std::uint64_t> operation_id,
               std::string_view message);

/// Emits an INFO event. An absent `operation_id` is written as 0. Never fails.
void log_info(std::string_view family, std::optional<std::uint64_t> operation_id,
              std::string_view message);

/// Emits an ERROR event; otherwise the same as `log_info`.
void log_error(std::string_view family, std::optional<std::uint64_t> operation_id,
               std::string_view message);

namespace logging_internal {

/// An instant as the log line shows it.
using LogTime = std::chrono::sys_time<std::chrono::microseconds>;

/// The wall clock; absent when it cannot be read.
using Clock = std::function<std::optional<LogTime>()>;

/// One whole line, newline included, exactly as the sink writes it.
std::string format_line(LogLevel level, std::optional<LogTime> time, std::string_view message,
                        std::string_view family, std::uint64_t operation_id, bool colour);

/// Emits at any level through the installed sink.
void emit(LogLevel level, std::string_view family, std::optional<std::uint64_t> operation_id,
          std::string_view message) noexcept;

/// Takes one whole line; false when it could not be written.
using Output = std::function<bool(std::string_view line)>;

/// The two variables the sink follows, as the environment holds them; absent when
/// unset.
struct Variables {
  std::optional<std::string> tovik_log;
  std::optional<std::string> no_color;
};

/// For tests: installs the sink if needed, then sets it up as the first
/// `init_logging` would have with `variables`, sending lines to `out` stamped by
/// `clock`. An empty `out` or `clock` brings back `stream` or the system clock.
void reconfigure_for_testing(Output out, Clock clock, const Variables& variables,
                             LogStream stream = LogStream::StandardOutput);

}  // namespace logging_internal
}  // namespace tovik
