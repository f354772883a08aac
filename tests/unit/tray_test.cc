/*
 * Exercises the tray menu and icon by calling the handlers that setup() leaves on the fixture's
 * tray, then checks what the application asked for and logged. The usual path is setup(),
 * arranging a state, clearing the journal, firing on_menu or on_click, and comparing the journal
 * and captured log with exact lists. The journal is cleared after the arranging so that start-up
 * requests don't count, and settle() comes between a menu choice and checks on its deferred
 * effects. Tests that hold the capture overlay open must do so before triggering the capture, and
 * release it before expecting a clipboard path.
 */
#include "core/app/tray.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using Entries = std::vector<std::string>;

// Still expected after the missing-icon error, since a tray without an icon counts as ready.
const std::string kReadyLine =
    R"(INFO Tray menu initialized (toggle/config/quit) family="tray.ready" operation_id=0)";

TEST_F(AppTest, TheTrayIconCarriesTheWindowIconAndSixItemsInOrder) {
  ASSERT_TRUE(setup());
  EXPECT_EQ(tray.id, "tovik-tray");
  Entries items;
  // Joining id and text lets one list comparison cover ids, labels, order and the number of items.
  for (const TrayMenuItem& item : tray.items) items.push_back(item.id + "=" + item.text);
  EXPECT_EQ(items, (Entries{"trigger_capture=Trigger Capture", "toggle_window=Show/Hide Window",
                            "toggle_storage_mode=Toggle WSL/Windows", "open_config=Open Config",
                            "reload_settings=Reload Settings", "quit=Quit"}));
  EXPECT_EQ(tray.tooltip, "");
  ASSERT_EQ(tray.icon.width, 32u);
  ASSERT_EQ(tray.icon.height, 32u);
  EXPECT_EQ(std::string(tray.icon.pixels.begin(), tray.icon.pixels.end()), page.icon);
  EXPECT_TRUE(app.tray_state);
}

TEST_F(AppTest, WithoutAnIconTheTrayIsStillBuilt) {
  // No bytes at all and four bytes that form no icon must end the same way: an empty image and one
  // error.
  for (std::string_view icon : {std::string_view(), std::string_view("\x01\x02\x03\x04", 4)}) {
    test::LogCapture log;
    // Starts from a 1x1 image so that the zero width below shows build_tray replaced it; an image
    // empty from the start would prove nothing.
    tray.icon = RgbaImage{1, 1, {9, 9, 9, 9}};
    build_tray(app, icon);
    EXPECT_EQ(tray.icon.width, 0u);
    EXPECT_TRUE(tray.icon.pixels.empty());
    EXPECT_EQ(
        events(log),
        (Entries{R"(ERROR Default window icon missing family="tray.icon.missing" operation_id=0)",
                 kReadyLine}));
  }
}

TEST_F(AppTest, AFailedTrayIsLoggedAndLeavesTrayStateFalse) {
  // Set before build_tray so that the build itself fails. The full log comparison then also proves
  // that the ready line is not written after a failure.
  tray.error = "the notification area did not take the tray icon";
  test::LogCapture log;
  build_tray(app);
  EXPECT_FALSE(app.tray_state);
  EXPECT_EQ(events(log),
            Entries{"ERROR failed to build tray icon: the notification area did not take the tray "
                    "icon family=\"tray.setup\" operation_id=0"});
}

// One row of the menu table: the item chosen, the state before it, and the exact requests and log
// lines that must follow. An empty list is a check too: nothing may be requested or logged.
struct MenuCase {
  std::string name;
  std::string item;
  // Runs after setup() but before the journal is cleared and the log captured, so its own effects
  // are not compared.
  std::function<void(AppTest&)> arrange;
  Entries requests;  ///< "{path}" stands for the settings file
  Entries logged;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuTest : public AppTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuTest, ActsOnTheChosenItem) {
  const MenuCase& c = GetParam();
  ASSERT_TRUE(setup());
  c.arrange(*this);
  journal.clear();
  test::LogCapture log;

  tray.on_menu(c.item);
  settle();

  Entries requests;
  for (std::string entry : c.requests) {
    // The table can't hold the path, which the fixture supplies at run time. For "open {path}" the
    // mark is found at 5 and its 6 characters are replaced; entry is a copy, so the shared
    // parameter stays unchanged.
    if (auto at = entry.find("{path}"); at != std::string::npos) {
      entry.replace(at, 6, settings_path());
    }
    requests.push_back(entry);
  }
  EXPECT_EQ(journal.entries(), requests);
  EXPECT_EQ(events(log), c.logged);
}

const auto nothing = [](AppTest&) {};
const std::string kNotAnObject =
    "failed to parse settings file " + std::string(AppTest::kConfigDir) +
    "/settings.json: invalid type: array, expected a settings object at line 1 column 1";
// The order matters: the journal is compared as a sequence, both for the toggle and for a failed
// reload that brings the window out.
const Entries kShow = {"window show", "window unminimize", "window focus"};
// Loads without error because wsl mode tolerates an empty windows_output_dir; only the switch to
// windows mode refuses it.
const std::string kValidWithoutWindowsDir =
    R"({"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": "/home/alice/screenshots",)"
    R"( "insertion_mode": "paste", "storage_mode": "wsl", "windows_output_dir": ""})";

// Item ids match by exact case, so "Quit" does nothing while "quit" ends with code 0. A good
// reload drops the old hotkey before registering the new one. A failed opener still leaves its
// request in the journal but logs nothing. The last argument names each test after its case, so
// names must be unique and use only characters GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(
    Items, MenuTest,
    ::testing::Values(
        MenuCase{"ToggleWindowWhileShown", "toggle_window", nothing, {"window hide"}, {}},
        MenuCase{"ToggleWindowWhileHidden",
                 "toggle_window",
                 [](AppTest& t) { t.app.window_visible = false; },
                 kShow,
                 {}},
        MenuCase{"ToggleStorageMode",
                 "toggle_storage_mode",
                 nothing,
                 {},
                 {R"(INFO switched to windows mode family="storage_mode.toggle" operation_id=0)"}},
        MenuCase{
            "ToggleStorageModeRefused",
            "toggle_storage_mode",
            [](AppTest& t) {
              t.write_settings(kValidWithoutWindowsDir);
              // The reload puts the empty directory in force before the toggle. A failed ASSERT
              // here returns from the lambda only, so the test body still goes on.
              ASSERT_TRUE(t.app.settings()->reload());
            },
            {},
            {R"(ERROR windows_output_dir must not be empty family="storage_mode.toggle" operation_id=0)"}},
        MenuCase{"OpenConfig", "open_config", nothing, {"open {path}"}, {}},
        MenuCase{"OpenConfigWithoutOpener",
                 "open_config",
                 [](AppTest& t) { t.shell.open_error = "xdg-open: not found"; },
                 {"open {path}"},
                 {}},
        MenuCase{
            "ReloadSettings",
            "reload_settings",
            nothing,
            {"hotkey unregister_all", "hotkey register Alt+S"},
            {R"(INFO registered global shortcut: ALT+S family="shortcut.register" operation_id=0)",
             R"(INFO phase=Idle version=2 family="state.transition" operation_id=0)",
             R"(INFO phase=Idle version=2 family="state.emit" operation_id=0)"}},
        MenuCase{"ReloadBrokenSettings",
                 "reload_settings",
                 [](AppTest& t) { t.write_settings("[]"); },
                 kShow,
                 {"ERROR " + kNotAnObject + R"( family="settings.reload" operation_id=0)",
                  R"(INFO phase=Error version=2 family="state.transition" operation_id=0)",
                  R"(INFO phase=Error version=2 family="state.emit" operation_id=0)"}},
        MenuCase{"Quit", "quit", nothing, {"quit 0"}, {}},
        MenuCase{"CaseDiffers", "Quit", nothing, {}, {}},
        MenuCase{"Unknown", "separator", nothing, {}, {}}, MenuCase{"Empty", "", nothing, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppTest, ReloadFromTheTrayWithABrokenFileShowsItsErrorAndAFixedFileReturnsToReady) {
  ASSERT_TRUE(setup());
  const AppSettings settings = app.settings()->get();
  const std::string good = settings_text();
  tray.on_menu("toggle_window");  // to the tray, as a user who edits the file has it
  settle();
  ASSERT_FALSE(app.window_visible);
  const std::string broken = "wsl_output_dir must be an absolute Linux path";
  // Well-formed JSON with a value that breaks a rule, unlike the "[]" cases, which fail on the
  // shape of the file.
  write_settings(R"({"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": "relative",)"
                 R"( "insertion_mode": "paste", "storage_mode": "wsl"})");
  journal.clear();
  tray.on_menu("reload_settings");
  settle();
  EXPECT_EQ(app.settings()->get(), settings) << "the previous settings stay in force";
  EXPECT_TRUE(hotkey.registered);
  StatusSnapshot status = app.state()->snapshot();
  EXPECT_EQ(status.phase, Phase::Error);
  EXPECT_EQ(status.message, broken);
  EXPECT_EQ(status.last_error, broken);
  // An exact match also shows that the failed reload sent no hotkey request, so the old shortcut
  // was never dropped.
  EXPECT_EQ(journal.entries(), kShow) << "the HUD comes out of the tray to say so";
  EXPECT_TRUE(app.window_visible);

  // A second failure says so again; the fixed file then brings Ready back.
  tray.on_menu("reload_settings");
  settle();
  EXPECT_EQ(app.state()->snapshot().phase, Phase::Error);
  write_settings(good);
  // Captured only from here, because the two failed reloads above log errors of their own.
  test::LogCapture log;
  tray.on_menu("reload_settings");
  settle();
  status = app.state()->snapshot();
  EXPECT_EQ(status.phase, Phase::Idle);
  EXPECT_EQ(status.message, "Ready (hotkey: ALT+S)");
  EXPECT_EQ(status.last_error, std::nullopt);
  for (const std::string& line : events(log)) EXPECT_EQ(line.find("ERROR"), std::string::npos);
}

TEST_F(AppTest, AReloadThatFailsWhileACaptureSnipsLeavesTheCaptureItsStatus) {
  ASSERT_TRUE(setup());
  system.hold_overlay();
  tray.on_menu("trigger_capture");
  // The capture runs on its own; waiting for its overlay ensures the reload arrives during the
  // snip and not before it.
  ASSERT_TRUE(system.wait_for_overlays(1));
  write_settings("[]");
  journal.clear();
  test::LogCapture log;
  tray.on_menu("reload_settings");
  settle();
  EXPECT_EQ(app.state()->snapshot().phase, Phase::Snipping);
  // Only the error line: with no capture running, the same file also logs a transition to Error.
  EXPECT_EQ(events(log),
            Entries{"ERROR " + kNotAnObject + R"( family="settings.reload" operation_id=0)"});
  // The capture's own requests (it raised the card, then hid it) reach the loop
  // only now; the reload adds no showing and focusing of its own.
  EXPECT_EQ(journal.entries(), (Entries{"window on_top", "window show", "window unminimize",
                                        "window hide", "window not_on_top"}))
      << "the overlay stays uncovered";

  system.release_overlay();
  for (int i = 0; i < 500 && clipboard.text().empty(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clipboard.text(), "/home/alice/screenshots/19700101-000000-000.png");
  // The clipboard can be filled before the phase returns to Idle, so the phase gets its own wait,
  // again about 500 steps of 2 ms.
  for (int i = 0; i < 500 && app.state()->snapshot().phase != Phase::Idle; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(app.state()->snapshot().message, "Capture complete. Path copied.");
}

TEST_F(AppTest, ToggleStorageModeTwiceFromTheTrayLogsBothAndTheFileEndsAsItBegan) {
  ASSERT_TRUE(setup());
  test::LogCapture log;
  tray.on_menu("toggle_storage_mode");
  // Chosen again without settling in between; the two log lines must still come in order, windows
  // and then wsl.
  tray.on_menu("toggle_storage_mode");
  settle();
  EXPECT_EQ(events(log),
            (Entries{R"(INFO switched to windows mode family="storage_mode.toggle" operation_id=0)",
                     R"(INFO switched to wsl mode family="storage_mode.toggle" operation_id=0)"}));
  EXPECT_EQ(app.settings()->storage_mode(), StorageMode::Wsl);
  // The line above checks the mode in memory, this one the text saved to the file.
  EXPECT_NE(settings_text().find("\"storage_mode\": \"wsl\""), std::string::npos);
}

TEST_F(AppTest, TriggerCaptureFromTheTrayReturnsAtOnceAndTheCaptureRuns) {
  ASSERT_TRUE(setup());
  system.hold_overlay();
  // The overlay is released further down in this same body, so a handler that waited for the
  // capture would not get that far.
  tray.on_menu("trigger_capture");  // returns while the capture waits for the clip
  ASSERT_TRUE(system.wait_for_overlays(1));
  EXPECT_EQ(app.state()->snapshot().phase, Phase::Snipping);
  system.release_overlay();
  for (int i = 0; i < 500 && clipboard.text().empty(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clipboard.text(), "/home/alice/screenshots/19700101-000000-000.png");
}

TEST_F(AppTest, OnlyALeftButtonReleaseOnTheIconTogglesTheWindow) {
  struct Case {
    std::string name;
    std::vector<TrayClick> clicks;
    Entries requests;
    bool visible;
  };
  // A full click sends both halves but must hide the window once; if the press acted too, the
  // release would show it again.
  const Case cases[] = {
      {"left click", {TrayClick::LeftDown, TrayClick::LeftUp}, {"window hide"}, false},
      {"press half only", {TrayClick::LeftDown}, {}, true},
      {"right click", {TrayClick::Right}, {}, true},
      {"double click, enter, move", {TrayClick::Other}, {}, true},
  };
  ASSERT_TRUE(setup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one application, and the left click leaves the window hidden, so the flag is
    // reset each round.
    app.window_visible = true;
    journal.clear();
    for (TrayClick click : c.clicks) tray.on_click(click);
    EXPECT_EQ(journal.entries(), c.requests);
    EXPECT_EQ(app.window_visible, c.visible);
  }
}

TEST_F(AppTest, AMinimisedWindowCountsAsShownForTheIconToggle) {
  ASSERT_TRUE(setup());
  // The user minimises the HUD outside the program: the flag does not follow.
  journal.clear();
  // The toggle goes by the application's own flag, still true here, so the first click hides the
  // minimised window and only the second restores it.
  tray.on_click(TrayClick::LeftUp);
  EXPECT_EQ(journal.entries(), Entries{"window hide"});
  journal.clear();
  tray.on_click(TrayClick::LeftUp);
  EXPECT_EQ(journal.entries(), kShow) << "shown, restored and focused";
  EXPECT_TRUE(app.window_visible);
}

}  // namespace
}  // namespace tovik
