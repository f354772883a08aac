#include "platform/win32/global_hotkey.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "loop_fixture.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;

class HotkeyTest : public testing::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check a
    // null loop_ would be dereferenced.
    if (HasFatalFailure()) return;
    hotkey_ = std::make_unique<Win32Hotkey>(*loop_);
  }
  void TearDown() override {
    // The hotkey was built on *loop_, so it is released before the loop.
    focus_.reset();
    hotkey_.reset();
    loop_.reset();
  }
  std::function<void(KeyState)> count_presses() {
    // The handler captures this, so it must not run after the fixture is gone. presses_ can be a
    // plain int because the handler is expected on the loop's own thread.
    return [this](KeyState state) {
      EXPECT_EQ(::GetCurrentThreadId(), loop_thread_);
      if (state == KeyState::Pressed) ++presses_;
    };
  }
  // Alt+S typed on the X display Wine runs on, as a user would. Wine has no global
  // grab of the keys: it sees them only while one of its windows has the X keyboard
  // focus (Windows sees them wherever the focus is), so a window of this program takes
  // the focus first.
  bool press_alt_s() {
    focus_.reset(::CreateWindowExW(0, L"STATIC", L"hotkey test", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                   100, nullptr, nullptr, nullptr, nullptr));
    ::ShowWindow(focus_.get(), SW_SHOW);
    ::SetForegroundWindow(focus_.get());
    // SetForegroundWindow can be refused, so the keys are typed only once this window is seen in
    // front.
    if (!testing::wait_until([&] { return ::GetForegroundWindow() == focus_.get(); }, 5s)) {
      return false;
    }
    return testing::run_linux("xdotool key alt+s").has_value();
  }

  std::unique_ptr<Win32Hotkey> hotkey_;
  UniqueWindow focus_;
  DWORD loop_thread_ = ::GetCurrentThreadId();
  int presses_ = 0;
};

TEST_F(HotkeyTest, APressOfAltSOnTheDisplayIsDelivered) {
  ASSERT_TRUE(hotkey_->register_alt_s(count_presses()));
  ASSERT_TRUE(press_alt_s());
  EXPECT_TRUE(testing::wait_until([&] { return presses_ == 1; }, 5s));
  ::Sleep(300);
  // The condition never holds, so the wait lasts its full time and a repeat could still show in
  // presses_.
  testing::wait_until([] { return false; }, 200ms);
  EXPECT_EQ(presses_, 1) << "one press, no repeats";
}

TEST_F(HotkeyTest, NothingIsDeliveredOnceUnregistered) {
  ASSERT_TRUE(hotkey_->register_alt_s(count_presses()));
  ASSERT_TRUE(hotkey_->unregister_all());
  ASSERT_TRUE(press_alt_s());
  testing::wait_until([] { return false; }, 1s);
  EXPECT_EQ(presses_, 0);
  EXPECT_TRUE(hotkey_->unregister_all()) << "nothing registered is fine too";
}

TEST_F(HotkeyTest, RegisteringTwiceReplacesTheFirst) {
  ASSERT_TRUE(hotkey_->register_alt_s([](KeyState) { ADD_FAILURE() << "the old handler ran"; }));
  ASSERT_TRUE(hotkey_->register_alt_s(count_presses()));
  ::SendMessageW(loop_->window(), WM_HOTKEY, 0x5301, MAKELPARAM(MOD_ALT, 'S'));
  // SendMessageW to a window of the calling thread runs its window procedure before returning, so
  // the count can be checked without waiting.
  EXPECT_EQ(presses_, 1);
}

TEST_F(HotkeyTest, AltSHeldByAnotherProgramIsRefusedWithTheSystemsText) {
  const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, L"tovik-test-alt-s-held");
  std::wstring line = L"\"" + testing::beside_tests(L"probe_child.exe") +
                      L"\" hold-alt-s tovik-test-alt-s-held 3000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder{};
  // A start of the holder has failed under Wine on a busy machine, once, for a reason it
  // did not give; the holder is only the stage for what is tested here, so a failed start
  // is tried again and its error said.
  bool started = false;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &holder) != 0;
    if (!started) {
      start_error = ::GetLastError();
      ::Sleep(200);
    }
  }
  ASSERT_TRUE(started) << "probe_child.exe did not start: error " << start_error;
  ASSERT_EQ(::WaitForSingleObject(held, 10000), WAIT_OBJECT_0);

  auto refused = hotkey_->register_alt_s(count_presses());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());

  // Once the other program has let it go, registering again succeeds.
  ASSERT_EQ(::WaitForSingleObject(holder.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(hotkey_->register_alt_s(count_presses()));
  ::CloseHandle(holder.hThread);
  ::CloseHandle(holder.hProcess);
  ::CloseHandle(held);
}

TEST_F(HotkeyTest, ASecondRegistrationInThisProgramIsRefused) {
  Win32Hotkey other(*loop_);
  ASSERT_TRUE(hotkey_->register_alt_s(count_presses()));
  // A second object is refused, whereas registering again on the same object replaces the handler.
  EXPECT_FALSE(other.register_alt_s(count_presses()));
}

TEST_F(HotkeyTest, RegistersFromAnotherThreadThroughTheLoop) {
  // Starts as an error, so a call that never ran cannot pass for a success.
  std::expected<void, std::string> registered = std::unexpected(std::string("not run"));
  std::atomic<bool> done{false};
  std::thread caller([&] {
    registered = hotkey_->register_alt_s(count_presses());
    done = true;
  });
  // This thread has to keep pumping while the caller registers through the loop; joining first
  // could block both threads.
  EXPECT_TRUE(loop_->pump_until([&] { return done.load(); }, 10s));
  caller.join();
  ASSERT_TRUE(registered) << registered.error();
  ::SendMessageW(loop_->window(), WM_HOTKEY, 0x5301, 0);
  EXPECT_EQ(presses_, 1);
}

}  // namespace
}  // namespace tovik::win32
