// The event loop, the HUD window and its requests.
#include "shell_fixture.h"

namespace tovik::testing {
namespace {

// The error that setup returns must come out of run() unchanged.
TEST_F(ShellTest, SetupFailureEndsTheLoopWithItsText) {
  auto ran = shell_->run([]() -> std::expected<void, std::string> {
    return std::unexpected("failed to read settings file /x/settings.json: broken");
  });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "failed to read settings file /x/settings.json: broken");
}

TEST_F(ShellTest, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
  auto ran = shell_->run([&]() -> std::expected<void, std::string> {
    // The worker may call quit before or after setup returns, so either order has to end the loop.
    // TearDown joins it.
    threads_.emplace_back([&] { shell_->quit(7); });
    return {};
  });
  // Comparing the expected itself with 7 also fails when run() returned an error.
  EXPECT_EQ(ran, 7);
}

TEST_F(ShellTest, CloseRequestsFollowTheHandler) {
  // The handler reads this variable on each request, so one handler can refuse the first close and
  // allow the second.
  CloseAction action = CloseAction::KeepOpen;
  int requests = 0;
  shell_->set_close_handler([&] {
    ++requests;
    return action;
  });
  auto ran = shell_->run([&]() -> std::expected<void, std::string> {
    shell_->post([&] {
      gtk_window_close(shell_->window());
      pump_until([&] { return requests == 1; });
      // Gives a wrongly accepted close time to destroy the window before the pointer is checked.
      pump_for(100ms);
      EXPECT_NE(shell_->window(), nullptr) << "a kept window must survive the request";
      action = CloseAction::Close;
      gtk_window_close(shell_->window());
    });
    return {};
  });
  EXPECT_EQ(ran, 0) << "closing the only window ends the loop with 0";
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(shell_->window(), nullptr);
  // The shell outlives its window: later requests have to report an error rather than use the
  // destroyed widget.
  auto shown = shell_->show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "the main window no longer exists");
  EXPECT_FALSE(shell_->publish("state_emit", "{}").has_value());
}

TEST_F(ShellTest, WindowFollowsItsDescription) {
  run_with([&] {
    GtkWindow* window = shell_->window();
    const unsigned long xid = xid_of(window);
    EXPECT_TRUE(pump_until([&] {
      // xdotool prints the id in decimal with a newline, hence the added "\n". The check is polled
      // because the window manager gives focus in its own time.
      return run_command("xdotool getactivewindow") == std::to_string(xid) + "\n";
    })) << "the window is focused at creation";
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 156);
    EXPECT_STREQ(gtk_window_get_title(window), "tovik");
    EXPECT_FALSE(gtk_window_get_decorated(window));
    const std::string hints = run_command("xprop -id " + std::to_string(xid) + " WM_NORMAL_HINTS");
    // Equal minimum and maximum sizes are how a client tells the window manager that its size is
    // fixed.
    EXPECT_NE(hints.find("minimum size: 320 by 156"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 320 by 156"), std::string::npos) << hints;
    const std::string state = xprop_state(xid);
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;

    // The window manager must not let anyone resize it.
    run_command("xdotool windowsize " + std::to_string(xid) + " 600 400");
    pump_for(300ms);
    // xwininfo asks the X server, so this is the real size after the 600 by 400 request and not a
    // value remembered by GTK.
    const std::string geometry = run_command("xwininfo -id " + std::to_string(xid));
    EXPECT_NE(geometry.find("Width: 320"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Height: 156"), std::string::npos) << geometry;
  });
}

TEST_F(ShellTest, WindowRequestsWorkFromAnyThread) {
  run_with([&] {
    GtkWidget* window = GTK_WIDGET(shell_->window());
    const unsigned long xid = xid_of(shell_->window());
    // get() blocks the loop thread, so a request must return without waiting for the loop to turn.
    // That is why the effects are polled for afterwards.
    auto from_worker = [&](std::function<std::expected<void, std::string>()> request) {
      auto result = std::async(std::launch::async, request).get();
      EXPECT_TRUE(result.has_value());
    };

    ASSERT_TRUE(shell_->hide().has_value());
    // hide() is called on the loop thread and must take effect at once, while show() from a worker
    // needs the loop to turn first.
    EXPECT_FALSE(gtk_widget_get_visible(window));
    from_worker([&] { return shell_->show(); });
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));

    from_worker([&] { return shell_->set_always_on_top(true); });
    // Read back through xprop, since the state on the X window shows what the window manager has
    // applied.
    EXPECT_TRUE(pump_until(
        [&] { return xprop_state(xid).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
    ASSERT_TRUE(shell_->set_always_on_top(false).has_value());
    EXPECT_TRUE(pump_until(
        [&] { return xprop_state(xid).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));

    // The window starts with this state set, so passing false has to remove it.
    from_worker([&] { return shell_->set_skip_taskbar(false); });
    EXPECT_TRUE(pump_until(
        [&] { return xprop_state(xid).find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos; }));

    gtk_window_iconify(shell_->window());
    // Lets the window manager finish minimizing, or unminimize() might find nothing to undo.
    pump_for(200ms);
    from_worker([&] { return shell_->unminimize(); });
    from_worker([&] { return shell_->set_focus(); });
    EXPECT_TRUE(pump_until(
        [&] { return run_command("xdotool getactivewindow") == std::to_string(xid) + "\n"; }));
  });
}

TEST_F(ShellTest, StartDragMovesTheWindowWithThePointer) {
  run_with([&] {
    GtkWindow* window = shell_->window();
    int x0 = 0, y0 = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x0, &y0);
    // The button goes down inside the window and stays down, because a window manager move follows
    // a held button. The pumping after it lets GTK see the press before start_drag().
    run_command("xdotool mousemove " + std::to_string(x0 + 100) + " " + std::to_string(y0 + 60) +
                " mousedown 1");
    pump_for(100ms);
    ASSERT_TRUE(shell_->start_drag().has_value());
    pump_for(100ms);
    // Two steps give the window manager motion to follow. With the origin at (480,300), the press
    // is at (580,360) and the release at (640,400), so the window must end at (540,340), which is
    // 60 right and 40 down.
    run_command("xdotool mousemove " + std::to_string(x0 + 130) + " " + std::to_string(y0 + 80) +
                " sleep 0.1 mousemove " + std::to_string(x0 + 160) + " " +
                std::to_string(y0 + 100) + " sleep 0.1 mouseup 1");
    int x1 = 0, y1 = 0;
    EXPECT_TRUE(pump_until([&] {
      gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x1, &y1);
      return x1 == x0 + 60 && y1 == y0 + 40;
    })) << "moved from "
        << x0 << "," << y0 << " to " << x1 << "," << y1;
  });
}

TEST_F(ShellTest, ZoomStaysAtOne) {
  run_with([&] {
    webkit_web_view_set_zoom_level(shell_->web_view(), 2.0);
    // Read back without pumping, so the level must be put back before the setter returns.
    EXPECT_EQ(webkit_web_view_get_zoom_level(shell_->web_view()), 1.0);
  });
}

TEST_F(ShellTest, OpenPathStartsXdgOpenWithAnAbsolutePath) {
  const auto cwd = std::filesystem::current_path();
  // The leading dash would look like an option to xdg-open; joined to the current directory the
  // path starts with "/". It stays one argument despite the space. No loop is needed, as the
  // runner is called directly.
  ASSERT_TRUE(shell_->open_path("-rf settings.json").has_value());
  ASSERT_TRUE(shell_->open_path("/home/dev/.config/com.orvanstead.tovik/settings.json"));
  ASSERT_EQ(runner_.started.size(), 2u);
  EXPECT_EQ(runner_.started[0].program, "xdg-open");
  EXPECT_EQ(runner_.started[0].args,
            std::vector<std::string>{(cwd / "-rf settings.json").string()});
  EXPECT_EQ(runner_.started[1].args,
            std::vector<std::string>{"/home/dev/.config/com.orvanstead.tovik/settings.json"});

  runner_.fail = true;
  // The runner's own error text must reach the caller unchanged.
  auto failed = shell_->open_path("/tmp/x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory");
  EXPECT_FALSE(shell_->open_path("").has_value());
}

}  // namespace
}  // namespace tovik::testing
