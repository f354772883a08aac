#include "core/capture/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "core/capture/store.h"
#include "core/settings/wsl.h"
#include "fakes.h"
#include "log_capture.h"
#include "png/png_encoder.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::test_picture;

// The file name is date, time and milliseconds at the epoch. A test whose capture pauses several
// times expects the same name, so the polls must not move the time it is built from.
const std::string kSavedPath = "/home/alice/screenshots/19700101-000000-000.png";
const std::string kSavedFile = wsl_share_path("Ubuntu", kSavedPath);
const std::string kTimeout = "snip canceled or clipboard image not detected before timeout";

class CaptureTest : public ::testing::Test {
 public:
  CaptureTest() {
    env.config = "/home/alice/.config/com.orvanstead.tovik";
    env.vars["USERPROFILE"] = "C:\\Users\\alice";
    // Loaded in the body rather than in an initializer, because the environment must have its
    // config folder and USERPROFILE before the settings are looked up through it.
    settings = std::move(*load_or_create_settings({files, system, env}));
    // Ties virtual time to the overlay. Without this, a capture polling on another thread could
    // use up its whole timeout while the test still holds the overlay open.
    clock.hold_while = [this] { return system.overlay_held(); };
  }

  CaptureOutcome capture() { return capture_into(files, background); }
  /// A capture whose store writes to `store_files` through `store_work` (which owns
  /// what is given up on), with that file time limit.
  CaptureOutcome capture_into(FileSystem& store_files, BackgroundWork& store_work,
                              std::chrono::milliseconds file_time_limit = 30s) {
    return run_capture({.state = state,
                        .settings = *settings,
                        .clipboard = clipboard,
                        .runner = system,
                        .files = store_files,
                        .background = store_work,
                        .tasks = background.tasks(),
                        .environment = env,
                        .window = window,
                        .clock = clock,
                        .file_time_limit = file_time_limit});
  }

  // Returns a copy made under the lock, because the state's callback may be adding entries from a
  // capture thread.
  std::vector<std::string> published_phases() {
    std::lock_guard lock(published_mutex);
    return published;
  }

  testing::FakeEnvironment env;
  testing::MemoryFileSystem files;
  testing::FakeClipboard clipboard;
  testing::FakeSystem system{clipboard};
  testing::RecordingWindow window;
  testing::VirtualClock clock;
  std::mutex published_mutex;
  std::vector<std::string> published;
  AppState state{
      [this](std::string_view event, const std::string& json) -> std::expected<void, std::string> {
        std::lock_guard lock(published_mutex);
        // Keeps the event name and the JSON up to its first comma, for example: state_emit
        // {"phase":"idle". With no comma, find gives npos and substr keeps the whole text.
        published.push_back(std::string(event) + " " + json.substr(0, json.find(',')));
        return {};
      }};
  std::unique_ptr<SettingsState> settings;
  // Last: the detection and the file work it runs use everything above.
  BackgroundWork background{files};
};

// "LEVEL message family=... operation_id=N" without the time stamp.
std::vector<std::string> events(const test::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    // The time stamp ends in 'Z'; adding 2 steps over it and the space behind it. The next line
    // drops any spaces left in front of the level, so that lines start with the level whatever its
    // padding.
    std::string rest = line.substr(line.find('Z') + 2);
    out.push_back(rest.substr(rest.find_first_not_of(' ')));
  }
  return out;
}

TEST_F(CaptureTest, SuccessfulCaptureStoresPicturePutsPathOnClipboardAndLogsEachStep) {
  test::LogCapture log;
  CaptureOutcome outcome = capture();

  EXPECT_EQ(outcome, (CaptureOutcome{.ok = true,
                                     .operation_id = 1,
                                     .saved_path = kSavedPath,
                                     .stored_file = kSavedFile,
                                     // The stored picture, and the counter once the path was
                                     // placed: 1 at the start, the overlay's picture, the path.
                                     .placed = PlacedPath{image_fingerprint(test_picture(1)), 3}}));
  EXPECT_EQ(outcome.to_json(), "{\"ok\":true,\"operation_id\":1,\"saved_path\":\"" + kSavedPath +
                                   "\",\"error\":null}");
  EXPECT_EQ(clipboard.text(), kSavedPath);
  EXPECT_EQ(files.contents(kSavedFile).value_or("").substr(0, 4), "\x89PNG");

  StatusSnapshot status = state.snapshot();
  EXPECT_EQ(status.phase, Phase::Idle);
  EXPECT_EQ(status.message, "Capture complete. Path copied.");
  EXPECT_EQ(status.last_saved_path, kSavedPath);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"raise", "hide", "release_on_top"}));

  const std::string share_path =
      "\\\\wsl$\\Ubuntu\\home\\alice\\screenshots\\19700101-000000-000.png";
  EXPECT_EQ(events(log),
            (std::vector<std::string>{
                "INFO capture operation started family=\"state.transition\" operation_id=1",
                "INFO phase=Snipping version=1 family=\"state.transition\" operation_id=0",
                "INFO phase=Snipping version=1 family=\"state.emit\" operation_id=0",
                "INFO starting capture flow family=\"snip.start\" operation_id=1",
                "INFO launching ms-screenclip family=\"snip.windows\" operation_id=1",
                "INFO phase=Saving version=2 family=\"state.transition\" operation_id=0",
                "INFO phase=Saving version=2 family=\"state.emit\" operation_id=0",
                "INFO writing PNG from clipboard family=\"save.start\" operation_id=1",
                "INFO saved file " + kSavedPath + " family=\"save.done\" operation_id=1",
                "INFO saved host path " + share_path + " family=\"save.path\" operation_id=1",
                "INFO phase=Idle version=3 family=\"state.transition\" operation_id=0",
                "INFO phase=Idle version=3 family=\"state.emit\" operation_id=0",
                "INFO capture saved successfully family=\"save.complete\" operation_id=1",
            }));
}

TEST_F(CaptureTest, PictureAlreadyOnClipboardIsNotTakenForTheNewOne) {
  clipboard.put_image(test_picture(1));
  system.on_overlay = [] {};  // the user takes a while: three polls see the old picture
  clock.on_pause = [&](int pause) {
    if (pause == 3) clipboard.put_image(test_picture(2));
  };
  CaptureOutcome outcome = capture();
  ASSERT_TRUE(outcome.ok) << outcome.error.value_or("");
  // The file holds the new picture, not the baseline.
  const auto encoded = [](const ClipboardImage& image) {
    return png::encode_png(image.width, image.height, image.pixels).value_or("encoding failed");
  };
  EXPECT_EQ(files.contents(kSavedFile), encoded(test_picture(2)));
  EXPECT_NE(encoded(test_picture(2)), encoded(test_picture(1)));
}

struct FailureCase {
  const char* name;
  std::function<void(CaptureTest&)> arrange;
  std::string error;
  std::vector<std::string> window_calls;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Each case on a fresh fixture: nothing one case arranged can reach the next.
class CaptureFailureTest : public CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, EndsInErrorWithItsText) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  test::LogCapture log;
  CaptureOutcome outcome = capture();
  EXPECT_EQ(outcome,
            (CaptureOutcome{.ok = false, .operation_id = outcome.operation_id, .error = c.error}));
  ASSERT_TRUE(outcome.operation_id.has_value());
  StatusSnapshot status = state.snapshot();
  EXPECT_EQ(status.phase, Phase::Error);
  EXPECT_EQ(status.message, c.error);
  EXPECT_EQ(status.last_error, c.error);
  auto lines = events(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "ERROR " + c.error +
                " family=\"pipeline.error\" operation_id=" + std::to_string(*outcome.operation_id));
  EXPECT_TRUE(lines.back().starts_with("INFO phase=Error"));
  EXPECT_EQ(window.calls(), c.window_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CaptureFailureTest,
    ::testing::Values(
        FailureCase{
            "SettingsBrokenSinceStartUp",
            [](CaptureTest& t) {
              t.files.put_file(
                  t.settings->path(),
                  R"({"hotkey":"ALT+S","wsl_distro":"Ubuntu","wsl_output_dir":"/tmp/x","insertion_mode":"paste"})");
            },
            "wsl_output_dir must be under /home/ for MVP safety",
            {"raise", "show"}},
        FailureCase{"OverlayCannotStart",
                    [](CaptureTest& t) { t.system.launch_error = "No such file or directory"; },
                    "failed to launch screen clipping: No such file or directory",
                    {"raise", "hide", "release_on_top", "show"}},
        FailureCase{"SnipCancelled",
                    [](CaptureTest& t) { t.system.on_overlay = [] {}; },
                    kTimeout,
                    {"raise", "hide", "release_on_top", "show"}},
        FailureCase{"ClipboardUnusable",
                    [](CaptureTest& t) {
                      t.system.on_overlay = [&t] {
                        t.clipboard.fail_with(
                            "The selected clipboard is not supported with the current system "
                            "configuration.");
                      };
                    },
                    "clipboard error: The selected clipboard is not supported with the current "
                    "system configuration.",
                    {"raise", "hide", "release_on_top", "show"}},
        FailureCase{
            "DetectedUserBreaksTheFolder",
            [](CaptureTest& t) {
              t.files.put_file(
                  t.settings->path(),
                  R"({"hotkey":"ALT+S","wsl_distro":"Ubuntu","wsl_output_dir":"/home/user/shots","insertion_mode":"paste"})");
              t.system.wsl_user = "..";
            },
            "wsl_output_dir must not contain '..'",
            {"raise", "hide", "release_on_top", "show"}},
        FailureCase{"StoreFails",
                    [](CaptureTest& t) { t.system.mkdir_exit = 1; },
                    "failed to create output directory in WSL",
                    {"raise", "hide", "release_on_top", "show"}}),
    [](const auto& info) { return std::string(info.param.name); });

// whoami answers only once the overlay is open and the picture has landed: the
// overlay does not wait for it, and the store does, with the name it gives.
TEST_F(CaptureTest, SlowUserDetectionRunsWhileTheOverlayIsOpen) {
  files.put_file(
      settings->path(),
      R"({"hotkey":"ALT+S","wsl_distro":"Ubuntu","wsl_output_dir":"/home/user/shots","insertion_mode":"paste"})");
  system.wsl_user = "bob";
  testing::Gate whoami;
  whoami.close();
  system.on_run = [&](const ProcessSpec& process) {
    if (process.args.size() == 4 && process.args[3] == "whoami") whoami.pass();
  };
  system.hold_overlay();
  auto outcome = std::async(std::launch::async, [this] { return capture(); });

  ASSERT_TRUE(whoami.wait_for_arrival());
  ASSERT_TRUE(system.wait_for_overlays(1)) << "the overlay waited for whoami";
  system.release_overlay();
  EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout) << "stored before the name came";
  whoami.open();

  const std::string saved = "/home/bob/shots/19700101-000000-000.png";
  EXPECT_EQ(outcome.get(),
            (CaptureOutcome{.ok = true,
                            .operation_id = 1,
                            .saved_path = saved,
                            .stored_file = wsl_share_path("Ubuntu", saved),
                            .placed = PlacedPath{image_fingerprint(test_picture(99)), 3}}));
  EXPECT_TRUE(files.contents(wsl_share_path("Ubuntu", saved)));
  EXPECT_NE(files.contents(settings->path()).value_or("").find("/home/bob/shots"),
            std::string::npos);
}

// The overlay's picture that never came: only a timeout while WSLg's clipboard
// redirection runs gets the line that says why, and the failure text stays the same.
TEST_F(CaptureTest, ATimeoutWhileWslgRedirectsTheClipboardSaysWhyOnce) {
  struct Case {
    std::vector<std::string> running;
    bool cancelled;
    bool explained;
  };
  for (const Case& c : {Case{{"msrdc.exe"}, true, true}, Case{{"notepad.exe"}, true, false},
                        Case{{}, true, false}, Case{{"msrdc.exe"}, false, false}}) {
    system.running = c.running;
    system.on_overlay = c.cancelled ? std::function<void()>([] {}) : nullptr;
    test::LogCapture log;
    const CaptureOutcome outcome = capture();
    EXPECT_EQ(outcome.error, c.cancelled ? std::optional(kTimeout) : std::nullopt);
    const auto lines = events(log);
    const auto explained = std::ranges::count_if(lines, [](const std::string& line) {
      return line.starts_with("INFO WSLg's clipboard redirection (msrdc.exe) is running") &&
             line.find("family=\"clipboard.wslg\"") != std::string::npos;
    });
    EXPECT_EQ(explained, c.explained ? 1 : 0) << ::testing::PrintToString(c.running);
    if (c.explained) {
      // Told before the failure itself, so the log reads cause first.
      const auto why = std::ranges::find_if(lines, [](const std::string& line) {
        return line.find("clipboard.wslg") != std::string::npos;
      });
      const auto failure = std::ranges::find_if(lines, [](const std::string& line) {
        return line.find("pipeline.error") != std::string::npos;
      });
      EXPECT_LT(why - lines.begin(), failure - lines.begin());
    }
  }
}

TEST_F(CaptureTest, TriggerAfterFailureResetsToReadyFirstAndKeepsLastPath) {
  ASSERT_TRUE(capture().ok);
  // The folder that the first capture made is gone, and wsl.exe cannot make it again.
  files.remove(wsl_share_path("Ubuntu", "/home/alice/screenshots"));
  system.mkdir_exit = 1;
  ASSERT_FALSE(capture().ok);
  system.mkdir_exit = 0;
  {
    std::lock_guard lock(published_mutex);
    // Drops what the first two captures published, so that index 0 below is the first event of the
    // third.
    published.clear();
  }
  system.on_overlay = [] {};  // cancelled, so the reset is visible before the next error
  CaptureOutcome outcome = capture();
  // The failed second capture used up id 2.
  EXPECT_EQ(outcome.operation_id, 3u);
  auto phases = published_phases();
  ASSERT_GE(phases.size(), 2u);
  EXPECT_EQ(phases[0], "state_emit {\"phase\":\"idle\"");
  EXPECT_EQ(phases[1], "state_emit {\"phase\":\"snipping\"");
  // The path still comes from the first capture; neither the failure nor the reset to idle may
  // clear it.
  EXPECT_EQ(state.snapshot().last_saved_path, kSavedPath);
}

TEST_F(CaptureTest, FailedClipboardCopyStillReportsSuccess) {
  // The file is already stored when the path is copied, so a refused copy must not turn the
  // capture into a failure.
  clipboard.refuse_text();
  CaptureOutcome outcome = capture();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.saved_path, kSavedPath);
  EXPECT_EQ(state.snapshot().last_saved_path, kSavedPath);
}

TEST_F(CaptureTest, ConcurrentTriggersAdmitExactlyOne) {
  system.hold_overlay();
  auto first = std::async(std::launch::async, [this] { return capture(); });
  ASSERT_TRUE(system.wait_for_overlays(1));
  const StatusSnapshot during = state.snapshot();

  CaptureOutcome second = capture();  // arrives while the first waits for the picture
  EXPECT_EQ(second, (CaptureOutcome{.ok = false, .error = "capture already in progress"}));
  EXPECT_EQ(second.to_json(),
            "{\"ok\":false,\"operation_id\":null,\"saved_path\":null,\"error\":\"capture already "
            "in progress\"}");
  EXPECT_EQ(state.snapshot(), during);  // the running capture's status is untouched
  // Nor its card: the refused trigger neither raised nor hid the HUD.
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"raise", "hide", "release_on_top"}));

  system.release_overlay();
  CaptureOutcome outcome = first.get();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.operation_id, 1u);
  // The rejected trigger used no id.
  EXPECT_EQ(capture().operation_id, 2u);
}

// The user dismissed the overlay (Esc) and presses again 20 s later: the overlay opens
// again for the same capture, whose wait starts afresh there. Here the second overlay
// is dismissed too, so the wait's own clock shows where its limit now counts from.
TEST_F(CaptureTest, APressWhileTheOverlayIsOpenOpensItAgainWithAFreshTimeLimit) {
  system.on_overlay = [] {};  // dismissed: nothing lands
  std::optional<CaptureOutcome> pressed;
  clock.on_pause = [&](int) {
    if (!pressed && clock.slept() >= 20s) pressed = capture();
  };
  test::LogCapture log;
  const CaptureOutcome outcome = capture();
  EXPECT_EQ(outcome.error, kTimeout);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(*pressed, (CaptureOutcome{.ok = false, .error = "capture already in progress"}));
  EXPECT_EQ(system.overlays(), 2);
  // 20 s to the press, then the limit of 30 s from the new overlay, and one poll.
  EXPECT_GE(clock.slept(), 50s);
  EXPECT_LE(clock.slept(), 50s + 3 * 120ms);
  const auto lines = events(log);
  EXPECT_EQ(std::ranges::count(lines,
                               "INFO launching ms-screenclip again family=\"snip.windows\" "
                               "operation_id=" +
                                   std::to_string(*outcome.operation_id)),
            1);
  // One raise when the capture began and one show when it failed: the press flashed nothing.
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"raise", "hide", "release_on_top", "show"}));
}

// Dismissed once, opened again by a press 2 s later, and the user clips: one file,
// the path on the clipboard.
TEST_F(CaptureTest, TheOverlayOpenedAgainDeliversThePictureOfTheSameCapture) {
  int opened = 0;
  system.on_overlay = [&] {
    if (++opened == 2) clipboard.put_image(test_picture(7));
  };
  std::optional<CaptureOutcome> pressed;
  clock.on_pause = [&](int) {
    if (!pressed && clock.slept() >= 2s) pressed = capture();
  };
  const CaptureOutcome outcome = capture();
  ASSERT_TRUE(outcome.ok) << outcome.error.value_or("");
  EXPECT_EQ(outcome.operation_id, 1u);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(files.names_in(kSavedFile.substr(0, kSavedFile.rfind('\\'))).size(), 1u);
  EXPECT_EQ(clipboard.text(), outcome.saved_path);
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(pressed->ok);
  EXPECT_EQ(capture().operation_id, 2u) << "the press used no id";
}

// Presses that come too soon after an opening (a double press, here 0.3 and 0.9 s
// after it) open nothing more; one that comes later does.
TEST_F(CaptureTest, ADoublePressOpensTheOverlayOnce) {
  system.on_overlay = [] {};
  std::vector<std::chrono::milliseconds> presses = {300ms, 900ms, 5000ms, 5500ms};
  std::size_t next = 0;
  bool clipped = false;
  clock.on_pause = [&](int) {
    if (next < presses.size() && clock.slept() >= presses[next]) {
      ++next;
      (void)capture();
    }
    if (clock.slept() >= 8s && !std::exchange(clipped, true)) clipboard.put_image(test_picture(5));
  };
  const CaptureOutcome outcome = capture();
  ASSERT_TRUE(outcome.ok) << outcome.error.value_or("");
  EXPECT_EQ(next, presses.size());
  EXPECT_EQ(system.overlays(), 2) << "only the press at 5 s opened it again";
}

// While the picture is being stored the press is refused as before and opens nothing.
TEST_F(CaptureTest, APressWhileSavingIsRefusedAndOpensNothing) {
  std::optional<CaptureOutcome> pressed;
  std::optional<StatusSnapshot> during;
  system.on_run = [&](const ProcessSpec& process) {
    if (pressed || process.args.size() != 6 || process.args[3] != "mkdir") return;
    during = state.snapshot();
    pressed = capture();
    EXPECT_EQ(state.snapshot(), *during);
  };
  const CaptureOutcome outcome = capture();
  ASSERT_TRUE(outcome.ok) << outcome.error.value_or("");
  ASSERT_TRUE(pressed && during);
  EXPECT_EQ(during->phase, Phase::Saving);
  EXPECT_EQ(*pressed, (CaptureOutcome{.ok = false, .error = "capture already in progress"}));
  EXPECT_EQ(system.overlays(), 1);
  EXPECT_EQ(state.overlay_requests().count, 0u);
}

// A share that stops answering while the picture is written: the capture ends in
// Error after the limit, the HUD comes back with the text, the next capture is
// admitted at once, and the file the stuck write makes later does not stay.
TEST_F(CaptureTest, ShareThatStopsAnsweringEndsTheCaptureAndFreesTheGuard) {
  testing::MemoryFileSystem stuck_share;
  // Owns the work the store gives up on, which goes on using the share: made after
  // it, so the share lasts until that work has ended.
  BackgroundWork stuck_work{stuck_share};
  stuck_share.stop_answering("write_new_file");
  const std::string late =
      "the share of WSL distribution Ubuntu did not answer within 300 ms: "
      "\\\\wsl$\\Ubuntu\\home\\alice\\screenshots";
  CaptureOutcome stuck = capture_into(stuck_share, stuck_work, 300ms);
  EXPECT_EQ(stuck, (CaptureOutcome{.ok = false, .operation_id = 1, .error = late}));
  EXPECT_EQ(state.snapshot().phase, Phase::Error);
  EXPECT_EQ(state.snapshot().last_error, late);
  EXPECT_EQ(window.calls().back(), "show");

  // The share is still stuck: the next capture is admitted and ends the same way, at
  // once, without sending another thread after the stuck one.
  const std::size_t threads = stuck_work.lone_started();
  clipboard.put_image(test_picture(9));
  CaptureOutcome again = capture_into(stuck_share, stuck_work, 300ms);
  EXPECT_EQ(again.operation_id, 2u);
  EXPECT_EQ(again.error, late);
  EXPECT_EQ(stuck_work.lone_started(), threads);

  // Once the share answers, the stuck write ends and takes away what it wrote.
  stuck_share.answer_again();
  ASSERT_TRUE(stuck_work.wait_for_given_up(5s));
  const std::string folder = "\\\\wsl$\\Ubuntu\\home\\alice\\screenshots";
  EXPECT_TRUE(stuck_share.names_in(folder).empty())
      << ::testing::PrintToString(stuck_share.names_in(folder));

  clipboard.put_image(test_picture(10));
  CaptureOutcome after = capture_into(stuck_share, stuck_work, 300ms);
  EXPECT_TRUE(after.ok) << after.error.value_or("");
  EXPECT_EQ(after.saved_path, kSavedPath);
}

// What the user does while the picture is being stored (the store's wsl.exe mkdir
// stands for a slow share): the path replaces only the picture it stands for.
class UserDuringTheStore : public CaptureTest {
 public:
  void during_the_store(std::function<void()> act) {
    system.on_run = [act = std::move(act)](const ProcessSpec& process) {
      if (process.args.size() == 6 && process.args[3] == "mkdir") act();
    };
  }
  std::vector<std::string> stored_names() {
    return files.names_in(wsl_share_path("Ubuntu", "/home/alice/screenshots"));
  }
};

TEST_F(UserDuringTheStore, ANewerPictureIsStoredInsteadAndItsPathReplacesIt) {
  during_the_store([this] { clipboard.put_image(test_picture(5)); });
  test::LogCapture log({.tovik_log = "debug"});
  CaptureOutcome outcome = capture();
  ASSERT_TRUE(outcome.ok) << outcome.error.value_or("");
  ASSERT_TRUE(outcome.saved_path && outcome.stored_file);
  // One file, holding the newer picture; its path is on the clipboard and the card.
  ASSERT_EQ(stored_names().size(), 1u) << ::testing::PrintToString(stored_names());
  EXPECT_EQ(files.contents(*outcome.stored_file),
            png::encode_png(test_picture(5).width, test_picture(5).height, test_picture(5).pixels)
                .value_or("encoding failed"));
  EXPECT_EQ(clipboard.text(), *outcome.saved_path);
  EXPECT_EQ(outcome.placed->fingerprint, image_fingerprint(test_picture(5)));
  EXPECT_EQ(state.snapshot().message, "Capture complete. Path copied.");
  EXPECT_EQ(state.snapshot().last_saved_path, outcome.saved_path);
  EXPECT_NE(log.text().find("removed " + kSavedPath + ": a newer picture came before its path"),
            std::string::npos)
      << log.text();
}

TEST_F(UserDuringTheStore, ATextCopiedMeanwhileStaysAndTheCardSaysSo) {
  during_the_store([this] { (void)clipboard.set_text("the user's notes"); });
  test::LogCapture log;
  CaptureOutcome outcome = capture();
  EXPECT_EQ(
      outcome,
      (CaptureOutcome{
          .ok = true, .operation_id = 1, .saved_path = kSavedPath, .stored_file = kSavedFile}))
      << "no path placed, so none to guard";
  EXPECT_EQ(clipboard.text(), "the user's notes");
  EXPECT_EQ(stored_names().size(), 1u);
  const StatusSnapshot status = state.snapshot();
  EXPECT_EQ(status.phase, Phase::Idle);
  EXPECT_EQ(status.last_saved_path, kSavedPath);
  EXPECT_EQ(status.message,
            "Capture complete. Path not copied: the clipboard was left as you set it.");
  EXPECT_NE(log.text().find("INFO clipboard left as the user set it; path not copied "
                            "family=\"clipboard.left\" operation_id=1"),
            std::string::npos)
      << log.text();
}

// The stored picture written again and again past the guard's time: the card must
// not keep saying that the path is on the clipboard.
TEST_F(CaptureTest, APictureThatKeepsComingBackPastTheGuardIsSaidOnTheCard) {
  CaptureOutcome outcome = capture();
  ASSERT_TRUE(outcome.ok);
  clock.on_pause = [this](int) { clipboard.put_image(test_picture(1)); };
  test::LogCapture log;
  const CaptureContext context{.state = state,
                               .settings = *settings,
                               .clipboard = clipboard,
                               .runner = system,
                               .files = files,
                               .background = background,
                               .tasks = background.tasks(),
                               .environment = env,
                               .window = window,
                               .clock = clock};
  const GuardResult guarded = guard_capture_path(context, outcome);
  EXPECT_EQ(guarded.end, GuardEnd::PictureKept);
  const StatusSnapshot status = state.snapshot();
  EXPECT_EQ(status.phase, Phase::Idle);
  EXPECT_EQ(status.last_saved_path, kSavedPath);
  EXPECT_EQ(status.message,
            "Capture complete. Path not copied: the picture kept being written to the clipboard.");
  EXPECT_NE(log.text().find("INFO path not on the clipboard: the picture kept being written to "
                            "it family=\"clipboard.guard\""),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace tovik
