// What a native status card shows for one status snapshot, read from the JSON that
// the page would receive: the same rules as the HUD page's rendering, for the card
// that stands in for the page (the Windows card, and the GTK one of a page given up).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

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

/// The width of a UTF-8 text as the card draws it (its font, in pixels).
using TextWidth = std::function<int(std::string_view utf8)>;

/// A path shortened in its middle to fit `width`: its start as far as it fits, "…",
/// then the separator and the file name whole. When not even "…" and the name fit,
/// "…" and the end of the name (its extension stays). Unchanged when it fits.
std::string shorten_path(std::string_view path, int width, const TextWidth& measure);

/// The room a wrapped text has: the first line may be narrower (a label before it).
struct TextBox {
  int first_width = 0;
  int width = 0;
  int lines = 1;
};

/// `text` in at most `box.lines` lines, broken after spaces, and inside a word longer
/// than a line after a path separator or, failing one, where the line is full. When
/// the text needs more lines, its longest path is shortened in its middle first, so
/// that what follows the path (the reason, in an error) stays; what still does not fit
/// is cut at the end of the last line with "…".
std::vector<std::string> wrap_text(std::string_view text, const TextBox& box,
                                   const TextWidth& measure);

}  // namespace tovik
