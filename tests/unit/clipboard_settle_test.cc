// The wait reads a picture only once the overlay has finished writing, and the path
// guard keeps the placed path against a late write of the same picture: both against
// a clipboard whose writes happen at given moments of virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/capture/clipboard_watch.h"
#include "log_capture.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

ClipboardImage picture(std::uint8_t seed) {
  ClipboardImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  std::iota(image.pixels.begin(), image.pixels.end(), seed);
  return image;
}

const std::string kEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
const std::string kHeld =
    "The native clipboard is not accessible due to being held by another party.";

/// One thing another program does to the clipboard at `at` ms.
struct Write {
  enum Kind { Picture, Text, Hold, Garble } kind;
  int at = 0;
  std::uint8_t seed = 0;  ///< Picture: which picture
  std::string text;       ///< Text: what
  int hold = 0;           ///< Hold, Garble: for this long
};

Write pic(int at, std::uint8_t seed) { return {.kind = Write::Picture, .at = at, .seed = seed}; }
Write text(int at, std::string what) { return {.kind = Write::Text, .at = at, .text = what}; }
Write hold(int at, int ms) { return {.kind = Write::Hold, .at = at, .hold = ms}; }
/// The picture is offered but does not come whole for `ms` (its owner rewrites it
/// during each transfer).
Write garble(int at, int ms) { return {.kind = Write::Garble, .at = at, .hold = ms}; }

const std::string kNotConvertible =
    "The image or the text that was about the be transferred to/from the clipboard could not "
    "be converted to the appropriate format.";

/// The clipboard and the clock in one: time moves only in pauses, and a pause that
/// waits for a change ends at the write that makes it, as the layers' notices do.
class Timeline final : public ClipboardService, public WaitClock {
 public:
  explicit Timeline(std::vector<Write> writes) : writes_(std::move(writes)) {
    std::ranges::stable_sort(writes_, {}, &Write::at);
  }

  /// When each read of the clipboard (picture or text) was made, in ms.
  std::vector<int> reads;
  /// When each text was set, in ms.
  std::vector<int> placed;
  /// The next set_text fails with this, once.
  std::optional<Error> refuse_next_text;
  /// How long each picture read takes (moving and decoding a large PNG); it delivers
  /// the picture that was there when it began.
  int read_cost = 0;

  int now_ms() const { return static_cast<int>(now_); }
  const std::optional<ClipboardImage>& image() const { return image_; }
  const std::optional<std::string>& text_on_clipboard() const { return text_; }
  void set_text_now(std::string what) {
    image_.reset();
    text_ = std::move(what);
    ++counter_;
  }

  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_));
  }
  void sleep(std::chrono::milliseconds d) override { advance_to(now_ + d.count()); }
  void pause_until_change(ClipboardService&, std::uint32_t seen,
                          std::chrono::milliseconds d) override {
    const std::int64_t end = now_ + d.count();
    while (counter_ == seen && next_ < writes_.size() && writes_[next_].at <= end) {
      advance_to(writes_[next_].at);
    }
    if (counter_ == seen) advance_to(end);
  }

  std::expected<ClipboardImage, Error> get_image() override {
    reads.push_back(now_ms());
    if (held()) return fail(ErrorKind::Busy, kHeld);
    if (!image_) return fail(ErrorKind::NoPicture, kEmpty);
    const bool garbled = now_ < garbled_until_;
    ClipboardImage image = *image_;
    advance_to(now_ + read_cost);
    if (garbled) return fail(ErrorKind::NotConvertible, kNotConvertible);
    return image;
  }
  std::expected<std::string, Error> get_text() override {
    reads.push_back(now_ms());
    if (held()) return fail(ErrorKind::Busy, kHeld);
    if (!text_) return fail(ErrorKind::Other, kEmpty);
    return *text_;
  }
  std::expected<void, Error> set_text(const std::string& utf8) override {
    if (held()) return fail(ErrorKind::Busy, kHeld);
    if (auto refusal = std::exchange(refuse_next_text, std::nullopt)) {
      return std::unexpected(std::move(*refusal));
    }
    placed.push_back(now_ms());
    set_text_now(utf8);
    return {};
  }
  std::uint32_t change_count() override { return counter_; }

 private:
  bool held() const { return now_ < held_until_; }
  void advance_to(std::int64_t t) {
    while (next_ < writes_.size() && writes_[next_].at <= t) apply(writes_[next_++]);
    now_ = std::max(now_, t);
  }
  void apply(const Write& w) {
    now_ = std::max<std::int64_t>(now_, w.at);
    switch (w.kind) {
      case Write::Picture:
        text_.reset();
        image_ = picture(w.seed);
        ++counter_;
        break;
      case Write::Text:
        set_text_now(w.text);
        break;
      case Write::Hold:
        held_until_ = w.at + w.hold;
        break;
      case Write::Garble:
        garbled_until_ = w.at + w.hold;
        break;
    }
  }

  std::vector<Write> writes_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
  std::int64_t held_until_ = 0;
  std::int64_t garbled_until_ = 0;
  std::uint32_t counter_ = 1;
  std::optional<ClipboardImage> image_;
  std::optional<std::string> text_;
};

// ---------------------------------------------------------------- the settle

std::vector<Write> every(int from, int to, int step, std::optional<std::uint8_t> seed = {}) {
  std::vector<Write> w;
  for (int t = from; t <= to; t += step) {
    w.push_back(pic(t, seed ? *seed : static_cast<std::uint8_t>(t / step)));
  }
  return w;
}

struct SettleCase {
  const char* name;
  std::vector<Write> writes;
  int read_at;          ///< when the picture that the wait returns was read
  std::uint8_t seed;    ///< which picture that is
  int quiet_from = -1;  ///< no read in [quiet_from, read_at); -1: the first write's time
};

TEST(ClipboardSettle, ReadsThePictureOnlyOnceTheClipboardHasBeenQuiet) {
  const SettleCase cases[] = {
      {"one write", {pic(300, 1)}, 450, 1},
      // The overlay replaces its own picture (empty, then set: two changes) or adds a
      // format to it (one change); either way the last write is the one read.
      {"replaced 30 ms later", {pic(300, 1), pic(300, 1), pic(330, 1)}, 480, 1},
      {"replaced 60 ms later", {pic(300, 1), pic(360, 1)}, 510, 1},
      {"replaced 90 ms later", {pic(300, 1), pic(390, 1)}, 540, 1},
      {"second write differs", {pic(300, 1), pic(360, 2)}, 510, 2},
      {"held open by the overlay for 40 ms", {pic(300, 1), hold(360, 40), pic(400, 1)}, 550, 1},
      // Writes every 100 ms for 2 s: 1 s after the first, the latest is read anyway.
      {"changes that never stop",
       [] {
         std::vector<Write> w;
         for (int t = 300; t <= 2300; t += 100)
           w.push_back(pic(t, static_cast<std::uint8_t>(t / 100)));
         return w;
       }(),
       1300, 13},
      // A text the user copies while the overlay is open is read once (no picture) and
      // the wait goes on for the picture.
      {"text copied during the snip", {text(100, "notes"), pic(400, 1)}, 550, 1, 400},
      // Held past the settle: the read finds it busy and tries again each poll.
      {"held by another program", {pic(300, 1), hold(300, 400)}, 810, 1},
      // A picture offered that does not come whole is read again at each poll, though
      // the counter stands still.
      {"a picture that does not come whole at first", {pic(300, 1), garble(300, 400)}, 810, 1},
  };
  for (const auto& c : cases) {
    Timeline timeline(c.writes);
    ClipboardWait result =
        wait_for_new_clipboard_image(timeline, std::nullopt, 1, 30s, 120ms, timeline);
    ASSERT_TRUE(std::holds_alternative<ClipboardImage>(result)) << c.name;
    EXPECT_EQ(std::get<ClipboardImage>(result).pixels, picture(c.seed).pixels) << c.name;
    EXPECT_EQ(timeline.now_ms(), c.read_at) << c.name;
    // Before the read that counts, nothing was read from the overlay's first write
    // until its last change had settled: busy retries after that are fine.
    const int quiet_from = c.quiet_from >= 0 ? c.quiet_from : c.writes.front().at;
    int last_change = 0;
    for (const Write& w : c.writes) {
      if (w.kind != Write::Hold && w.at <= c.read_at) last_change = std::max(last_change, w.at);
    }
    for (int read : timeline.reads) {
      if (read >= c.read_at) continue;
      EXPECT_TRUE(read < quiet_from || read >= last_change + 150)
          << c.name << ": read at " << read << " while the overlay was writing";
    }
  }
}

// Reads of a large picture take long and the writes land during them: the settle's
// bound still counts from the first write.
TEST(ClipboardSettle, TheBoundHoldsHoweverLongAReadTakes) {
  struct Case {
    const char* name;
    std::vector<Write> writes;
    int read_cost;
    std::vector<int> reads;  ///< when each read began (the first look at 0)
    int returned_at;
    std::uint8_t seed;
  };
  const Case cases[] = {
      {"written twice 60 ms apart", {pic(300, 1), pic(360, 2)}, 100, {0, 510}, 610, 2},
      // The second write lands during the read: read again once it has settled.
      {"written twice 160 ms apart", {pic(300, 1), pic(460, 2)}, 100, {0, 450, 700}, 800, 2},
      {"written twice 250 ms apart", {pic(300, 1), pic(550, 2)}, 100, {0, 450, 700}, 800, 2},
      // Every 50 ms for 4 s, each read 300 ms: the read that begins when the bound has
      // passed, 1 s after the first write, is taken.
      {"rewritten every 50 ms", every(300, 4300, 50), 300, {0, 1300}, 1600, 26},
      {"rewritten every 50 ms, reads of 1.5 s", every(300, 4300, 50), 1500, {0, 1300}, 2800, 26},
      // The read at the bound is broken off by the writes: the next one follows at
      // once, the bound is not waited out again.
      {"rewritten every 50 ms, the first read broken off",
       [] {
         auto w = every(300, 4300, 50);
         w.push_back(garble(300, 1200));
         return w;
       }(),
       300,
       {0, 1300, 1600},
       1900,
       32},
  };
  for (const auto& c : cases) {
    Timeline timeline(c.writes);
    timeline.read_cost = c.read_cost;
    ClipboardWait result =
        wait_for_new_clipboard_image(timeline, std::nullopt, 1, 30s, 120ms, timeline);
    ASSERT_TRUE(std::holds_alternative<ClipboardImage>(result)) << c.name;
    EXPECT_EQ(std::get<ClipboardImage>(result).pixels, picture(c.seed).pixels) << c.name;
    EXPECT_EQ(timeline.reads, c.reads) << c.name;
    EXPECT_EQ(timeline.now_ms(), c.returned_at) << c.name;
  }
}

TEST(ClipboardSettle, QuietIsMeasuredFromTheLastChange) {
  // wait_for_quiet on its own: changes at 50 and 120 after a start at 0.
  Timeline timeline({pic(50, 1), pic(120, 1)});
  const std::uint32_t settled = wait_for_quiet(timeline, 1, {.quiet = 100ms}, timeline);
  EXPECT_EQ(settled, 3u);
  EXPECT_EQ(timeline.now_ms(), 220);
  EXPECT_TRUE(timeline.reads.empty()) << "waiting for quiet reads nothing";
}

TEST(ClipboardSettle, LongBusyGetsOneDebugLine) {
  test::LogCapture log({.tovik_log = "debug"});
  Timeline timeline({pic(300, 1), hold(300, 800)});
  ClipboardWait result =
      wait_for_new_clipboard_image(timeline, std::nullopt, 1, 30s, 120ms, timeline, {}, 7);
  ASSERT_TRUE(std::holds_alternative<ClipboardImage>(result));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find("DEBUG clipboard held by another program for 0.7 s "
                          "family=\"clipboard.busy\" operation_id=7"),
            std::string::npos)
      << lines[0];
}

// ---------------------------------------------------------------- the guard

const std::string kPath = "/home/alice/screenshots/20250114-093005-042.png";
constexpr std::uint8_t kStored = 7;

struct GuardCase {
  const char* name;
  std::vector<Write> writes;
  GuardResult result;
  std::vector<int> restored_at;  ///< when the guard put the path back
  bool path_stays;               ///< the clipboard holds the path at the end
  int cancelled_from = -1;       ///< another capture begins at this time
};

TEST(PathGuard, PutsThePathBackOnlyAfterALateWriteOfTheStoredPicture) {
  using enum GuardEnd;
  const GuardCase cases[] = {
      {"nothing happens", {}, {0, TimeUp}, {}, true},
      {"the overlay's late write", {pic(50, kStored)}, {1, TimeUp}, {200}, true},
      {"a late replace: emptied, then set twice",
       {pic(30, kStored), pic(30, kStored), pic(90, kStored)},
       {1, TimeUp},
       {240},
       true},
      {"a clipboard manager writes it again", {pic(400, kStored)}, {1, TimeUp}, {550}, true},
      // Past the restores, the path is put back once more when the writes stop.
      {"a clipboard manager that keeps writing it",
       {pic(300, kStored), pic(700, kStored), pic(1100, kStored), pic(1500, kStored)},
       {4, RestoredAfterWrites},
       {450, 850, 1250, 1800},
       true},
      // A large picture written again during the guard's read does not come whole:
      // it is looked at again, not taken for the user's.
      {"the picture comes back but does not come whole at first",
       {pic(50, kStored), garble(50, 300)},
       {1, TimeUp},
       {440},
       true},
      // The same picture every 50 ms for 5 s: put back as the settle's bound allows
      // during the span, then once after the last write.
      {"a writer that goes on past the guard",
       every(300, 5300, 50, kStored),
       {3, RestoredAfterWrites},
       {1300, 2350, 5450},
       true},
      // Still writing when the final wait is over: the picture stays, and it is said.
      {"a writer that never stops",
       every(300, 16000, 50, kStored),
       {2, PictureKept},
       {1300, 2350},
       false},
      {"the path written again (a manager keeping the text)",
       {text(300, kPath), pic(800, kStored)},
       {1, TimeUp},
       {950},
       true},
      {"the user copies a text", {text(1000, "user text")}, {0, UsersText}, {}, false},
      {"the user copies another picture", {pic(500, 8)}, {0, UsersPicture}, {}, false},
      {"a text, then the picture again",
       {text(500, "user text"), pic(900, kStored)},
       {0, UsersText},
       {},
       false},
      {"a late write near the end is still seen", {pic(1990, kStored)}, {1, TimeUp}, {2140}, true},
      {"a write after the guard's end", {pic(2200, kStored)}, {0, TimeUp}, {}, false},
      {"held open while the picture comes back",
       {pic(100, kStored), hold(100, 300)},
       {1, TimeUp},
       {490},
       true},
      {"another capture has begun", {pic(600, kStored)}, {0, Cancelled}, {}, false, 500},
  };
  for (const auto& c : cases) {
    Timeline timeline(c.writes);
    timeline.set_text_now(kPath);
    PathGuard guard{.path = kPath,
                    .fingerprint = image_fingerprint(picture(kStored)),
                    .placed_at = timeline.change_count()};
    if (c.cancelled_from >= 0) {
      guard.cancelled = [&] { return timeline.now_ms() >= c.cancelled_from; };
    }
    timeline.placed.clear();
    EXPECT_EQ(guard_placed_path(timeline, guard, timeline), c.result) << c.name;
    EXPECT_EQ(timeline.placed, c.restored_at) << c.name;
    // Let every scripted write happen, then look at what is left.
    timeline.sleep(3s);
    const bool path_there = timeline.text_on_clipboard() == kPath;
    EXPECT_EQ(path_there, c.path_stays) << c.name;
  }
}

// A refused put-back is tried again only when the clipboard was busy; the kind
// decides, never the words: the same text with another kind is read the other way.
TEST(PathGuard, TriesAgainOnlyWhenPuttingThePathBackFoundTheClipboardBusy) {
  using enum GuardEnd;
  struct Case {
    ErrorKind kind;
    std::string text;
    GuardResult result;
  };
  const Case cases[] = {
      {ErrorKind::Busy, kHeld, {1, TimeUp}},
      {ErrorKind::Busy, "something else entirely", {1, TimeUp}},
      {ErrorKind::Other, kHeld, {0, Failure}},
      {ErrorKind::Other, "clipboard busy", {0, Failure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Timeline timeline({pic(50, kStored)});
    timeline.set_text_now(kPath);
    timeline.placed.clear();
    timeline.refuse_next_text = Error{c.kind, c.text};
    EXPECT_EQ(guard_placed_path(timeline,
                                {.path = kPath,
                                 .fingerprint = image_fingerprint(picture(kStored)),
                                 .placed_at = timeline.change_count()},
                                timeline),
              c.result);
    EXPECT_EQ(timeline.placed.size(), static_cast<std::size_t>(c.result.restores));
  }
}

TEST(PathGuard, NeverReadsWhileTheLateWritesGoOn) {
  Timeline timeline({pic(30, kStored), pic(60, kStored), pic(90, kStored)});
  timeline.set_text_now(kPath);
  guard_placed_path(timeline,
                    {.path = kPath,
                     .fingerprint = image_fingerprint(picture(kStored)),
                     .placed_at = timeline.change_count()},
                    timeline);
  ASSERT_FALSE(timeline.reads.empty());
  EXPECT_GE(timeline.reads.front(), 90 + 150);
}

TEST(PathGuard, EachRestoreGetsADebugLine) {
  test::LogCapture log({.tovik_log = "debug"});
  Timeline timeline({pic(100, kStored), pic(600, kStored)});
  timeline.set_text_now(kPath);
  guard_placed_path(timeline,
                    {.path = kPath,
                     .fingerprint = image_fingerprint(picture(kStored)),
                     .placed_at = timeline.change_count(),
                     .operation_id = 4},
                    timeline);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_NE(lines[0].find("DEBUG path put back after the picture was written again (1 of 3) "
                          "family=\"clipboard.restore\" operation_id=4"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("(2 of 3)"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tovik
