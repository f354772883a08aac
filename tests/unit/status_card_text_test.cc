/*
 * Checks how a status snapshot becomes the text on the status card. Snapshots go through to_json()
 * and then card_text_from_snapshot(), so the JSON writer and its reader are tested together, and
 * text that is no usable snapshot must give no card at all. shorten_path() and wrap_text() take a
 * measuring function as an argument; fixed_width() plays the font here, so the case tables can
 * give the room in characters and multiply it by 6 at the call.
 */
#include "core/page/status_card_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/capture/status.h"

namespace tovik {
namespace {

TEST(CardText, ShowsWhatThePageShowsForEachSnapshot) {
  StatusSnapshot ready;
  ready.message = "Ready (hotkey: ALT+S)";
  StatusSnapshot saved;
  saved.status_version = 4;
  saved.message = "Capture complete. Path copied.";
  saved.last_saved_path = "/home/alice/screenshots/20250114-093005-042.png";
  StatusSnapshot failed;
  failed.phase = Phase::Error;
  const std::string timeout = "snip canceled or clipboard image not detected before timeout";
  failed.message = timeout;
  failed.last_error = timeout;
  // Its message is left unset, so the card is expected to show the snapshot's default, "Ready".
  StatusSnapshot empty_error;
  empty_error.phase = Phase::Saving;
  empty_error.last_error = "";
  empty_error.last_saved_path = "";

  // A missing path or error is shown as "-", while one that is present but empty stays empty. The
  // flag near the end of a row says whether the error row is visible; the last text is the phase
  // in its JSON form.
  const std::vector<std::pair<StatusSnapshot, CardText>> cases = {
      {ready, {"Idle", "Ready (hotkey: ALT+S)", "-", "-", false, "idle"}},
      {saved,
       {"Idle", "Capture complete. Path copied.", "/home/alice/screenshots/20250114-093005-042.png",
        "-", false, "idle"}},
      {failed, {"Error", timeout, "-", timeout, true, "error"}},
      // An empty error keeps the row hidden; an empty path shows as empty.
      {empty_error, {"Saving", "Ready", "", "", false, "saving"}},
  };
  for (const auto& [snapshot, expected] : cases) {
    EXPECT_EQ(card_text_from_snapshot(snapshot.to_json()), expected) << snapshot.to_json();
  }
}

TEST(CardText, NothingForTextThatIsNoSnapshot) {
  // Valid JSON is not enough: phase and message must both be there, and a number is refused as a
  // phase.
  for (const char* text : {"", "null", "[]", "{\"phase\":\"idle\"}", "{\"message\":\"x\"}",
                           "{\"phase\":1,\"message\":\"x\"}", "{not json"}) {
    EXPECT_EQ(card_text_from_snapshot(text), std::nullopt) << text;
  }
}

// Six pixels a character, as a fixed-pitch font measures; "…" is one character.
int fixed_width(std::string_view utf8) {
  int characters = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 and they are not
  // counted. The two bytes of "ö", C3 B6, therefore count as one character, 6 pixels wide.
  for (const char c : utf8) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters * 6;
}

constexpr std::string_view kEllipsis = "\u2026";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "|") + line;
  return out;
}

TEST(CardText, APathIsShortenedInItsMiddleAndKeepsItsFileName) {
  struct Case {
    std::string path;
    int characters;  ///< the room
    std::string shown;
  };
  // 47 characters: 24 for the folders with their slashes and 23 for the name. Room for 47 leaves
  // the path alone, while 46 keeps 21 from the start, the ellipsis, and the name with its slash,
  // 24.
  const std::string wsl = "/home/alice/screenshots/20250114-093005-042.png";
  const std::string windows =
      "C:\\users\\alice\\AppData\\Roaming\\com.orvanstead.tovik\\settings.json";
  const std::string e = std::string(kEllipsis);
  const Case cases[] = {
      {wsl, 60, wsl},  // it fits: unchanged
      {wsl, 47, wsl},
      {wsl, 46, "/home/alice/screensho" + e + "/20250114-093005-042.png"},
      {wsl, 30, "/home" + e + "/20250114-093005-042.png"},
      {wsl, 25, e + "/20250114-093005-042.png"},
      // No room for the whole name: its end, with the extension.
      {wsl, 12, e + "005-042.png"},
      {windows, 40, "C:\\users\\alice\\AppData\\Ro" + e + "\\settings.json"},
      {"20250114-093005-042.png", 10, e + "5-042.png"},
      // The ellipsis never splits a character.
      {"/home/j\u00f6rg/\u00e9t\u00e9/f.png", 15, "/home/j\u00f6" + e + "/f.png"},
  };
  for (const Case& c : cases) {
    const std::string shown = shorten_path(c.path, c.characters * 6, fixed_width);
    EXPECT_EQ(shown, c.shown) << c.path << " in " << c.characters;
    // The ellipsis takes room too, so the result is measured as a whole.
    EXPECT_LE(fixed_width(shown), c.characters * 6) << shown;
  }
}

TEST(CardText, AnErrorWrapsOverTheLinesTheCardHasAndKeepsItsReason) {
  const std::string e = std::string(kEllipsis);
  const std::string settings_error =
      "failed to parse settings file "
      "C:\\users\\alice\\AppData\\Roaming\\com.orvanstead.tovik\\settings.json: "
      "syntax error while parsing object - unexpected '}'; expected string literal at line 3 "
      "column 1";
  struct Case {
    std::string name;
    std::string text;
    TextBox box;  ///< in characters
    std::string lines;
  };
  // A first line of 36 is filled exactly by "snip canceled or clipboard image not". With 20,
  // "clipboard" would reach column 26 and moves down, where the remaining 43 characters fit into
  // 44.
  const Case cases[] = {
      {"a short text is unchanged",
       "capture already in progress",
       {40, 40, 3},
       "capture already in progress"},
      {"broken after spaces",
       "snip canceled or clipboard image not detected before timeout",
       {36, 44, 3},
       "snip canceled or clipboard image not|detected before timeout"},
      {"the first line leaves room for the label",
       "snip canceled or clipboard image not detected before timeout",
       {20, 44, 3},
       "snip canceled or|clipboard image not detected before timeout"},
      {"the path breaks after a separator when all of it has room",
       settings_error,
       {42, 49, 5},
       "failed to parse settings file C:\\users\\|alice\\AppData\\Roaming\\com.orvanstead.tovik\\|"
       "settings.json: syntax error while parsing object|- unexpected '}'; expected string literal "
       "at "
       "line|3 column 1"},
      {"on three lines the path gives way to the reason",
       settings_error,
       {42, 49, 4},
       "failed to parse settings file|C:\\users\\alice\\AppData\\Roaming\\co" + e +
           "\\settings.json:|syntax error while parsing object - unexpected|"
           "'}'; expected string literal at line 3 column 1"},
      {"on fewer, a shorter reason keeps the path's start as far as there is room",
       "failed to parse settings file "
       "C:\\users\\alice\\AppData\\Roaming\\com.orvanstead.tovik\\settings.json: "
       "unexpected end of input at line 1 column 0",
       {42, 49, 3},
       "failed to parse settings file|C:\\users\\alice\\AppData\\Roaming\\co" + e +
           "\\settings.json:|unexpected end of input at line 1 column 0"},
      {"too long even then: the path keeps its file name and the end gives way",
       settings_error,
       {42, 49, 3},
       "failed to parse settings file|" + e +
           "\\settings.json: syntax error while parsing|"
           "object - unexpected '}'; expected string literal" +
           e},
      {"a word longer than a line is cut where the line is full",
       "0123456789012345678901234567890123456789 ok",
       {10, 10, 5},
       "0123456789|0123456789|0123456789|0123456789|ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table counts characters, but wrap_text() compares with what fixed_width() returns, so
    // both widths are scaled by 6. The number of lines is not a width and stays as it is.
    const TextBox box{c.box.first_width * 6, c.box.width * 6, c.box.lines};
    const std::vector<std::string> lines = wrap_text(c.text, box, fixed_width);
    EXPECT_EQ(joined(lines), c.lines);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(c.box.lines));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The first line has its own limit because the label stands in the same row; measured
      // against box.width it could run into the label unnoticed.
      EXPECT_LE(fixed_width(lines[i]), i == 0 ? box.first_width : box.width) << lines[i];
    }
  }
}

}  // namespace
}  // namespace tovik
