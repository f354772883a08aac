// The status model: the capture phase shown by the HUD, the checked moves between
// phases, the one-capture-at-a-time guard and the capture operation ids.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/locks.h"

namespace tovik {

/// The capture phase. Nothing moves into Inserting: the page knows the phase and has
/// its look, and a status file or page from another version may name it, so it stays
/// a phase the page and the JSON understand.
enum class Phase : std::uint8_t { Idle, Snipping, Saving, Inserting, Error };

/// "Idle", "Snipping", ...: the form used in log and error texts.
std::string_view phase_name(Phase phase);
/// "idle", "snipping", ...: the form the page receives.
std::string_view phase_json_text(Phase phase);

/// The status record. Default-constructed, it is the record at start-up.
struct StatusSnapshot {
  Phase phase = Phase::Idle;
  std::uint64_t status_version = 0;  ///< changes applied; stops at the maximum
  std::string message = "Ready";
  std::optional<std::string> last_saved_path;
  std::optional<std::string> last_error;

  /// The five keys in the page's order, null for an absent text. Bytes that are not
  /// UTF-8 become U+FFFD, so any message can be sent.
  std::string to_json() const;

  bool operator==(const StatusSnapshot&) const = default;
};

/// The page event that carries every new `StatusSnapshot`.
inline constexpr std::string_view kStatusEvent = "state_emit";

/// Sends an event with a JSON payload to the page; the desktop shell's publish.
using StatusPublisher = std::function<std::expected<void, std::string>(
    std::string_view event, const std::string& json_payload)>;

/// The process-wide status, operation counter and capture guard, behind one lock.
/// An exception that leaves an operation while the lock is held breaks the lock for
/// good; each operation says what it does then.
class AppState {
 public:
  explicit AppState(StatusPublisher publisher);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /// A copy of the status; the start-up record when the lock is broken.
  StatusSnapshot snapshot() const;

  /// Moves to `target` if the transition table allows it (a move to the current phase
  /// always is), logs it, then publishes it. Errors: "failed to lock app state",
  /// "invalid state transition: {from} -> {to}", "failed to emit state event: {error}"
  /// (the change then stays applied).
  std::expected<StatusSnapshot, std::string> transition(Phase target, std::string message);

  /// The successful end of a capture: to Idle with the stored path, from Idle, Saving
  /// or Error only. Errors as for `transition`.
  std::expected<StatusSnapshot, std::string> complete_capture(std::string saved_path,
                                                              std::string message);

  /// The failed end of a capture: to Error from every phase but Inserting, with the
  /// text as both message and last error. Errors as for `transition`.
  std::expected<StatusSnapshot, std::string> fail_capture(std::string error);

  /// A failure of something the user asked for outside a capture (a reload of the
  /// settings), shown as a failed capture is: to Error from Idle or Error, with the
  /// text as both message and last error. While a capture runs (admitted, or in any
  /// other phase) its status stands and this is refused: "a capture is running".
  /// Other errors as for `transition`.
  std::expected<StatusSnapshot, std::string> fail_outside_capture(std::string error);

  /// Admits one capture and hands out its id (1, 2, ...). Errors: "failed to lock app
  /// state", "capture already in progress".
  std::expected<std::uint64_t, std::string> begin_capture();

  /// Lets the next capture in; silent on a broken lock.
  void end_capture();

  /// The requests to open the running capture's overlay again.
  struct OverlayRequests {
    std::uint64_t count = 0;                     ///< in this run
    std::chrono::steady_clock::time_point last;  ///< when the latest was made
    bool operator==(const OverlayRequests&) const = default;
  };

  /// A trigger that was not admitted while the running capture is in Snipping: the
  /// user dismissed the overlay and asks for it again, at `at` on the capture's clock.
  /// Counted and true then; false in any other phase, with no capture, and on a broken
  /// lock.
  bool ask_for_overlay_again(std::chrono::steady_clock::time_point at);
  /// What was asked so far (nothing on a broken lock).
  OverlayRequests overlay_requests() const;

 private:
  friend class AppStateTestPeer;  // defined by the unit tests only

  template <typename Check, typename Apply>
  std::expected<StatusSnapshot, std::string> change(Check check, Apply apply);

  // What the lock guards; reached only through `locked`.
  struct Guarded {
    StatusSnapshot status;
    std::uint64_t operation_counter = 0;
    bool capture_in_progress = false;
    OverlayRequests overlay_requests;
  };

  // Runs `work` with the guarded record under the lock; absent when the lock is
  // broken. An exception from `work` breaks the lock before it travels on: a holder
  // that failed half way may have left the record half changed, and a broken lock is
  // the promise that nobody reads that record again in this run.
  template <typename Work>
  auto locked(Work&& work) const -> std::optional<decltype(work(std::declval<Guarded&>()))> {
    MutexLock lock(mutex_);
    if (broken_) return std::nullopt;
    try {
      return work(guarded_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  StatusPublisher publisher_;
  mutable Mutex mutex_;
  mutable bool broken_ TOVIK_GUARDED_BY(mutex_) = false;
  mutable Guarded guarded_ TOVIK_GUARDED_BY(mutex_);
};

}  // namespace tovik
