/*
 * Keeps the capture status record and lets it change only through checked moves. The operations
 * that alter the status share one path: under the lock a check may refuse, otherwise the edit is
 * applied, the version raised and a copy taken; after the lock is released, that copy goes to the
 * page as JSON. Admission of captures and requests for the overlay use the same lock but publish
 * nothing. A capture is expected to begin, move through Snipping and Saving, complete or fail, and
 * then end so that the next one is admitted.
 */
#include "capture/status.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/logging.h"

namespace tovik {
namespace {

struct PhaseNames {
  std::string_view name;
  std::string_view json;
};

// Indexed by the numeric value of Phase, so the rows must stay in the enum's order.
constexpr std::array<PhaseNames, 5> kPhaseNames{{
    {"Idle", "idle"},
    {"Snipping", "snipping"},
    {"Saving", "saving"},
    {"Inserting", "inserting"},
    {"Error", "error"},
}};

constexpr std::string_view kCaptureRunning = "a capture is running";

// Moves between different phases; a move to the current phase is always allowed.
bool move_allowed(Phase from, Phase to) {
  if (from == to) return true;
  switch (from) {
    case Phase::Idle:
      return to == Phase::Snipping || to == Phase::Error;
    case Phase::Snipping:
      return to == Phase::Saving || to == Phase::Error;
    case Phase::Saving:
      return to == Phase::Idle || to == Phase::Error;
    case Phase::Error:
      // Error leads only to Idle, so a new capture after a failure has to pass through Idle before
      // Snipping.
      return to == Phase::Idle;
    case Phase::Inserting:
      return false;
  }
  return false;
}

std::string invalid_transition(Phase from, Phase to) {
  return fmt::format("invalid state transition: {} -> {}", phase_name(from), phase_name(to));
}

void show_failure(StatusSnapshot& status, std::string error) {
  status.phase = Phase::Error;
  // Copied here because the next line moves the text away.
  status.message = error;
  status.last_error = std::move(error);
}

std::string phase_and_version(const StatusSnapshot& status) {
  return fmt::format("phase={} version={}", phase_name(status.phase), status.status_version);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  // Both branches are spelled as JSON values so that the conditional has one type; an absent text
  // becomes null rather than a missing key.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view phase_name(Phase phase) {
  return kPhaseNames[static_cast<std::size_t>(phase)].name;
}

std::string_view phase_json_text(Phase phase) {
  return kPhaseNames[static_cast<std::size_t>(phase)].json;
}

std::string StatusSnapshot::to_json() const {
  nlohmann::ordered_json json;
  json["phase"] = phase_json_text(phase);
  json["status_version"] = status_version;
  json["message"] = message;
  json["last_saved_path"] = optional_text(last_saved_path);
  json["last_error"] = optional_text(last_error);
  // Error texts can carry system bytes that are not UTF-8; the default dump would
  // throw on them and the page would never hear of the failure.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AppState::AppState(StatusPublisher publisher) : publisher_(std::move(publisher)) {}

StatusSnapshot AppState::snapshot() const {
  return locked([](const Guarded& g) { return g.status; }).value_or(StatusSnapshot{});
}

// Common path of the status operations. `check` returns a refusal text or nothing, and `apply`
// edits the status; both run under the lock, so no other change can slip in between them.
template <typename Check, typename Apply>
std::expected<StatusSnapshot, std::string> AppState::change(Check check, Apply apply) {
  auto applied = locked([&](Guarded& g) -> std::expected<StatusSnapshot, std::string> {
    StatusSnapshot& status = g.status;
    // A refusal leaves before `apply`, so the record and its version stay untouched and nothing is
    // published.
    if (auto refusal = check(g)) return std::unexpected(std::move(*refusal));
    apply(status);
    // Stays at the maximum instead of wrapping to 0, which would make a newer status look older.
    if (status.status_version != std::numeric_limits<std::uint64_t>::max()) {
      ++status.status_version;
    }
    StatusSnapshot copy = status;
    // Logged while the lock is held, so the transition lines appear in version order.
    log_info("state.transition", std::nullopt, phase_and_version(copy));
    return copy;
  });
  // Two layers: an absent outer value means a broken lock, while an error inside it is the refusal
  // from `check`.
  if (!applied) return std::unexpected("failed to lock app state");
  if (!*applied) return std::move(*applied);

  // Published outside the lock: the page's event loop may take its time.
  const StatusSnapshot& copy = **applied;
  // With the lock released, changes from different threads may reach the page in either order;
  // status_version tells which is newer. A failed send is returned as an error, but the change is
  // not undone.
  if (auto sent = publisher_(kStatusEvent, copy.to_json()); !sent) {
    return std::unexpected(fmt::format("failed to emit state event: {}", sent.error()));
  }
  log_info("state.emit", std::nullopt, phase_and_version(copy));
  return std::move(*applied);
}

std::expected<StatusSnapshot, std::string> AppState::transition(Phase target, std::string message) {
  return change(
      [target](const Guarded& g) -> std::optional<std::string> {
        if (move_allowed(g.status.phase, target)) return std::nullopt;
        return invalid_transition(g.status.phase, target);
      },
      [&](StatusSnapshot& status) {
        status.phase = target;
        status.message = std::move(message);
        // Only the move to Idle clears the last error; other moves carry it along.
        if (target == Phase::Idle) status.last_error.reset();
      });
}

std::expected<StatusSnapshot, std::string> AppState::complete_capture(std::string saved_path,
                                                                      std::string message) {
  return change(
      [](const Guarded& g) -> std::optional<std::string> {
        // Passes from Idle, Saving and Error; from Snipping it is refused, since a picture has to
        // go through Saving first.
        if (move_allowed(g.status.phase, Phase::Idle)) return std::nullopt;
        return invalid_transition(g.status.phase, Phase::Idle);
      },
      [&](StatusSnapshot& status) {
        status.phase = Phase::Idle;
        status.last_saved_path = std::move(saved_path);
        status.last_error.reset();
        status.message = std::move(message);
      });
}

std::expected<StatusSnapshot, std::string> AppState::fail_capture(std::string error) {
  return change(
      [](const Guarded& g) -> std::optional<std::string> {
        // Error to Error passes as a move to the same phase, so a second failure replaces the
        // first one's text.
        if (move_allowed(g.status.phase, Phase::Error)) return std::nullopt;
        return invalid_transition(g.status.phase, Phase::Error);
      },
      [&](StatusSnapshot& status) { show_failure(status, std::move(error)); });
}

std::expected<StatusSnapshot, std::string> AppState::fail_outside_capture(std::string error) {
  return change(
      [](const Guarded& g) -> std::optional<std::string> {
        // Admitted but not yet snipping counts too: an Error then would refuse the
        // capture's own move to Snipping.
        const Phase phase = g.status.phase;
        // The flag covers the gap between begin_capture and the move to Snipping, when the phase
        // may still read Idle.
        if (g.capture_in_progress || (phase != Phase::Idle && phase != Phase::Error)) {
          return std::string(kCaptureRunning);
        }
        return std::nullopt;
      },
      [&](StatusSnapshot& status) { show_failure(status, std::move(error)); });
}

std::expected<std::uint64_t, std::string> AppState::begin_capture() {
  auto admitted = locked([](Guarded& g) -> std::expected<std::uint64_t, std::string> {
    if (g.capture_in_progress) return std::unexpected("capture already in progress");
    g.capture_in_progress = true;
    // Raised only on admission and under the same lock as the flag, so a refused attempt uses up
    // no id and the first id is 1.
    return ++g.operation_counter;
  });
  if (!admitted) return std::unexpected("failed to lock app state");
  return std::move(*admitted);
}

void AppState::end_capture() {
  // The lambda returns a value only because `locked` wraps the result in std::optional, which
  // cannot hold void.
  locked([](Guarded& g) {
    g.capture_in_progress = false;
    return true;
  });
}

bool AppState::ask_for_overlay_again(std::chrono::steady_clock::time_point at) {
  return locked([at](Guarded& g) {
           if (!g.capture_in_progress || g.status.phase != Phase::Snipping) return false;
           // Not reset by begin_capture or end_capture: the count runs on across captures, so a
           // reader has to compare it with a count taken earlier.
           ++g.overlay_requests.count;
           g.overlay_requests.last = at;
           return true;
         })
      .value_or(false);
}

AppState::OverlayRequests AppState::overlay_requests() const {
  return locked([](Guarded& g) { return g.overlay_requests; }).value_or(OverlayRequests{});
}

}  // namespace tovik
