// A fixture that builds an App over the fakes, with its settings file in memory.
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

#include "core/app/operations.h"
#include "core/app/startup.h"
#include "fakes.h"
#include "log_capture.h"

namespace tovik::testing {

using namespace std::chrono_literals;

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

/// Where the App's background work runs: on a pool of real workers, or by hand on
/// the test's thread (`ManualTasksTest`).
enum class Tasks { Pool, Manual };

/// An App over the fakes, with its settings in a configuration folder in memory.
class AppTest : public ::testing::Test {
 public:
  AppTest() : AppTest(Tasks::Pool) {}
  explicit AppTest(Tasks mode) : pooled(mode == Tasks::Pool) {
    env.config = kConfigDir;
    env.vars["USERPROFILE"] = "C:\\Users\\alice";
    // A capture waits for a held overlay however long the test takes.
    clock.hold_while = [this] { return system.overlay_held(); };
  }
  ~AppTest() override {
    // Captures still running use the fakes, and so does file work given up on: they
    // end first.
    background.reset();
  }

  static constexpr char kConfigDir[] = "/home/alice/.config/com.orvanstead.tovik";
  std::string settings_path() const { return std::string(kConfigDir) + "/settings.json"; }
  void write_settings(const std::string& text) {
    ASSERT_TRUE(files.create_directories(kConfigDir));
    files.put_file(settings_path(), text);
  }
  std::string settings_text() const { return files.contents(settings_path()).value_or(""); }

  /// Runs the setup hook as the event loop would, then the work it posted and the
  /// start-up steps it handed to a worker; its error is the start-up's.
  std::expected<void, std::string> setup() {
    auto done = setup_application(app);
    settle();
    if (!done) return done;
    if (app.start_error()) return std::unexpected(*app.start_error());
    return {};
  }

  /// Plays the event loop until no handed-off step is away and no handler waits (or
  /// the start-up has failed, after which the lane stays held).
  void settle() {
    EXPECT_TRUE(shell.pump_until([this] {
      if (!pooled) manual_tasks.run_all();
      return !app.handlers_held() || app.start_error();
    })) << "a step handed to a worker never came back";
    shell.drain();
  }

  /// Sends a page command on the event-loop thread and waits for its answer.
  std::expected<std::string, std::string> command(const std::string& name) {
    ReplyBox box;
    EXPECT_TRUE(dispatch_command(app, name, box.reply())) << name;
    settle();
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

  FakeEnvironment env;
  MemoryFileSystem files;
  Journal journal;
  FakeClipboard clipboard;
  FakeSystem system{clipboard, &journal};
  FakeShell shell{journal};
  FakeHotkey hotkey{journal};
  FakeTray tray{journal};
  VirtualClock clock;
  MemoryPage page = test_page();
  ManualExecutor manual_tasks;
  const bool pooled;  // false: the work waits in manual_tasks
  // The file work's owner, and the pool's when `pooled`.
  std::unique_ptr<BackgroundWork> background = std::make_unique<BackgroundWork>(files);
  App app{{.shell = shell,
           .hotkey = hotkey,
           .tray = tray,
           .clipboard = clipboard,
           .runner = system,
           .files = files,
           .environment = env,
           .tasks = pooled ? background->tasks() : manual_tasks,
           .background = *background,
           .clock = clock,
           .embedded = page}};
};

/// An App whose background work (captures, hand-offs, sweeps) waits until the test
/// runs it with `manual_tasks`.
class ManualTasksTest : public AppTest {
 public:
  ManualTasksTest() : AppTest(Tasks::Manual) {}
};

}  // namespace tovik::testing
