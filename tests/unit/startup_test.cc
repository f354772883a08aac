/*
 * Exercises the start-up, from setup_application to run_application, against fakes that note their
 * requests in one shared journal, so the order between hotkey, tray and window can be checked. The
 * settings load on a worker while the loop stays free; handlers passed to in_order, and close
 * requests made before the start-up is done, wait for it to succeed. Broken settings end the
 * program before any hotkey, tray or window request, whereas a refused hotkey, taskbar request or
 * tray is logged and passed over. The later tests run the whole program over a DesktopPlatform
 * built from the same fakes.
 */
#include "core/app/startup.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::FakeShell;
using Entries = std::vector<std::string>;

// The status after a clean start: one transition, hence version 1. The delimiter j is needed
// because the text contains a closing parenthesis followed by a quote, which would end a plain raw
// string.
const std::string kReadyWithHotkey =
    R"j({"phase":"idle","status_version":1,"message":"Ready (hotkey: ALT+S)",)j"
    R"j("last_saved_path":null,"last_error":null})j";

TEST_F(AppTest, SetupRegistersRecordsThenHotkeyTaskbarTrayAndShowsTheWindow) {
  test::LogCapture log;
  ASSERT_TRUE(setup());

  // unregister_all goes ahead of the registration, here as on a reload. The status shows the key
  // as ALT+S while the registration uses Alt+S.
  EXPECT_EQ(journal.entries(),
            (Entries{"hotkey unregister_all", "hotkey register Alt+S", "window skip_taskbar",
                     "tray create", "window show", "window unminimize", "window focus"}));
  ASSERT_NE(app.state(), nullptr);
  ASSERT_NE(app.settings(), nullptr);
  EXPECT_EQ(app.state()->snapshot().to_json(), kReadyWithHotkey);
  EXPECT_TRUE(app.tray_state);
  EXPECT_TRUE(app.window_visible);
  EXPECT_EQ(shell.published(), Entries{"state_emit " + kReadyWithHotkey});

  // First start: the default record is written where the settings live.
  EXPECT_EQ(app.settings()->path(), settings_path());
  const AppSettings settings = app.settings()->get();
  EXPECT_EQ(settings.wsl_distro, "Ubuntu");
  EXPECT_EQ(settings.wsl_output_dir, "/home/alice/screenshots");
  EXPECT_NE(settings_text().find("\"wsl_distro\": \"Ubuntu\""), std::string::npos);

  EXPECT_EQ(
      events(log),
      (Entries{
          R"(INFO registered global shortcut: ALT+S family="shortcut.register" operation_id=0)",
          R"(INFO phase=Idle version=1 family="state.transition" operation_id=0)",
          R"(INFO phase=Idle version=1 family="state.emit" operation_id=0)",
          R"(INFO Tray menu initialized (toggle/config/quit) family="tray.ready" operation_id=0)",
      }));
}

TEST_F(AppTest, TheSettingsLoadOfTheStartUpWaitsOnWslOffTheLoop) {
  // While the gate is closed, a run of a child process blocks in on_run, which plays a wsl.exe
  // that hangs.
  testing::Gate wsl;
  system.on_run = [&](const ProcessSpec&) { wsl.pass(); };
  wsl.close();
  // A show request from another start, before the setup hook has even run.
  Entries answered;
  app.in_order([&] {
    answered.push_back("show");
    show_main_window(app);
  });
  // Success here means the start-up has begun: the call returns with the gate still closed, so the
  // settings cannot have been loaded yet.
  ASSERT_TRUE(setup_application(app));
  ASSERT_TRUE(wsl.wait_for_arrival());
  // The loop is free while wsl.exe hangs: the page's commands wait in the lane.
  testing::ReplyBox status;
  app.in_order([&] {
    answered.push_back("get_status");
    dispatch_command(app, "get_status", status.reply());
  });
  // Closed before there is a tray to hide to: kept, and answered after the start-up.
  EXPECT_EQ(handle_close_request(app), CloseAction::KeepOpen);
  shell.drain();
  EXPECT_EQ(status.count(), 0);
  EXPECT_EQ(journal.entries(), Entries{}) << "no hotkey, tray or window before the settings";

  wsl.open();
  settle();
  // Seven requests of the start-up come first, then three from the waiting show request, and last
  // the hide from the kept close request. get_status ran between the two but makes no journal
  // entry.
  EXPECT_EQ(journal.entries(),
            (Entries{"hotkey unregister_all", "hotkey register Alt+S", "window skip_taskbar",
                     "tray create", "window show", "window unminimize", "window focus",
                     "window show", "window unminimize", "window focus", "window hide"}));
  EXPECT_EQ(answered, (Entries{"show", "get_status"})) << "in the order they came";
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status.get(), kReadyWithHotkey);
  EXPECT_FALSE(app.window_visible) << "hidden to the tray";
  EXPECT_EQ(system.runs_on_loop, 0);
}

TEST_F(AppTest, AReloadWaitsOnWslOffTheLoopAndLaterEventsFollowItInArrivalOrder) {
  ASSERT_TRUE(setup());
  testing::Gate wsl;
  // Holds back just the four-argument whoami run; other child processes go through, so the reload
  // stops at a known point.
  system.on_run = [&](const ProcessSpec& invocation) {
    if (invocation.args.size() == 4 && invocation.args[3] == "whoami") wsl.pass();
  };
  wsl.close();
  journal.clear();

  tray.on_menu("reload_settings");  // returns while wsl.exe hangs
  ASSERT_TRUE(wsl.wait_for_arrival());
  hotkey.handler(KeyState::Pressed);
  tray.on_click(TrayClick::LeftUp);
  testing::ReplyBox mode;
  app.in_order([&] { dispatch_command(app, "get_storage_mode", mode.reply()); });
  shell.drain();
  EXPECT_EQ(journal.entries(), Entries{}) << "everything after the reload waits for it";
  EXPECT_EQ(mode.count(), 0);
  EXPECT_EQ(system.overlays(), 0);

  wsl.open();
  settle();
  // The capture opens its overlay from a worker, so the test waits for that first and then polls
  // the clipboard for up to about a second, 500 rounds of 2 ms. The drain runs what has been
  // posted to the loop meanwhile.
  ASSERT_TRUE(system.wait_for_overlays(1));
  for (int i = 0; i < 500 && clipboard.text().empty(); ++i) std::this_thread::sleep_for(2ms);
  shell.drain();
  // The reload registers Alt+S again; only then do the press (its capture opens the
  // overlay from a worker) and the icon's toggle run.
  const Entries all = journal.entries();
  // Position of the first matching entry, or all.size() when there is none. Since a missing entry
  // would pass as later than the registration, the hide gets a check below that it is there.
  const auto at = [&](const std::string& entry) {
    return std::find(all.begin(), all.end(), entry) - all.begin();
  };
  ASSERT_EQ(Entries(all.begin(), all.begin() + 2),
            (Entries{"hotkey unregister_all", "hotkey register Alt+S"}));
  EXPECT_LT(at("hotkey register Alt+S"), at("start explorer.exe"));
  EXPECT_LT(at("hotkey register Alt+S"), at("window hide"));
  EXPECT_LT(at("window hide"), static_cast<std::ptrdiff_t>(all.size()));
  EXPECT_EQ(mode.get(), "\"wsl\"");
  EXPECT_EQ(system.runs_on_loop, 0) << "the loop never waited on a child process";
}

struct BrokenSettings {
  std::string name;
  std::optional<std::string> file;  ///< absent: the configuration folder cannot be found
  std::string error_start;          ///< "{path}" stands for the settings file's path
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failing case would show up as a dump of the object's bytes.
void PrintTo(const BrokenSettings& c, std::ostream* os) { *os << c.name; }

class SettingsFailureTest : public AppTest, public ::testing::WithParamInterface<BrokenSettings> {};

TEST_P(SettingsFailureTest, StopsSetupBeforeHotkeyTrayAndWindowAndLeavesTheFileAlone) {
  const BrokenSettings& c = GetParam();
  if (c.file) {
    write_settings(*c.file);
  } else {
    env.config = std::unexpected(std::string("HOME is not set"));
  }
  test::LogCapture log;
  // What came before the start-up failed waits for ever: no reply, no close let through.
  testing::ReplyBox status;
  app.in_order([&] { dispatch_command(app, "get_status", status.reply()); });
  EXPECT_EQ(handle_close_request(app), CloseAction::KeepOpen);
  auto done = setup();

  ASSERT_FALSE(done);
  EXPECT_EQ(status.count(), 0);
  std::string expected = c.error_start;
  // The settings path is known only at run time, so the placeholder, six characters long, is
  // replaced here. The comparison then covers just the length of the expected text, because the
  // JSON case goes on after the colon with details of the parse error.
  if (auto at = expected.find("{path}"); at != std::string::npos) {
    expected.replace(at, 6, settings_path());
  }
  EXPECT_EQ(done.error().substr(0, expected.size()), expected) << done.error();
  EXPECT_EQ(journal.entries(), Entries{"quit 1"}) << "no hotkey, tray or window request";
  EXPECT_NE(app.state(), nullptr) << "AppState comes first";
  EXPECT_EQ(app.settings(), nullptr);
  EXPECT_FALSE(app.tray_state);
  EXPECT_FALSE(app.window_visible);
  EXPECT_EQ(events(log), Entries{});
  // A rejected file keeps its text byte for byte; defaults are written when there is no file, not
  // over one that fails to load.
  if (c.file) {
    EXPECT_EQ(settings_text(), *c.file);
  }
}

// Three ways for a file to fail: a hotkey that is just a blank, a relative output folder and JSON
// cut off in mid-object. The last case has no file at all, since the folder that would hold it
// cannot be resolved.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFailureTest,
    ::testing::Values(
        BrokenSettings{"EmptyHotkey",
                       R"({"hotkey": " ", "wsl_distro": "Ubuntu", "wsl_output_dir": "/tmp/x",)"
                       R"( "insertion_mode": "paste", "storage_mode": "wsl"})",
                       "hotkey must not be empty"},
        BrokenSettings{"RelativeOutputDir",
                       R"({"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": "shots",)"
                       R"( "insertion_mode": "paste"})",
                       "wsl_output_dir must"},
        BrokenSettings{"NotJson", "{\"hotkey\": ", "failed to parse settings file {path}: "},
        BrokenSettings{"NoConfigFolder", std::nullopt,
                       "failed to resolve config dir: HOME is not set"}),
    [](const auto& info) { return info.param.name; });

// A failure that the start-up survives. arrange runs on the fixture before setup; message and tray
// are the status text and tray flag expected afterwards.
struct SetupSetback {
  std::string name;
  std::function<void(AppTest&)> arrange;
  std::string logged;  ///< the error line the setback leaves
  std::string message;
  bool tray;
};
void PrintTo(const SetupSetback& c, std::ostream* os) { *os << c.name; }

class SetupSetbackTest : public AppTest, public ::testing::WithParamInterface<SetupSetback> {};

TEST_P(SetupSetbackTest, IsLoggedAndTheRestOfSetupGoesOn) {
  const SetupSetback& c = GetParam();
  c.arrange(*this);
  test::LogCapture log;
  ASSERT_TRUE(setup());

  const Entries all = journal.entries();
  // Three entries are needed before the last three can be cut out. Whatever was refused earlier,
  // the window requests come at the end.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(Entries(all.end() - 3, all.end()),
            (Entries{"window show", "window unminimize", "window focus"}));
  EXPECT_TRUE(app.window_visible);
  EXPECT_EQ(app.tray_state, c.tray);
  EXPECT_EQ(app.state()->snapshot().message, c.message);
  const Entries lines = events(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << c.logged;
}

// Just the refused hotkey changes the status message, and just the missing notification area
// clears the tray flag; the taskbar refusal leaves nothing but its log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupSetbackTest,
    ::testing::Values(
        SetupSetback{
            "HotkeyTaken", [](AppTest& t) { t.hotkey.register_error = "BadAccess"; },
            "ERROR global shortcut 'ALT+S' unavailable (failed to register global shortcut: "
            "BadAccess) family=\"shortcut.register\" operation_id=0",
            "Ready (no hotkey registered)", true},
        SetupSetback{"SkipTaskbarRefused",
                     [](AppTest& t) { t.shell.failures["skip_taskbar"] = "no window manager"; },
                     "ERROR failed to set skip taskbar: no window manager "
                     "family=\"window.skip_taskbar.fail\" operation_id=0",
                     "Ready (hotkey: ALT+S)", true},
        SetupSetback{"NoNotificationArea",
                     [](AppTest& t) { t.tray.error = "no notification area"; },
                     "ERROR failed to build tray icon: no notification area "
                     "family=\"tray.setup\" operation_id=0",
                     "Ready (hotkey: ALT+S)", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppTest, CloseRequestHidesToTheTrayOrEndsWithoutOne) {
  struct Case {
    bool tray;
    CloseAction action;
    Entries requests;
    bool visible_after;
    Entries logged;
  };
  // The order matters: with a tray the window is only hidden, but without one the close goes
  // through and the window is gone for the rest of the test. The case without a tray must
  // therefore come last.
  const Case cases[] = {
      {true, CloseAction::KeepOpen, {"window hide"}, false, {}},
      {false,
       CloseAction::Close,
       {},
       true,
       {R"(ERROR Tray icon unavailable; allowing window close to exit family="tray.unavailable" operation_id=0)"}},
  };
  ASSERT_TRUE(setup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tray ? "with tray" : "without tray");
    app.tray_state = c.tray;
    app.window_visible = true;
    journal.clear();
    test::LogCapture log;

    EXPECT_EQ(handle_close_request(app), c.action);
    EXPECT_EQ(journal.entries(), c.requests);
    EXPECT_EQ(app.window_visible, c.visible_after);
    EXPECT_EQ(events(log), c.logged);
  }
  // The window is gone now: the operations leave it and the flag alone.
  journal.clear();
  show_main_window(app);
  EXPECT_EQ(journal.entries(), Entries{});
}

// After the start-up a close request does not wait for a reload away on a worker:
// the HUD still closes while wsl.exe hangs.
class CloseDuringReloadTest : public testing::ManualTasksTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(CloseDuringReloadTest, IsAnsweredAtOnce) {
  const bool with_tray = GetParam();
  ASSERT_TRUE(setup());
  app.tray_state = with_tray;
  // The tasks of this fixture run by hand, so the reload stays queued until settle and the close
  // request falls in between.
  tray.on_menu("reload_settings");
  ASSERT_TRUE(app.handlers_held()) << "the reload is away";
  journal.clear();
  EXPECT_EQ(handle_close_request(app), with_tray ? CloseAction::KeepOpen : CloseAction::Close);
  EXPECT_EQ(journal.entries(), with_tray ? Entries{"window hide"} : Entries{});
  EXPECT_EQ(app.window_exists(), with_tray);

  settle();
  // Just the reload's own registration is new here. A close request that had also been put in the
  // lane would show up as a second hide.
  EXPECT_EQ(journal.entries(),
            with_tray ? (Entries{"window hide", "hotkey unregister_all", "hotkey register Alt+S"})
                      : (Entries{"hotkey unregister_all", "hotkey register Alt+S"}))
      << "nothing more of the close after the reload";
}

INSTANTIATE_TEST_SUITE_P(Tray, CloseDuringReloadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithTray" : "WithoutTray"; });

// ---------------------------------------------------------------- run_application

struct Start {
  std::string name;
  // Gets the base class because RunApplicationTest is defined later and itself needs Start as its
  // parameter type; a case that wants a member of the derived fixture casts down, which holds
  // because these cases run in that fixture alone.
  std::function<void(testing::AppTest&, DesktopPlatform&)> arrange;
  int exit_code;
  std::string fatal_start;  ///< empty: no fatal message
  std::string shown = "";   ///< what the user is shown before the end; empty: nothing
};
void PrintTo(const Start& c, std::ostream* os) { *os << c.name; }

// The page files, noting the thread that reads them.
class WatchedPage final : public EmbeddedFiles {
 public:
  // Keeps a reference, not a copy, so a test that alters page after platform() has been called
  // still changes what the application reads.
  explicit WatchedPage(const EmbeddedFiles& files) : files_(files) {}
  std::optional<EmbeddedFile> find(std::string_view path) const override {
    read_on = std::this_thread::get_id();
    return files_.find(path);
  }
  std::string_view window_icon_rgba() const override { return files_.window_icon_rgba(); }
  mutable std::thread::id read_on;

 private:
  const EmbeddedFiles& files_;
};

class RunApplicationTest : public AppTest, public ::testing::WithParamInterface<Start> {
 public:
  // Builds a platform whose callbacks record what run_application asks for into the members below.
  // They capture this, and a test may replace some of them, so it gets its platform first, adjusts
  // it and then calls run_application.
  DesktopPlatform platform() {
    return {.hotkey = hotkey,
            .tray = tray,
            .clipboard = clipboard,
            .runner = system,
            .files = files,
            .environment = env,
            .embedded = watched,
            .run_on_thread =
                [this](std::size_t bytes, std::function<void()> work) {
                  stack_bytes = bytes;
                  std::thread thread([&] {
                    description_thread = std::this_thread::get_id();
                    work();
                  });
                  // Joining makes the call synchronous: work is captured by reference and must
                  // outlive the thread, and both description_thread and whatever work produced are
                  // complete when the caller goes on.
                  thread.join();
                  return std::expected<void, std::string>{};
                },
            .create_shell = [this](ShellDescription description)
                -> std::expected<std::unique_ptr<Shell>, std::string> {
              described = std::move(description);
              auto made = std::make_unique<FakeShell>(journal);
              made->while_running = [this](FakeShell& s) {
                if (while_running) while_running(s);
              };
              // Events come once the start-up has shown the window, or ended.
              made->ready = [this, shell = made.get()] {
                // A start-up that fails does not get as far as window focus, so a quit code has to
                // count as ready too; otherwise the broken settings case would never become ready.
                const Entries all = journal.entries();
                return shell->quit_code ||
                       std::find(all.begin(), all.end(), "window focus") != all.end();
              };
              created = made.get();
              return made;
            },
            .end_process = [this](int code) { ended_with = code; },
            .worker_threads = 1,
            .fatal = [this](const std::string& line) { fatal.push_back(line); },
            .show_start_failure =
                [this](const std::string& reason) {
                  // Before the process ends: the user reads it first.
                  shown.push_back(reason + (ended_with ? " (after the end)" : ""));
                }};
  }

  WatchedPage watched{page};
  std::size_t stack_bytes = 0;
  std::thread::id description_thread;
  std::optional<ShellDescription> described;
  FakeShell* created = nullptr;  // owned by run_application: gone once it returns
  std::function<void(FakeShell&)> while_running;
  std::optional<int> ended_with;
  Entries fatal;
  Entries shown;
};

TEST_P(RunApplicationTest, EndsWithItsExitCodeAndMessage) {
  const Start& c = GetParam();
  DesktopPlatform p = platform();
  c.arrange(*this, p);
  const int code = run_application(p);

  EXPECT_EQ(code, c.exit_code);
  if (c.fatal_start.empty()) {
    EXPECT_EQ(fatal, Entries{});
  } else {
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0].substr(0, c.fatal_start.size()), c.fatal_start) << fatal[0];
  }
  EXPECT_EQ(shown, c.shown.empty() ? Entries{} : Entries{c.shown});
}

// A second start of the program asks this one to come forward: the platform hears it and
// the HUD is shown, in order with everything else on the loop.
TEST_F(RunApplicationTest, AShowRequestShowsTheHiddenHud) {
  DesktopPlatform p = platform();
  std::function<void()> show_hud;
  p.listen_for_show_requests = [&show_hud](std::function<void()> show) {
    show_hud = std::move(show);
  };
  std::size_t before = 0;
  while_running = [&](FakeShell& s) {
    ASSERT_TRUE(show_hud) << "the platform was given the request's handler";
    s.close_handler();  // hidden to the tray
    before = journal.entries().size();
    // The drain runs the show on the loop before the quit is asked for; the journal below has them
    // in that order.
    show_hud();
    s.drain();
    s.quit(0);
  };
  test::LogCapture log;
  EXPECT_EQ(run_application(p), 0);
  const Entries all = journal.entries();
  EXPECT_EQ(Entries(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (Entries{"window show", "window unminimize", "window focus", "quit 0"}));
  EXPECT_NE(log.text().find("INFO another start of tovik: the HUD is shown "
                            "family=\"app.second_start\" operation_id=0"),
            std::string::npos)
      << log.text();
}

// Failures before a shell is asked for give 101: no thread, or an unusable page. From the shell's
// creation on, a failure gives 1 and its message starts with "error while running". Just the
// broken settings also reach the user through show_start_failure, with the bare reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunApplicationTest,
    ::testing::Values(
        Start{"QuitFromThePage",
              [](AppTest& t, DesktopPlatform&) {
                static_cast<RunApplicationTest&>(t).while_running = [](FakeShell& s) { s.quit(0); };
              },
              0, ""},
        Start{"NoThread",
              [](AppTest&, DesktopPlatform& p) {
                p.run_on_thread = [](std::size_t, std::function<void()>) {
                  return std::expected<void, std::string>(
                      std::unexpected("Resource temporarily unavailable"));
                };
              },
              101, "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
        Start{"DescriptionFails",
              [](AppTest& t, DesktopPlatform&) { t.page.files.erase("/index.html"); }, 101,
              "failed to create the application context: the embedded page index.html is "
              "missing or damaged"},
        Start{"NoWindow",
              [](AppTest&, DesktopPlatform& p) {
                p.create_shell =
                    [](ShellDescription) -> std::expected<std::unique_ptr<Shell>, std::string> {
                  return std::unexpected("cannot open display :9");
                };
              },
              1, "error while running tovik application: cannot open display :9"},
        Start{"BrokenSettings",
              [](AppTest& t, DesktopPlatform&) {
                t.write_settings(R"({"hotkey": "", "wsl_distro": "Ubuntu",)"
                                 R"( "wsl_output_dir": "/tmp", "insertion_mode": "paste"})");
              },
              1, "error while running tovik application: hotkey must not be empty",
              "hotkey must not be empty"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RunApplicationTest, BuildsTheDescriptionOnItsOwnLargeThreadAndEndsTheProcessAtOnce) {
  DesktopPlatform p = platform();
  while_running = [](FakeShell& s) { s.quit(0); };
  EXPECT_EQ(run_application(p), 0);
  // 8 MiB is 8388608 bytes, the size that the message for a failed thread names. The page must be
  // read on that thread, not on the caller's.
  EXPECT_EQ(stack_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(watched.read_on, description_thread);
  EXPECT_NE(watched.read_on, std::this_thread::get_id());
  EXPECT_EQ(ended_with, 0);
  // The shell is made from the product's description, over these page files.
  ASSERT_TRUE(described);
  EXPECT_EQ(described->window.label, "main");
  EXPECT_EQ(described->version, app_identity().version);
  EXPECT_EQ(described->page.serve("/").body, page.files["/index.html"].body);
}

TEST_F(RunApplicationTest, NothingStartsWhenTheDescriptionCannotBeBuilt) {
  DesktopPlatform p = platform();
  // The index page is still there but lacks its script hash, which is as fatal as a missing page:
  // 101, no shell, and end_process is not called.
  page.files["/index.html"].script_hash_source.clear();
  EXPECT_EQ(run_application(p), 101);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(journal.entries(), Entries{});
  EXPECT_EQ(ended_with, std::nullopt);
}

TEST_F(RunApplicationTest, WiresPageCommandsAndCloseRequestsToTheApplication) {
  DesktopPlatform p = platform();
  // The outer optional tells whether a reply came at all, the inner expected whether it was a
  // value or an error. That is why status is dereferenced twice before the text is compared.
  std::optional<std::expected<std::string, std::string>> status, unknown;
  std::optional<CloseAction> closed;
  while_running = [&](FakeShell& s) {
    s.command_handler("get_status", "{}", [&](auto reply) { status = reply; });
    // Command names are case-sensitive: this one is answered with an error that quotes the name as
    // it was sent.
    s.command_handler("Get_Status", "{}", [&](auto reply) { unknown = reply; });
    closed = s.close_handler();
    s.command_handler("quit_app", "{}", [](auto) {});
  };
  EXPECT_EQ(run_application(p), 0);

  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, kReadyWithHotkey);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, std::unexpected(std::string("unknown command: Get_Status")));
  EXPECT_EQ(closed, CloseAction::KeepOpen);
  const Entries all = journal.entries();
  EXPECT_NE(std::find(all.begin(), all.end(), "quit 0"), all.end()) << "quit_app ended the loop";
}

TEST_F(RunApplicationTest, ConcurrentCaptureStillRunningWhenTheLoopEndsFinishesFirst) {
  DesktopPlatform p = platform();
  // Without end_process, run_application comes back by returning, and this test requires it to
  // wait for the capture that a worker still holds.
  p.end_process = nullptr;
  p.worker_threads = 2;
  system.hold_overlay();
  testing::ReplyBox box;
  std::thread user;
  while_running = [&](FakeShell& s) {
    s.command_handler("trigger_capture", "{}", box.reply());
    // Makes sure the capture is under way before the quit; otherwise the loop might end with
    // nothing running.
    ASSERT_TRUE(system.wait_for_overlays(1));
    // The user clips only after the loop has been told to end.
    user = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      system.release_overlay();
    });
    s.quit(0);
  };
  EXPECT_EQ(run_application(p), 0);
  // The thread uses the fixture's system, and a std::thread that is still joinable when destroyed
  // would terminate the test program.
  user.join();
  EXPECT_EQ(box.count(), 1) << "the capture ended before run_application returned";
  auto reply = box.get();
  ASSERT_TRUE(reply && *reply);
  EXPECT_NE((*reply)->find("\"ok\":true"), std::string::npos) << **reply;
}

TEST(ApplicationDescriptionTest, NeedsTheEmbeddedPageWithItsScriptHash) {
  // A bare check of the page files, without an application. A missing index page and an empty one
  // share one message, while a missing script hash has its own; each variation starts from a fresh
  // test page.
  EXPECT_TRUE(check_application_description(testing::test_page()));

  testing::MemoryPage no_index = testing::test_page();
  no_index.files.erase("/index.html");
  EXPECT_EQ(check_application_description(no_index).error(),
            "the embedded page index.html is missing or damaged");

  testing::MemoryPage damaged = testing::test_page();
  damaged.files["/index.html"].body.clear();
  EXPECT_EQ(check_application_description(damaged).error(),
            "the embedded page index.html is missing or damaged");

  testing::MemoryPage no_hash = testing::test_page();
  no_hash.files["/index.html"].script_hash_source.clear();
  EXPECT_EQ(check_application_description(no_hash).error(),
            "the embedded page index.html has no script hash");
}

}  // namespace
}  // namespace tovik
