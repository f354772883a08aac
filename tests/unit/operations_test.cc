/*
 * Runs the page's commands against the app built by the AppTest fixture and checks both the reply
 * and what the command did besides replying. A parameterised table covers commands that leave the
 * status and the settings as they were; the single tests after it cover those that change
 * something, answer from a worker thread or are refused. Requests to the services show up in a
 * journal, which the tests clear after setup() so that only the command's own requests are
 * compared. Log events, the status snapshot and the text of the settings file are the other places
 * where an effect can show.
 */
#include "core/app/operations.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/app/tray.h"
#include "core/capture/store.h"
#include "core/settings/wsl.h"

namespace tovik {
namespace {

// The tray's items and the page's commands that do the same thing are one row: the
// same work, whichever of them asks.
TEST(Operations, TheTrayAndThePageShareOneRowPerOperation) {
  // First the page's command, then the tray's item. The two names need not agree: quitting is
  // "quit_app" for the page and "quit" for the tray, yet both must lead to the same row.
  const std::pair<std::string_view, std::string_view> shared[] = {
      {"trigger_capture", "trigger_capture"},
      {"toggle_storage_mode", "toggle_storage_mode"},
      {"reload_settings", "reload_settings"},
      {"open_config", "open_config"},
      {"quit_app", "quit"},
  };
  for (const auto& [command, item] : shared) {
    SCOPED_TRACE(command);
    const Operation* by_command = operation_for_command(command);
    // Without this check two failed lookups would compare equal below, null to null, and the pair
    // would pass.
    ASSERT_NE(by_command, nullptr);
    // Compares addresses, not contents: two separate rows that happen to do the same work would
    // fail here.
    EXPECT_EQ(by_command, operation_for_menu_item(item));
  }
  // The pairs above are a fixed list; this loop goes over the real menu, so an item added to the
  // tray without an operation behind it fails by its id.
  for (const TrayMenuItem& item : tray_menu_items()) {
    EXPECT_NE(operation_for_menu_item(item.id), nullptr) << item.id;
  }
  // The two sets of names stay apart: a name that belongs to one side is not found through the
  // other. An empty name must find nothing either, or a row with no name for one side could be
  // reached by sending "".
  EXPECT_EQ(operation_for_command("toggle_window"), nullptr) << "the tray's own item";
  EXPECT_EQ(operation_for_menu_item("hide_app"), nullptr) << "the page's own command";
  EXPECT_EQ(operation_for_command(""), nullptr);
  EXPECT_EQ(operation_for_menu_item(""), nullptr);
}

using namespace std::chrono_literals;
using testing::AppTest;
using Entries = std::vector<std::string>;
using Reply = std::expected<std::string, std::string>;

// Compared as text, so the order of the fields and the missing spaces count. The version is 1
// after setup(); the reload test further down sees it go to 2.
const std::string kReady =
    R"j({"phase":"idle","status_version":1,"message":"Ready (hotkey: ALT+S)",)j"
    R"j("last_saved_path":null,"last_error":null})j";

// "{path}" in a text stands for the settings file's path.
std::string with_path(std::string text, const std::string& path) {
  // The search starts from the beginning after each replacement, so the loop ends only if the path
  // does not itself contain "{path}". The 6 below is the length of that marker.
  for (auto at = text.find("{path}"); at != std::string::npos; at = text.find("{path}")) {
    text.replace(at, 6, path);
  }
  return text;
}

// One row of the table. A successful reply is JSON text, so a string carries its own quotes and
// "null" is success without a value; an error is plain text.
struct CommandCase {
  std::string name;
  std::string command;
  std::function<void(AppTest&)> arrange;
  Reply reply;
  Entries requests;  ///< what the command asked of the services
  Entries logged;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the object's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public AppTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, RepliesAndDoesWhatItSays) {
  const CommandCase& c = GetParam();
  ASSERT_TRUE(setup());
  // arrange() runs after setup() and before everything recorded below, so what it changes or
  // requests is part of the starting point and is not taken for the command's doing.
  c.arrange(*this);
  journal.clear();
  const StatusSnapshot status = app.state()->snapshot();
  const AppSettings settings = app.settings()->get();
  const std::string file = settings_text();
  test::LogCapture log;

  const Reply reply = command(c.command);

  // Values and errors are rebuilt separately because both may hold "{path}", and the expected text
  // must carry the real path before the two are compared.
  if (c.reply) {
    EXPECT_EQ(reply, with_path(*c.reply, settings_path()));
  } else {
    EXPECT_EQ(reply, std::unexpected(with_path(c.reply.error(), settings_path())));
  }
  Entries requests;
  for (const auto& entry : c.requests) requests.push_back(with_path(entry, settings_path()));
  EXPECT_EQ(journal.entries(), requests);
  EXPECT_EQ(events(log), c.logged);
  // None of these commands changes the status or the settings.
  EXPECT_EQ(app.state()->snapshot(), status);
  // Memory and file are checked separately since they may disagree: in ReloadSettingsOfABrokenFile
  // the file holds the broken text while the app keeps the settings it had before.
  EXPECT_EQ(app.settings()->get(), settings);
  EXPECT_EQ(settings_text(), file);
}

const auto nothing = [](AppTest&) {};

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores. In the broken-file case the column counts from 1: in
// {"hotkey": 5} the brace is column 1, the quoted key 2 to 9, the colon 10, the space 11 and the 5
// is column 12.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTest,
    ::testing::Values(
        CommandCase{"GetStatus", "get_status", nothing, kReady, {}, {}},
        CommandCase{"GetStorageMode", "get_storage_mode", nothing, "\"wsl\"", {}, {}},
        CommandCase{"TestError", "test_error", nothing, "null", {}, {}},
        CommandCase{"QuitApp", "quit_app", nothing, "null", {"quit 0"}, {}},
        CommandCase{"DragWindow", "drag_window", nothing, "null", {"window drag"}, {}},
        CommandCase{
            "DragWindowRefused",
            "drag_window",
            [](AppTest& t) { t.shell.failures["drag"] = "no pointer on this seat"; },
            std::unexpected(std::string("failed to get window handle: no pointer on this seat")),
            {"window drag"},
            {}},
        CommandCase{"DragWindowWithoutWindow",
                    "drag_window",
                    [](AppTest& t) { t.app.mark_window_closed(); },
                    std::unexpected(std::string("main window not found")),
                    {},
                    {}},
        CommandCase{"OpenConfig", "open_config", nothing, "\"{path}\"", {"open {path}"}, {}},
        CommandCase{"OpenConfigWithoutOpener",
                    "open_config",
                    [](AppTest& t) { t.shell.open_error = "No such file or directory"; },
                    std::unexpected(std::string(
                        "failed to open settings in editor: No such file or directory")),
                    {"open {path}"},
                    {}},
        CommandCase{
            "HideAppWithoutTray",
            "hide_app",
            [](AppTest& t) { t.app.tray_state = false; },
            "null",
            {},
            {R"(ERROR Tray icon unavailable; refusing to hide window family="tray.unavailable" operation_id=0)"}},
        CommandCase{"ReloadSettingsOfABrokenFile",
                    "reload_settings",
                    [](AppTest& t) {
                      // Written behind the program's back; the test compares against it.
                      t.write_settings("{\"hotkey\": 5}");
                    },
                    std::unexpected(std::string(
                        "failed to parse settings file {path}: invalid type: integer `5`, "
                        "expected a string at line 1 column 12")),
                    {},
                    {}},
        CommandCase{"ToggleToAnInvalidRecord",
                    "toggle_storage_mode",
                    [](AppTest& t) {
                      // An empty windows_output_dir is accepted while the mode is "wsl", so the
                      // reload succeeds. Toggling would make the mode "windows", where the
                      // directory is needed, and so the error appears only then.
                      t.write_settings(
                          R"({"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": )"
                          R"("/home/alice/screenshots", "insertion_mode": "paste", )"
                          R"("storage_mode": "wsl", "windows_output_dir": ""})");
                      // A failing ASSERT leaves just this lambda; the test's body would still go
                      // on to send the command.
                      ASSERT_TRUE(t.app.settings()->reload());
                    },
                    std::unexpected(std::string("windows_output_dir must not be empty")),
                    {},
                    {}}),
    [](const auto& info) { return info.param.name; });

// Counterpart of HideAppWithoutTray in the table: there the app keeps its window and logs an
// error, as nothing would be left to bring it back; here the request goes out and the app's own
// visibility flag follows.
TEST_F(AppTest, HideAppWithTrayHidesTheWindow) {
  ASSERT_TRUE(setup());
  journal.clear();
  test::LogCapture log;
  EXPECT_EQ(command("hide_app"), "null");
  EXPECT_EQ(journal.entries(), Entries{"window hide"});
  EXPECT_FALSE(app.window_visible);
  EXPECT_EQ(events(log), Entries{});
}

// The fixture starts in "wsl". Each toggle is checked in three places: the toggle's reply, the
// mode in memory through get_storage_mode, and the file.
TEST_F(AppTest, ToggleStorageModeTwiceReturnsToTheFirstModeAndTheFileHoldsIt) {
  ASSERT_TRUE(setup());
  test::LogCapture log;
  EXPECT_EQ(command("toggle_storage_mode"), "\"windows\"");
  EXPECT_EQ(command("get_storage_mode"), "\"windows\"");
  // The file has a space after the colon, unlike the compact JSON of the replies, and the search
  // text depends on it.
  EXPECT_NE(settings_text().find("\"storage_mode\": \"windows\""), std::string::npos);
  EXPECT_EQ(command("toggle_storage_mode"), "\"wsl\"");
  EXPECT_EQ(command("get_storage_mode"), "\"wsl\"");
  EXPECT_NE(settings_text().find("\"storage_mode\": \"wsl\""), std::string::npos);
  EXPECT_EQ(events(log), Entries{}) << "the command logs nothing of its own";
}

TEST_F(AppTest, ReloadSettingsTakesTheNewRecordThenRegistersAltSAgainThenReplies) {
  ASSERT_TRUE(setup());
  // The hotkey field plays no part in registration: Alt+S it stays.
  write_settings(R"({"hotkey": "CTRL+SHIFT+X", "wsl_distro": "Ubuntu", )"
                 R"("wsl_output_dir": "/home/alice/shots", "insertion_mode": "type", )"
                 R"("storage_mode": "wsl", "windows_output_dir": "D:\\shots"})");
  std::string dir_when_registered;
  // Reads the settings at the moment of registration. Looking at them after the command has
  // returned could not tell whether the new record was in place before the hotkey was registered
  // or only afterwards.
  hotkey.on_register = [&] { dir_when_registered = app.settings()->get().wsl_output_dir; };
  journal.clear();

  EXPECT_EQ(command("reload_settings"),
            R"({"hotkey":"CTRL+SHIFT+X","wsl_distro":"Ubuntu","wsl_output_dir":)"
            R"("/home/alice/shots","insertion_mode":"type","storage_mode":"wsl",)"
            R"("windows_output_dir":"D:\\shots"})");
  EXPECT_EQ(dir_when_registered, "/home/alice/shots");
  EXPECT_EQ(journal.entries(), (Entries{"hotkey unregister_all", "hotkey register Alt+S"}));
  const StatusSnapshot status = app.state()->snapshot();
  // The record now says CTRL+SHIFT+X, yet the message still names ALT+S. The version went from 1
  // to 2, so the whole reload counts as one change of status.
  EXPECT_EQ(status.message, "Ready (hotkey: ALT+S)");
  EXPECT_EQ(status.status_version, 2u);
}

TEST_F(AppTest, NamesThatAreNotCommandsAreNotHandled) {
  ASSERT_TRUE(setup());
  journal.clear();
  // Names match exactly: upper case, a hyphen for the underscore, a trailing space and the tray's
  // own "quit" all miss. A miss returns false and leaves the reply uncalled.
  for (const std::string name :
       {"Get_Status", "GET_STATUS", "trigger-capture", "quit", "get_status ", ""}) {
    testing::ReplyBox box;
    EXPECT_FALSE(dispatch_command(app, name, box.reply())) << name;
    EXPECT_EQ(box.count(), 0) << name;
  }
  EXPECT_EQ(journal.entries(), Entries{});
}

// setup() is left out on purpose here. The overlay count at the end shows that trigger_capture
// gave up before it put anything on the screen.
TEST_F(AppTest, CommandsBeforeSetupAreRefused) {
  for (const char* name : {"get_status", "get_storage_mode", "toggle_storage_mode", "open_config",
                           "reload_settings", "trigger_capture"}) {
    auto reply = command(name);
    ASSERT_FALSE(reply) << name;
    EXPECT_NE(reply.error().find("which is not registered"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(system.overlays(), 0);
}

TEST_F(AppTest, TriggerCaptureRepliesFromTheWorkerWhenTheCaptureHasEnded) {
  ASSERT_TRUE(setup());
  std::thread::id replied_on;
  testing::ReplyBox box;
  auto reply = box.reply();
  // A true result says only that the name was known; the capture's outcome comes later through the
  // reply.
  ASSERT_TRUE(dispatch_command(app, "trigger_capture", [&](Reply value) {
    // Stored before the reply is passed on, so that it is already written when box.get() hands the
    // answer to the test's thread.
    replied_on = std::this_thread::get_id();
    reply(std::move(value));
  }));
  auto answer = box.get();
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no reply");

  const std::string path = "/home/alice/screenshots/19700101-000000-000.png";
  EXPECT_EQ(**answer,
            R"({"ok":true,"operation_id":1,"saved_path":")" + path + R"(","error":null})");
  EXPECT_NE(replied_on, std::this_thread::get_id());
  // The clipboard gets the path as seen inside the distribution, while the file itself is looked
  // up under the share path for "Ubuntu".
  EXPECT_EQ(clipboard.text(), path);
  // The first 8 bytes are the PNG signature. A missing file becomes an empty string, so it fails
  // the comparison instead of throwing.
  EXPECT_EQ(files.contents(wsl_share_path("Ubuntu", path)).value_or("").substr(0, 8),
            "\x89PNG\r\n\x1a\n");
  // The HUD was raised, hidden for the overlay, and not shown again: the requests
  // reach the loop as posted work, in order.
  journal.clear();
  // The window requests are still queued at this point, which is why clearing the journal this
  // late loses none of them.
  shell.drain();
  EXPECT_EQ(journal.entries(), (Entries{"window on_top", "window show", "window unminimize",
                                        "window hide", "window not_on_top"}));
  EXPECT_FALSE(app.window_visible);
  EXPECT_EQ(shell.requests_handed_over(), 5) << "the capture's requests all went to the loop";
}

TEST_F(AppTest, ConcurrentTriggerCaptureCommandsAdmitOne) {
  ASSERT_TRUE(setup());
  // Keeps the admitted capture waiting in its overlay until release_overlay(), so the second
  // command surely meets a capture in progress however the threads are scheduled.
  system.hold_overlay();
  testing::ReplyBox first, second;
  ASSERT_TRUE(dispatch_command(app, "trigger_capture", first.reply()));
  ASSERT_TRUE(dispatch_command(app, "trigger_capture", second.reply()));
  ASSERT_TRUE(system.wait_for_overlays(1));

  // The one that was not admitted answers while the other still waits for the clip.
  const std::string refused =
      R"({"ok":false,"operation_id":null,"saved_path":null,"error":"capture already in progress"})";
  std::optional<Reply> a, b;
  // Either command may be the one admitted, so both boxes are polled, for at least a second (500
  // times 2 ms) before giving up. count() is asked first so that get() is called only on a box
  // that already has its answer.
  for (int i = 0; i < 500 && !a && !b; ++i) {
    if (first.count()) a = *first.get();
    if (second.count()) b = *second.get();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(a.has_value() != b.has_value()) << "exactly one answers before the clip lands";
  EXPECT_EQ(a ? *a : *b, refused);
  // The refusal left the running capture's phase alone.
  EXPECT_EQ(app.state()->snapshot().phase, Phase::Snipping);

  system.release_overlay();
  auto other = (a ? second : first).get();
  ASSERT_TRUE(other && *other);
  // Id 1 goes to the admitted capture whichever command it came from: the refused one reported
  // null and used up no number.
  EXPECT_NE((*other)->find(R"("ok":true,"operation_id":1,)"), std::string::npos) << **other;
  EXPECT_EQ(system.overlays(), 1);
}

}  // namespace
}  // namespace tovik
