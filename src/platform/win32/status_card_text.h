// What the native status card shows for one status snapshot, read from the JSON that
// the page would receive: the same rules as the HUD page's rendering. No Windows
// header: tested on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::win32 {

/// The card's text controls by their control id: what GetDlgItem and other programs
/// (screen readers, the end-to-end tests) find them by.
enum class CardControl : int {
  Title = 101,
  Version,
  Phase,
  Message,
  PathLabel,
  Path,
  ErrorLabel,
  Error,
  Notice,
};

struct CardText {
  std::string phase;  ///< "Idle", "Snipping", ... (the log's form)
  std::string message;
  std::string path;          ///< the last saved path, or "-"
  std::string error;         ///< the last error, or "-"
  bool error_shown = false;  ///< only a non-empty error is shown
  /// The page's own phase text ("idle", ...), which picks the dot's colour.
  std::string phase_key;

  bool operator==(const CardText&) const = default;
};

/// Nothing when the text is not a snapshot object with a phase and a message.
std::optional<CardText> card_text_from_snapshot(std::string_view snapshot_json);

}  // namespace tovik::win32
