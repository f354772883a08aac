// The Windows shell under Wine: the HUD window, the native status card (the HUD here,
// as Wine has no WebView2 Runtime), the event loop and the close request.
#include "platform/win32/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/capture/status.h"
#include "core/page/page_files.h"
#include "core/page/page_grant.h"
#include "core/page/shell_description.h"
#include "core/page/status_card_text.h"
#include "loop_fixture.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/status_card.h"
#include "platform/win32/webview_page.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;

// Every test reaches this through make(). The page half is a fixed stub: serve answers any path
// with the same tiny document and policy returns one constant, so no test depends on real page
// files.
ShellDescription test_description() {
  ShellDescription d;
  d.window = main_window_description();
  d.product_name = "tovik";
  d.version = "9.8.7";  // not the program's: the card shows the description's
  // Four bytes per pixel: 32 × 32 × 4 = 4096 bytes, in step with the width and height given before
  // it. Change one and the buffer size has to follow.
  d.icon = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
  d.page.serve = [](std::string_view) { return WebAsset{"/index.html", "text/html", "<p>", {}}; };
  d.page.policy = [](const WebAsset&, std::string_view) {
    return std::string("default-src 'self'");
  };
  d.page.may_call = page_may_call_shell_operation;
  d.origins = webview_origins();
  return d;
}

// Goes through StatusSnapshot::to_json instead of a hand-written string, so the payloads follow
// the serializer when its fields change. A path or error that is left out stays an empty optional.
std::string snapshot_json(Phase phase, std::string message, std::optional<std::string> path = {},
                          std::optional<std::string> error = {}) {
  StatusSnapshot s;
  s.phase = phase;
  s.message = std::move(message);
  s.last_saved_path = std::move(path);
  s.last_error = std::move(error);
  return s.to_json();
}

class ShellTest : public testing::LoopTest {
 protected:
  // A gtest ASSERT cannot be used in a function that returns a value, so a failed create is
  // recorded with ADD_FAILURE and comes back as nullptr. That is why each test starts with
  // ASSERT_TRUE(shell). The default host leaves WebView2 out; only the last test asks for it.
  std::unique_ptr<Win32Shell> make(PageHost host = PageHost::NativeCardOnly) {
    auto shell = Win32Shell::create(test_description(), *loop_, runner_, host);
    if (!shell) ADD_FAILURE() << shell.error();
    return shell ? std::move(*shell) : nullptr;
  }

  // Reads a control of the card by its id. The buffer starts zeroed and holds 511 characters and
  // the terminator, so longer text is cut and a control that cannot be read gives an empty string.
  static std::string text(HWND hud, CardControl id) {
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(hud, static_cast<int>(id), buffer, 512);
    return narrow_lossy(buffer);
  }
  // IsWindowVisible also looks at the parents, so this is false for each control while the HUD
  // itself is hidden. A check for a hidden control means something only while the HUD is shown.
  static bool shown(HWND hud, CardControl id) {
    return ::IsWindowVisible(::GetDlgItem(hud, static_cast<int>(id))) != FALSE;
  }

  // A fixture member, so it outlives the shell, which is a local variable of the test body.
  Win32ProcessRunner runner_;
};

TEST_F(ShellTest, TheWindowIsAFramelessCardOfItsLogicalSizeShownAndOutOfTheTaskbar) {
  auto shell = make();
  ASSERT_TRUE(shell);
  const HWND hud = shell->window();
  ASSERT_TRUE(hud);
  const UINT dpi = ::GetDpiForWindow(hud);
  RECT window{}, client{};
  ::GetWindowRect(hud, &window);
  ::GetClientRect(hud, &client);
  // The logical size is 320 × 156 at 96 dpi and grows with the window's dpi: at 144 dpi the window
  // must be 480 × 234 pixels.
  EXPECT_EQ(window.right - window.left, MulDiv(320, dpi, 96));
  EXPECT_EQ(window.bottom - window.top, MulDiv(156, dpi, 96));
  // No frame or title bar: the client area is the whole window.
  EXPECT_EQ(client.right, window.right - window.left);
  // A client rectangle starts at 0,0, so its right and bottom are already its width and height.
  EXPECT_EQ(client.bottom, window.bottom - window.top);
  // Nothing has called show() yet: create() alone must leave the window visible.
  EXPECT_TRUE(::IsWindowVisible(hud));
  wchar_t title[32] = {};
  ::GetWindowTextW(hud, title, 32);
  EXPECT_STREQ(title, L"tovik");
  EXPECT_TRUE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(::SendMessageW(hud, WM_GETICON, ICON_SMALL, 0));
  // The user cannot make it larger or smaller.
  MINMAXINFO limits{};
  ::SendMessageW(hud, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // Equal minimum and maximum track sizes leave a resize no room on either axis.
  EXPECT_EQ(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
  EXPECT_EQ(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y);
  // The point is one pixel inside the top left corner, where a sizing frame would answer
  // HTTOPLEFT. WM_NCHITTEST takes screen coordinates, hence the window's own left and top.
  EXPECT_EQ(::SendMessageW(hud, WM_NCHITTEST, 0, MAKELPARAM(window.left + 1, window.top + 1)),
            HTCLIENT);

  // The two extended styles have to change places: WS_EX_APPWINDOW puts a window on the taskbar
  // and WS_EX_TOOLWINDOW keeps it off.
  ASSERT_TRUE(shell->set_skip_taskbar(false));
  EXPECT_TRUE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_FALSE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  ASSERT_TRUE(shell->set_skip_taskbar(true));
  EXPECT_TRUE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  // The test body runs on the thread that created the window, so the effect of each request is
  // read straight after the call, with no pumping of the loop in between.
  ASSERT_TRUE(shell->set_always_on_top(true));
  EXPECT_TRUE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(shell->set_always_on_top(false));
  EXPECT_FALSE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(shell->hide());
  EXPECT_FALSE(::IsWindowVisible(hud));
  ASSERT_TRUE(shell->show());
  EXPECT_TRUE(::IsWindowVisible(hud));
}

// All checks on live events run inside run(), from work posted by the setup, because run() does
// not return before quit().
TEST_F(ShellTest, TheCardShowsEveryStatusEvent) {
  auto shell = make();
  ASSERT_TRUE(shell);
  const HWND hud = shell->window();
  EXPECT_EQ(text(hud, CardControl::Message), "Ready");
  EXPECT_EQ(text(hud, CardControl::Version), "v9.8.7");
  // Refuses every command, so whatever the card shows below comes from published events and not
  // from a command's answer.
  shell->set_command_handler([&](const std::string&, const std::string&, CommandReply reply) {
    reply(std::unexpected("unknown"));
  });
  // Pumps the loop while it waits, since an update handed over from another thread needs that loop
  // to be applied. After 5 seconds it returns false, which turns a lost update into a failed check
  // instead of a hang.
  const auto wait_for = [&](CardControl id, const std::string& expected) {
    return loop_->pump_until([&] { return text(hud, id) == expected; }, 5s);
  };
  auto ran = shell->run([&]() -> std::expected<void, std::string> {
    // As the program's setup does when it registers the hotkey.
    EXPECT_TRUE(shell->publish("state_emit", snapshot_json(Phase::Idle, "Ready (hotkey: ALT+S)")));
    shell->post([&] {
      shell->post([&] {
        EXPECT_TRUE(wait_for(CardControl::Message, "Ready (hotkey: ALT+S)"));
        EXPECT_EQ(text(hud, CardControl::Phase), "Idle");
        EXPECT_EQ(text(hud, CardControl::Path), "-");
        EXPECT_FALSE(shown(hud, CardControl::Error));

        // From a worker, as captures publish.
        std::thread([&] {
          // The loop's own thread is blocked in join() during this call, so publish must queue the
          // update and return. If it waited for the loop, both threads would stand still. The wait
          // after the join is what lets the queued update through.
          EXPECT_TRUE(shell->publish("state_emit", snapshot_json(Phase::Error, "no picture", {},
                                                                 std::string("no picture"))));
        }).join();
        EXPECT_TRUE(wait_for(CardControl::Phase, "Error"));
        EXPECT_EQ(text(hud, CardControl::Message), "no picture");
        EXPECT_EQ(text(hud, CardControl::Error), "no picture");
        EXPECT_TRUE(shown(hud, CardControl::Error));

        // Published on the loop's thread this time, and the next lines read the card without
        // waiting, so the update has to be finished when publish returns.
        ASSERT_TRUE(shell->publish("state_emit", snapshot_json(Phase::Idle, "Capture complete.",
                                                               std::string("/home/a/x.png"))));
        EXPECT_EQ(text(hud, CardControl::Path), "/home/a/x.png");
        // This snapshot carries no error, so the line shown for the one before must disappear
        // again.
        EXPECT_FALSE(shown(hud, CardControl::Error));
        // Other events are not the card's; a payload that is not JSON is refused.
        EXPECT_TRUE(shell->publish("other", "{\"phase\":\"saving\",\"message\":\"x\"}"));
        // The ignored payload named the phase saving, so an unchanged Idle proves that the card
        // did not take it, even though publish reported success.
        EXPECT_EQ(text(hud, CardControl::Phase), "Idle");
        EXPECT_FALSE(shell->publish("state_emit", "{broken"));
        // The argument becomes the result of run(). Seven tells this end apart from the 0 that a
        // closed window gives.
        shell->quit(7);
      });
    });
    return {};
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 7);
}

// One handler is asked twice and its answer is switched in between: first it keeps the window,
// then it lets it go.
TEST_F(ShellTest, ACloseRequestGoesToTheHandlerAndClosesOnlyWhenItSaysSo) {
  auto shell = make();
  ASSERT_TRUE(shell);
  const HWND hud = shell->window();
  int asked = 0;
  CloseAction answer = CloseAction::KeepOpen;
  shell->set_close_handler([&] {
    ++asked;
    // Hiding is done by the handler, so KeepOpen by itself is not what makes the window invisible
    // below.
    if (answer == CloseAction::KeepOpen) (void)shell->hide();
    return answer;
  });
  auto ran = shell->run([&]() -> std::expected<void, std::string> {
    shell->post([&] {
      ::SendMessageW(hud, WM_CLOSE, 0, 0);
      // SendMessageW returns only after the window has dealt with WM_CLOSE, so the handler's count
      // can be checked at once.
      EXPECT_EQ(asked, 1);
      EXPECT_TRUE(::IsWindow(hud));
      EXPECT_FALSE(::IsWindowVisible(hud));
      // Changed before the second request is posted. Posting, unlike sending, lets this piece of
      // work return before the window is destroyed.
      answer = CloseAction::Close;
      ::PostMessageW(hud, WM_CLOSE, 0, 0);  // the loop then ends with 0
    });
    return {};
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(::IsWindow(hud));
  // Once closed, the shell gives up its handle and answers later calls with an error instead of
  // using a window that is gone.
  EXPECT_EQ(shell->window(), nullptr);
  EXPECT_EQ(shell->show().error(), "the main window no longer exists");
  EXPECT_EQ(shell->publish("state_emit", snapshot_json(Phase::Idle, "x")).error(),
            "the main window no longer exists");
}

TEST_F(ShellTest, WindowRequestsFromAnotherThreadAreHandedToTheLoop) {
  auto shell = make();
  ASSERT_TRUE(shell);
  const HWND hud = shell->window();
  auto ran = shell->run([&]() -> std::expected<void, std::string> {
    // The join blocks the loop's thread, so hide() and set_always_on_top() must return without
    // waiting for that thread.
    std::thread([&] {
      EXPECT_TRUE(shell->hide());
      EXPECT_TRUE(shell->set_always_on_top(true));
      // Posted after the two requests and from the same thread. The checks rely on the loop
      // keeping that order, as nothing here waits for the requests to take effect.
      shell->post([&] {
        EXPECT_FALSE(::IsWindowVisible(hud));
        EXPECT_TRUE(::GetWindowLongPtrW(hud, GWL_EXSTYLE) & WS_EX_TOPMOST);
        shell->quit(3);
      });
    }).join();
    return {};
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 3);
}

// run() must hand back the setup's own error text unchanged and must not let a command through on
// the way.
TEST_F(ShellTest, ASetupErrorEndsTheLoopAndIsReturned) {
  auto shell = make();
  ASSERT_TRUE(shell);
  bool commanded = false;
  shell->set_command_handler([&](const std::string&, const std::string&, CommandReply reply) {
    commanded = true;
    reply(std::string("null"));
  });
  auto ran = shell->run([]() -> std::expected<void, std::string> {
    return std::unexpected("failed to read settings file C:\\x: denied");
  });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "failed to read settings file C:\\x: denied");
  EXPECT_FALSE(commanded) << "no command runs when the setup failed";
}

// WebView2Loader.dll sits beside this test program as beside tovik.exe; Wine has no
// WebView2 Runtime, so the card stays and says why, with the loader's own code.
TEST_F(ShellTest, WithoutAWebView2RuntimeTheCardStaysAndSaysWhy) {
  // Checked first because a loader that cannot be found would fail for another reason than the one
  // this test is about.
  ASSERT_NE(::GetFileAttributesW(testing::beside_tests(L"WebView2Loader.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);
  auto shell = make(PageHost::WebView2);
  ASSERT_TRUE(shell);
  const HWND hud = shell->window();
  // The loader's answer arrives through the loop, so the notice is still empty right after create.
  // The wait ends with the first text, and the exact wording is checked afterwards.
  EXPECT_TRUE(loop_->pump_until([&] { return !text(hud, CardControl::Notice).empty(); }, 20s));
  // 0x80070002 is the Win32 error 2, ERROR_FILE_NOT_FOUND, in HRESULT form.
  EXPECT_EQ(text(hud, CardControl::Notice),
            "HUD page unavailable: Microsoft Edge WebView2 Runtime not found (0x80070002)");
  EXPECT_TRUE(shown(hud, CardControl::Notice));
  // The notice comes in addition to the card's own message and does not replace it.
  EXPECT_TRUE(shown(hud, CardControl::Message));
}

}  // namespace
}  // namespace tovik::win32
