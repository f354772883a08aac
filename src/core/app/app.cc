#include "app/app.h"

namespace tovik {

App::App(AppServices services)
    : services_(services),
      lane_([&shell = services.shell](OrderedLane::Work work) { shell.post(std::move(work)); },
            [&tasks = services.tasks](OrderedLane::Work work) { tasks.submit(std::move(work)); }) {
  lane_.hold();
}

void App::fail_start(std::string error) {
  start_error_ = std::move(error);
  services_.shell.quit(kExitStartFailed);
}

CaptureContext App::capture_context() {
  return {.state = *state_,
          .settings = *settings_,
          .clipboard = services_.clipboard,
          .runner = services_.runner,
          .files = services_.files,
          .background = services_.background,
          .tasks = services_.tasks,
          .environment = services_.environment,
          .window = window_,
          .clock = services_.clock};
}

void App::start_capture(std::function<void(const CaptureOutcome&)> done) {
  services_.tasks.submit([this, done = std::move(done)] {
    const CaptureOutcome outcome = run_capture(capture_context());
    if (done) done(outcome);
    if (outcome.stored_file) {
      services_.tasks.submit([this, file = *outcome.stored_file] { sweeper_.after_capture(file); });
    }
    // Only now: the answer, the status and the HUD never wait for the guard.
    (void)guard_capture_path(capture_context(), outcome);
  });
}

void App::Window::raise() { raise_main_window(app_); }
void App::Window::hide() { hide_main_window(app_); }
void App::Window::release_on_top() { release_main_window_on_top(app_); }
void App::Window::show() { show_main_window(app_); }

// Each request's result is dropped: one that cannot be delivered is skipped and the
// next is still made. From a worker the shell takes each request to the loop itself,
// in order, without waiting. The flag is set by the caller, not when the loop gets
// to it.
void show_main_window(App& app) {
  if (!app.window_exists()) return;
  Shell& shell = app.services().shell;
  (void)shell.show();
  (void)shell.unminimize();
  (void)shell.set_focus();
  app.window_visible.store(true, std::memory_order_relaxed);
}

void hide_main_window(App& app) {
  if (!app.window_exists()) return;
  (void)app.services().shell.hide();
  app.window_visible.store(false, std::memory_order_relaxed);
}

void raise_main_window(App& app) {
  if (!app.window_exists()) return;
  Shell& shell = app.services().shell;
  (void)shell.set_always_on_top(true);
  (void)shell.show();
  (void)shell.unminimize();
  app.window_visible.store(true, std::memory_order_relaxed);
}

void release_main_window_on_top(App& app) {
  if (!app.window_exists()) return;
  (void)app.services().shell.set_always_on_top(false);
}

void toggle_main_window(App& app) {
  if (app.window_visible.load(std::memory_order_relaxed)) {
    hide_main_window(app);
  } else {
    show_main_window(app);
  }
}

}  // namespace tovik
