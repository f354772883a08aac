/*
 * Checks how a clipboard read is classified, how the wait for a new picture decides to read,
 * pause, accept or give up, and how the screen clip launch and the text copy treat failures. Most
 * cases script the clipboard's answers and change counter, run the wait on a virtual clock, then
 * compare the result with the reads made and the time slept. The cases about change notices use
 * the steady clock and real threads, because they measure whether a pause is cut short. A counter
 * value of 0 stands for "no counter" throughout, which leaves the pixel fingerprint as the only
 * way to tell pictures apart.
 */
#include "core/capture/clipboard_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <thread>

#include "fakes.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;

// Fills the pixels with consecutive bytes starting at the seed, wrapping after 255. An 8x8 picture
// has 256 bytes, so seed 1 gives 1, 2, ... 255, 0 and seed 2 differs from it at every position.
// Equal sizes and seeds always give equal pixels, which the same-picture cases depend on.
ClipboardImage make_image(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  ClipboardImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::iota(image.pixels.begin(), image.pixels.end(), seed);
  return image;
}

using testing::ScriptedClipboard;
using testing::VirtualClock;

const std::string kEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
const std::string kHeld =
    "The native clipboard is not accessible due to being held by another party.";
const std::string kUnsupported =
    "The selected clipboard is not supported with the current system configuration.";

// The kind decides, never the words: the same text with another kind is read
// the other way, and a failure keeps its text as the service gave it.
TEST(ReadClipboardImage, DecidesOnTheKindAndKeepsTheText) {
  // kEmpty and kUnsupported each appear under two kinds with opposite outcomes, so matching on the
  // text would fail at least one row. NotConvertible counts as no image too: a picture that can't
  // be converted is treated like an empty clipboard, not as an error.
  const struct {
    ErrorKind kind;
    std::string text;
    bool no_image;
  } cases[] = {
      {ErrorKind::NoPicture, kEmpty, true},
      {ErrorKind::NotConvertible, "The image could not be converted.", true},
      {ErrorKind::Busy, kHeld, false},
      {ErrorKind::Other, kUnsupported, false},
      {ErrorKind::Other, kEmpty, false},
      {ErrorKind::NoPicture, kUnsupported, true},
      {ErrorKind::AlreadyExists, "File exists", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedClipboard clipboard;
    clipboard.reads = {fail(c.kind, c.text)};
    ClipboardRead read = read_clipboard_image(clipboard);
    if (c.no_image) {
      EXPECT_TRUE(std::holds_alternative<NoImage>(read));
    } else {
      // An ASSERT, since std::get on the wrong alternative would throw. It also ends the whole
      // test, so the rows after a failing one are not run.
      ASSERT_TRUE(std::holds_alternative<Error>(read));
      EXPECT_EQ(std::get<Error>(read).text, c.text);
      EXPECT_EQ(std::get<Error>(read).kind, c.kind);
    }
  }
}

// Only a busy clipboard is tried again, whatever its text says.
TEST(WaitForNewClipboardImage, OnlyABusyClipboardIsTriedAgain) {
  const struct {
    ErrorKind kind;
    std::string text;
    bool tried_again;
  } cases[] = {
      {ErrorKind::Busy, kHeld, true},
      {ErrorKind::Busy, "something else entirely", true},
      {ErrorKind::Other, kHeld, false},
      {ErrorKind::Other, "clipboard busy", false},
  };
  const ClipboardImage picture = make_image(8, 8, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedClipboard clipboard;
    // The picture behind the failure is the bait: a wait that retries reaches it on read 2, while
    // one that gives up returns the error after read 1. The read count therefore shows which path
    // was taken.
    clipboard.reads = {fail(c.kind, c.text), picture};
    VirtualClock clock;
    ClipboardWait result =
        wait_for_new_clipboard_image(clipboard, std::nullopt, 0, 30s, 120ms, clock);
    if (c.tried_again) {
      EXPECT_TRUE(std::holds_alternative<ClipboardImage>(result));
      EXPECT_EQ(clipboard.reads_made, 2);
    } else {
      ASSERT_TRUE(std::holds_alternative<Error>(result));
      EXPECT_EQ(std::get<Error>(result).text, c.text);
      EXPECT_EQ(clipboard.reads_made, 1);
    }
  }
}

// One row of the same-picture rules. The clipboard holds a single picture whose fingerprint may
// also be the baseline, so only the two counters can make it count as new.
struct WaitCase {
  const char* name;
  // When false, std::nullopt is passed as the baseline and the first picture read is accepted.
  bool has_baseline;
  // Counter value taken together with the baseline; 0 means it could not be had then.
  std::uint32_t baseline_seq;
  // The only scripted counter value, so it stays the same for the whole wait.
  std::uint32_t seq_at_poll;
  bool expect_new;  // else timed out
};

TEST(WaitForNewClipboardImage, SameImageRules) {
  const ClipboardImage old_image = make_image(8, 8, 1);
  const std::uint64_t old_fp = image_fingerprint(old_image);
  // Identical pixels are new only when both counters are known and differ: 5 then 6 means the same
  // area was clipped again. With 0 on either side the counters can't be compared, so 0 then 6 must
  // not pass for a change, and the equal fingerprint leads to a timeout.
  const WaitCase cases[] = {
      {"no baseline: first image is new even without counters", false, 0, 0, true},
      {"same pixels, counters differ: clipped again", true, 5, 6, true},
      {"same pixels, counter unchanged", true, 5, 5, false},
      {"same pixels, counter unavailable at baseline", true, 0, 6, false},
      {"same pixels, counter unavailable at poll", true, 5, 0, false},
  };
  for (const auto& c : cases) {
    ScriptedClipboard clipboard;
    clipboard.reads = {old_image};
    clipboard.counts = {c.seq_at_poll};
    VirtualClock clock;
    ClipboardWait result = wait_for_new_clipboard_image(
        clipboard, c.has_baseline ? std::optional(old_fp) : std::nullopt, c.baseline_seq, 30s,
        120ms, clock);
    EXPECT_EQ(std::holds_alternative<ClipboardImage>(result), c.expect_new) << c.name;
    // "Not a picture" alone would also be true of an Error, so the timeout is checked separately.
    if (!c.expect_new) {
      EXPECT_TRUE(std::holds_alternative<TimedOut>(result)) << c.name;
    }
  }
}

// Walks through four polls: the old picture matches the baseline, the empty and busy answers are
// passed over, and the fourth read differs. Three pauses of 120 ms lie between four reads, hence
// 360 ms. The baseline counter 3 has no effect, since the polls report 0.
TEST(WaitForNewClipboardImage, ReturnsDifferentImageAfterEmptyPolls) {
  ClipboardImage old_image = make_image(8, 8, 1), new_image = make_image(8, 8, 2);
  ScriptedClipboard clipboard;
  clipboard.reads = {old_image, fail(ErrorKind::NoPicture, kEmpty), fail(ErrorKind::Busy, kHeld),
                     new_image};
  clipboard.counts = {0};  // no counter: every poll reads
  VirtualClock clock;
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, image_fingerprint(old_image), 3, 30s, 120ms, clock);
  ASSERT_TRUE(std::holds_alternative<ClipboardImage>(result));
  EXPECT_EQ(std::get<ClipboardImage>(result).pixels, new_image.pixels);
  EXPECT_EQ(clipboard.reads_made, 4);
  EXPECT_EQ(clock.slept(), 360ms);
}

TEST(WaitForNewClipboardImage, AnUnchangedCounterIsNotReadAgainUnlessTheReadWasBusy) {
  ClipboardImage old_image = make_image(8, 8, 1);
  ScriptedClipboard clipboard;
  // The counter equals the baseline's 3 from the start, yet the first read must still happen, and
  // a busy answer must not mark that value as dealt with. Only the third read, which gets an
  // answer, does so. The 2 s limit leaves room for some 17 polls at 120 ms, so reading at each one
  // would go far past 3.
  clipboard.reads = {fail(ErrorKind::Busy, kHeld), fail(ErrorKind::Busy, kHeld), old_image};
  clipboard.counts = {3};
  VirtualClock clock;
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, image_fingerprint(old_image), 3, 2s, 120ms, clock);
  EXPECT_TRUE(std::holds_alternative<TimedOut>(result));
  // Two busy reads, then the old picture; after that nothing changed, nothing was read.
  EXPECT_EQ(clipboard.reads_made, 3);
}

TEST(WaitForNewClipboardImage, APictureReadWhileTheClipboardChangedIsReadAgainOnceSettled) {
  ClipboardImage half = make_image(8, 8, 1), whole = make_image(8, 8, 2);
  ScriptedClipboard clipboard;
  clipboard.reads = {half, whole};
  // With no baseline, the first picture would be accepted at once if the counter were not compared
  // again after the read. Moving from 5 to 6 during the read marks that picture as possibly half
  // written, so it is dropped. The pause before the next read is 150 ms, not the 120 ms poll
  // interval, which is how the test tells settling from ordinary polling.
  clipboard.counts = {5, 6};  // before the first read 5, after it (and from then on) 6
  VirtualClock clock;
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, std::nullopt, 5, 30s, 120ms, clock);
  ASSERT_TRUE(std::holds_alternative<ClipboardImage>(result));
  EXPECT_EQ(std::get<ClipboardImage>(result).pixels, whole.pixels);
  EXPECT_EQ(clock.slept(), 150ms) << "the second read waited for the clipboard to settle";
}

TEST(WaitForNewClipboardImage, PermanentFailureEndsAtOnce) {
  ScriptedClipboard clipboard;
  // The busy answer comes first to show that having retried once does not make a later lasting
  // failure retryable.
  clipboard.reads = {fail(ErrorKind::Busy, kHeld), fail(ErrorKind::Other, kUnsupported)};
  VirtualClock clock;
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, std::nullopt, 0, 30s, 120ms, clock);
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).text, kUnsupported);
  EXPECT_EQ(clipboard.reads_made, 2);
}

TEST(WaitForNewClipboardImage, TimesOutAfterLimitPlusAtMostOnePoll) {
  ScriptedClipboard clipboard;
  clipboard.reads = {fail(ErrorKind::NoPicture, kEmpty)};
  VirtualClock clock;
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, std::nullopt, 0, 30s, 120ms, clock);
  EXPECT_TRUE(std::holds_alternative<TimedOut>(result));
  // 250 pauses of 120 ms make exactly 30 s, which is not yet past the limit. The 251st pause
  // brings the total to 30.12 s, the upper bound checked below, and the wait then ends without
  // another read.
  EXPECT_GT(clock.slept(), 30s);
  EXPECT_LE(clock.slept(), 30s + 120ms);
  // The check comes before every read: no read after the limit has passed.
  EXPECT_EQ(clipboard.reads_made, clock.sleeps());
}

// Retrying a busy clipboard has to stay under the same time limit; otherwise a clipboard that
// never frees up would keep the wait going forever.
TEST(WaitForNewClipboardImage, BusyClipboardStillTimesOut) {
  ScriptedClipboard clipboard;
  clipboard.reads = {fail(ErrorKind::Busy, "Clipboard is locked by someone")};
  VirtualClock clock;
  EXPECT_TRUE(std::holds_alternative<TimedOut>(
      wait_for_new_clipboard_image(clipboard, std::nullopt, 0, 1s, 120ms, clock)));
}

// The pauses below would last 20 s each if nothing woke them; a wait that returns
// well before that was woken by the clipboard's change notice.
constexpr auto kLongPoll = 20s;
// A quarter of the long poll, which leaves room for a slow machine while staying clearly below a
// pause that ran its full length.
constexpr auto kWoken = 5s;

TEST(WaitForNewClipboardImage, PictureLandingDuringAPauseEndsItAtOnce) {
  testing::FakeClipboard clipboard;
  SteadyWaitClock clock;
  // Declared after the clipboard it captures by reference, so its destructor joins the thread
  // before the clipboard is destroyed, even when an ASSERT leaves the test early.
  std::jthread overlay([&] {
    std::this_thread::sleep_for(50ms);
    clipboard.put_image(make_image(8, 8, 2));
  });
  const auto started = std::chrono::steady_clock::now();
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, std::nullopt, 1, 60s, kLongPoll, clock);
  // The check that matters here: if the notice were missed, the pause would end after 20 s, still
  // within the 60 s limit, and the picture would be found anyway, only late.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWoken);
  ASSERT_TRUE(std::holds_alternative<ClipboardImage>(result));
  EXPECT_EQ(std::get<ClipboardImage>(result).pixels, make_image(8, 8, 2).pixels);
}

// The picture lands between the service's answer "empty" and the pause: the change
// seen before that read must end the pause that follows it.
class LandsAfterFirstRead final : public ClipboardService {
 public:
  testing::FakeClipboard inner;
  int reads = 0;
  std::expected<ClipboardImage, Error> get_image() override {
    // The answer is taken before the new picture is put in place, so the first caller still gets
    // "empty" although the clipboard has already changed.
    auto answer = inner.get_image();
    if (++reads == 1) inner.put_image(make_image(8, 8, 3));
    return answer;
  }
  std::expected<void, Error> set_text(const std::string& utf8) override {
    return inner.set_text(utf8);
  }
  std::uint32_t change_count() override { return inner.change_count(); }
  // Forwards the count the caller saw. Since the picture moved the counter after that count was
  // taken, the wait can return at once instead of sleeping through a change that has already
  // happened.
  bool wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) override {
    return inner.wait_for_change(seen, max_wait);
  }
};

TEST(WaitForNewClipboardImage, PictureLandingDuringARead) {
  LandsAfterFirstRead clipboard;
  SteadyWaitClock clock;
  const auto started = std::chrono::steady_clock::now();
  ClipboardWait result =
      wait_for_new_clipboard_image(clipboard, std::nullopt, 1, 60s, kLongPoll, clock);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWoken);
  EXPECT_TRUE(std::holds_alternative<ClipboardImage>(result));
  // One empty read and one that finds the picture; more would mean that the pause ended without a
  // change.
  EXPECT_EQ(clipboard.reads, 2);
}

TEST(WaitForNewClipboardImage, WithoutChangeNoticesPollsEveryInterval) {
  // The counter is unavailable (0): every pause lasts the poll interval.
  ScriptedClipboard clipboard;
  clipboard.reads = {fail(ErrorKind::NoPicture, kEmpty), fail(ErrorKind::NoPicture, kEmpty),
                     make_image(8, 8, 4)};
  SteadyWaitClock clock;
  const auto started = std::chrono::steady_clock::now();
  ClipboardWait result = wait_for_new_clipboard_image(clipboard, std::nullopt, 0, 60s, 30ms, clock);
  // Two pauses of 30 ms separate the three reads. Only a lower bound is checked, because real
  // sleeps may run longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
  EXPECT_TRUE(std::holds_alternative<ClipboardImage>(result));
  EXPECT_EQ(clipboard.reads_made, 3);
}

TEST(LaunchScreenClip, StartsExplorerWithOneArgument) {
  testing::ScriptedRunner runner;
  ASSERT_TRUE(launch_screen_clip(runner));
  // Must hold before element 0 is used below.
  ASSERT_EQ(runner.specs().size(), 1u);
  EXPECT_EQ(runner.specs()[0].program, "explorer.exe");
  EXPECT_EQ(runner.specs()[0].args, std::vector<std::string>{"ms-screenclip:"});
}

TEST(LaunchScreenClip, ReportsFailureToStart) {
  testing::ScriptedRunner runner;
  runner.start_error = "No such file or directory";
  auto result = launch_screen_clip(runner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to launch screen clipping: No such file or directory");
}

TEST(CopyTextToClipboard, SetsTextAndSwallowsFailure) {
  ScriptedClipboard clipboard;
  copy_text_to_clipboard(clipboard, "/home/alice/screenshots/a.png");
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{"/home/alice/screenshots/a.png"});
  // From here on the clipboard refuses text. The second copy must come back normally and leave the
  // list with only the first text.
  clipboard.text_error =
      Error{ErrorKind::Other, "Could not place the specified text to the clipboard"};
  copy_text_to_clipboard(clipboard, "ignored");  // must not throw or report
  EXPECT_EQ(clipboard.texts.size(), 1u);
}

}  // namespace
}  // namespace tovik
