/*
 * Checks how the JSON of a status snapshot becomes the texts, error flag and lower-case phase word
 * of a CardText. Snapshots pass through their own to_json before card_text_from_snapshot reads
 * them, so both sides must agree on the keys and on how an unset value is written.
 */
#include "platform/win32/status_card_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/status.h"

namespace tovik::win32 {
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
  // The message keeps its default here, which the expected card shows as "Ready". Unset fields
  // give "-", unlike the empty strings set below.
  StatusSnapshot empty_error;
  empty_error.phase = Phase::Saving;
  empty_error.last_error = "";
  empty_error.last_saved_path = "";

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
  // The inputs fail in different ways: no valid JSON, JSON that is no object, a missing message, a
  // missing phase, and a phase that is a number.
  for (const char* text : {"", "null", "[]", "{\"phase\":\"idle\"}", "{\"message\":\"x\"}",
                           "{\"phase\":1,\"message\":\"x\"}", "{not json"}) {
    EXPECT_EQ(card_text_from_snapshot(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tovik::win32
