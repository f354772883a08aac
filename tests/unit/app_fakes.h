// Fakes of the desktop services for the application tests, and a fixture that
// builds an App over them with a real settings file in a temporary folder.
//
// The test's own thread plays the event loop: work posted to the fake shell waits
// in a queue until the test drains it. Every fake writes what it is asked to do into
// one shared journal, so a test can check the order across services.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "fakes.h"
#include "log_capture.h"
#include "platform/posix/file_system.h"
#include "settings_fixtures.h"

namespace tovik::testing {

using namespace std::chrono_literals;

/// What the fakes were asked to do, in order, from any thread.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeShell final : public Shell {
 public:
  explicit FakeShell(Journal& journal) : journal_(journal) {}

  /// Requests that fail, by name ("show", "skip_taskbar", "drag", ...), with the text.
  std::map<std::string, std::string> failures;
  std::optional<std::string> open_error;
  /// Runs inside `run` after a successful setup, as if events arrived.
  std::function<void(FakeShell&)> while_running;

  CommandHandler command_handler;
  std::function<CloseAction()> close_handler;
  std::optional<int> quit_code;

  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  /// Runs posted work on the calling thread until none is left; returns how much ran.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return ran;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
      ++ran;
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  void quit(int exit_code) override {
    journal_.add("quit " + std::to_string(exit_code));
    quit_code = exit_code;
  }
  void set_command_handler(CommandHandler handler) override {
    command_handler = std::move(handler);
  }
  void set_close_handler(std::function<CloseAction()> handler) override {
    close_handler = std::move(handler);
  }
  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> setup) override {
    loop_thread = std::this_thread::get_id();
    if (auto done = setup(); !done) return std::unexpected(done.error());
    drain();
    if (while_running) while_running(*this);
    drain();
    return quit_code.value_or(0);
  }

  std::expected<void, std::string> show() override { return request("show"); }
  std::expected<void, std::string> hide() override { return request("hide"); }
  std::expected<void, std::string> unminimize() override { return request("unminimize"); }
  std::expected<void, std::string> set_focus() override { return request("focus"); }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    return request(on ? "on_top" : "not_on_top");
  }
  std::expected<void, std::string> set_skip_taskbar(bool skip) override {
    return request(skip ? "skip_taskbar" : "show_in_taskbar");
  }
  std::expected<void, std::string> start_drag() override { return request("drag"); }

  std::expected<void, std::string> publish(const std::string& event,
                                           const std::string& payload) override {
    std::lock_guard lock(mutex_);
    published_.push_back(event + " " + payload);
    return {};
  }
  std::vector<std::string> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }
  std::string version() const override { return "0.2.1"; }
  std::expected<void, std::string> open_path(const std::string& path) override {
    journal_.add("open " + path);
    if (open_error) return std::unexpected(*open_error);
    return {};
  }

  /// Window requests that did not run on the event-loop thread.
  int requests_off_loop() const { return off_loop_.load(); }
  std::thread::id loop_thread = std::this_thread::get_id();

 private:
  std::expected<void, std::string> request(const std::string& name) {
    if (std::this_thread::get_id() != loop_thread) ++off_loop_;
    journal_.add("window " + name);
    if (auto failure = failures.find(name); failure != failures.end()) {
      return std::unexpected(failure->second);
    }
    return {};
  }

  Journal& journal_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> published_;
  std::atomic<int> off_loop_ = 0;
};

class FakeHotkey final : public HotkeyService {
 public:
  explicit FakeHotkey(Journal& journal) : journal_(journal) {}
  std::optional<std::string> unregister_error;
  std::optional<std::string> register_error;
  std::function<void(KeyState)> handler;
  bool registered = false;
  /// Runs inside a successful registration.
  std::function<void()> on_register;

  std::expected<void, std::string> unregister_all() override {
    journal_.add("hotkey unregister_all");
    if (unregister_error) return std::unexpected(*unregister_error);
    registered = false;
    handler = nullptr;
    return {};
  }
  std::expected<void, std::string> register_alt_s(std::function<void(KeyState)> on_event) override {
    journal_.add("hotkey register Alt+S");
    if (register_error) return std::unexpected(*register_error);
    registered = true;
    handler = std::move(on_event);
    if (on_register) on_register();
    return {};
  }

 private:
  Journal& journal_;
};

class FakeTray final : public TrayService {
 public:
  explicit FakeTray(Journal& journal) : journal_(journal) {}
  std::optional<std::string> error;

  std::string id;
  std::vector<TrayMenuItem> items;
  RgbaImage icon;
  std::string tooltip = "unset";
  std::function<void(const std::string&)> on_menu;
  std::function<void(TrayClick)> on_click;

  std::expected<void, std::string> create(const std::string& tray_id,
                                          const std::vector<TrayMenuItem>& menu_items,
                                          const RgbaImage& image, const std::string& tip,
                                          std::function<void(const std::string&)> menu_handler,
                                          std::function<void(TrayClick)> click_handler) override {
    journal_.add("tray create");
    if (error) return std::unexpected(*error);
    id = tray_id;
    items = menu_items;
    icon = image;
    tooltip = tip;
    on_menu = std::move(menu_handler);
    on_click = std::move(click_handler);
    return {};
  }

 private:
  Journal& journal_;
};

inline ClipboardImage test_picture(std::uint8_t seed) {
  return ClipboardImage{4, 4, std::vector<std::uint8_t>(64, seed)};
}

class FakeClipboard final : public ClipboardService {
 public:
  std::expected<ClipboardImage, std::string> get_image() override {
    std::lock_guard lock(mutex_);
    if (!image_) {
      return std::unexpected(
          "The clipboard contents were not available in the requested format or the clipboard "
          "is empty.");
    }
    return *image_;
  }
  std::expected<void, std::string> set_text(const std::string& utf8) override {
    std::lock_guard lock(mutex_);
    image_.reset();
    text_ = utf8;
    ++sequence_;
    return {};
  }
  std::uint32_t change_count() override {
    std::lock_guard lock(mutex_);
    return sequence_;
  }
  void put_image(ClipboardImage image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    ++sequence_;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::optional<ClipboardImage> image_;
  std::string text_;
  std::uint32_t sequence_ = 1;
};

/// wsl.exe answers like distribution Ubuntu with user alice; explorer.exe plays the
/// overlay, which puts a new picture on the clipboard unless told to wait.
class FakeSystem final : public ProcessRunner {
 public:
  explicit FakeSystem(FakeClipboard& clipboard, Journal& journal)
      : clipboard_(clipboard), journal_(journal) {}

  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override {
    if (invocation.args == std::vector<std::string>{"-l", "-q"})
      return ProcessResult{0, "Ubuntu\r\n"};
    if (invocation.args.size() == 4 && invocation.args[3] == "whoami")
      return ProcessResult{0, "alice\n"};
    if (invocation.args.size() == 6 && invocation.args[3] == "mkdir") return ProcessResult{0, ""};
    return std::unexpected("unexpected program " + invocation.program);
  }
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override {
    journal_.add("start " + invocation.program);
    if (invocation.program != "explorer.exe") return std::unexpected("unexpected program");
    int seed = 0;
    {
      std::unique_lock lock(mutex_);
      seed = ++overlays_;
      opened_.notify_all();
      if (hold_overlay_) {
        // The picture lands later, when the test lets the "user" finish.
        pending_ = true;
        return {};
      }
    }
    clipboard_.put_image(test_picture(static_cast<std::uint8_t>(seed)));
    return {};
  }

  /// From now on the overlay's picture waits for `release_overlay`.
  void hold_overlay() {
    std::lock_guard lock(mutex_);
    hold_overlay_ = true;
  }
  void release_overlay() {
    bool pending = false;
    {
      std::lock_guard lock(mutex_);
      hold_overlay_ = false;
      pending = std::exchange(pending_, false);
    }
    if (pending) clipboard_.put_image(test_picture(99));
  }
  /// Waits (bounded) until the overlay has been opened `count` times.
  bool wait_for_overlays(int count) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, 5s, [&] { return overlays_ >= count; });
  }
  int overlays() {
    std::lock_guard lock(mutex_);
    return overlays_;
  }

 private:
  FakeClipboard& clipboard_;
  Journal& journal_;
  std::mutex mutex_;
  std::condition_variable opened_;
  int overlays_ = 0;
  bool hold_overlay_ = false;
  bool pending_ = false;
};

/// Virtual time for the clipboard wait; each pause yields a little real time.
class FastClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(virtual_ms_.load()));
  }
  void sleep(std::chrono::milliseconds d) override {
    virtual_ms_ += d.count();
    std::this_thread::sleep_for(200us);
  }

 private:
  std::atomic<std::int64_t> virtual_ms_ = 0;
};

/// A command's answer, which may come from a worker thread.
class ReplyBox {
 public:
  CommandReply reply() {
    return [this](std::expected<std::string, std::string> value) {
      std::lock_guard lock(mutex_);
      ++count_;
      value_ = std::move(value);
      cv_.notify_all();
    };
  }
  /// The answer, waiting at most a few seconds for it.
  std::optional<std::expected<std::string, std::string>> get() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 5s, [&] { return value_.has_value(); });
    return value_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::expected<std::string, std::string>> value_;
  int count_ = 0;
};

/// An App over the fakes, with its settings in a temporary configuration folder.
class AppTest : public ::testing::Test {
 public:
  AppTest() {
    env.config = dir.path() + "/config";
    env.vars["TOVIK_WSL_SHARE_ROOT"] = dir.path() + "/share";
    env.vars["USERPROFILE"] = "C:\\Users\\alice";
  }
  ~AppTest() override {
    // Captures still running use the fakes; let them end first.
    tasks.reset();
  }

  std::string settings_path() const { return dir.path() + "/config/settings.json"; }
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(dir.path() + "/config");
    write_bytes(settings_path(), text);
  }
  std::string settings_text() const { return read_bytes(settings_path()); }

  /// Runs the setup hook as the event loop would, then the work it posted.
  std::expected<void, std::string> setup() {
    auto done = setup_application(app);
    shell.drain();
    return done;
  }

  /// Sends a page command on the event-loop thread and waits for its answer.
  std::expected<std::string, std::string> command(const std::string& name) {
    ReplyBox box;
    EXPECT_TRUE(dispatch_command(app, name, box.reply())) << name;
    auto answer = box.get();
    shell.drain();
    if (!answer) return std::unexpected(std::string("no reply to ") + name);
    return *answer;
  }

  /// The log lines as "LEVEL message family=... operation_id=N", without time.
  static std::vector<std::string> events(const test::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
      std::string rest = line.substr(line.find('Z') + 2);
      out.push_back(rest.substr(rest.find_first_not_of(' ')));
    }
    return out;
  }

  TempDir dir;
  FakeEnvironment env;
  PosixFileSystem files{{.share_root = dir.path() + "/share"}};
  Journal journal;
  FakeClipboard clipboard;
  FakeSystem system{clipboard, journal};
  FakeShell shell{journal};
  FakeHotkey hotkey{journal};
  FakeTray tray{journal};
  FastClock clock;
  MemoryPage page = test_page();
  std::unique_ptr<TaskPool> tasks = std::make_unique<TaskPool>(3);
  App app{{.shell = shell,
           .hotkey = hotkey,
           .tray = tray,
           .clipboard = clipboard,
           .runner = system,
           .files = files,
           .environment = env,
           .tasks = *tasks,
           .clock = clock,
           .embedded = page}};
};

}  // namespace tovik::testing
