/*
 * Drives a Win32Tray against the running shell and reads the outcome back from outside: by asking
 * the shell about the icon, by counting docked X windows, and from the ids and clicks its
 * callbacks append to the fixture's vectors. Shell events are imitated by sending the tray window
 * its callback message. The last test needs no tray and compares an icon's pixels with the picture
 * it was made from.
 */
#include "platform/win32/tray.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include "fixtures.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;

const std::vector<TrayMenuItem> kItems = {
    {"trigger_capture", "Trigger Capture"},        {"toggle_window", "Show/Hide Window"},
    {"toggle_storage_mode", "Toggle WSL/Windows"}, {"open_config", "Open Config"},
    {"reload_settings", "Reload Settings"},        {"quit", "Quit"}};

// Whether the shell still knows the icon: changing it succeeds only then.
bool shell_has_icon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = Win32Tray::kIconId;
  // Window and uID together identify the icon. The zeroed tip goes with the request, so a
  // successful check also blanks the tooltip.
  data.uFlags = NIF_TIP;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The number of icons docked in the X notification area (trayer) of the test display.
std::optional<int> docked_icons() {
  // With no match grep -c prints 0 but exits with 1; "|| true" makes the command still end with
  // status 0.
  auto out =
      testing::run_linux("xwininfo -root -tree | grep -c -i 'wine system tray\\|systray' || true");
  if (!out) return std::nullopt;
  return std::atoi(out->c_str());
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    loop_ = std::move(*loop);
    tray_ = std::make_unique<Win32Tray>(*loop_);
  }
  // Kept out of SetUp so that a test can look at the display before the icon exists.
  std::expected<void, std::string> create() {
    return tray_->create(
        "tovik-tray", kItems, fixtures::pattern(32, 32), "tovik",
        [this](const std::string& id) { menu_ids_.push_back(id); },
        [this](TrayClick click) { clicks_.push_back(click); });
  }
  // Packed as for NOTIFYICON_VERSION_4: the event in the low word of lParam, the icon id in the
  // high word, and the screen position in wParam. SendMessageW returns only once the window has
  // handled it, so callers can check the vectors at once.
  void shell_reports(UINT event) {
    ::SendMessageW(tray_->window(), Win32Tray::kCallbackMessage, MAKEWPARAM(100, 100),
                   MAKELPARAM(event, Win32Tray::kIconId));
  }

  // Declared before tray_, so it is destroyed after the tray that was built on it.
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<Win32Tray> tray_;
  std::vector<std::string> menu_ids_;
  std::vector<TrayClick> clicks_;
};

TEST_F(TrayTest, TheIconIsAddedAndDeletedWithTheService) {
  ASSERT_TRUE(create());
  // Saved now because the tray is gone by the time of the second check.
  const HWND window = tray_->window();
  EXPECT_TRUE(shell_has_icon(window));
  tray_.reset();
  EXPECT_FALSE(shell_has_icon(window)) << "a ghost icon stayed";
}

TEST_F(TrayTest, TheIconDocksInTheXNotificationArea) {
  const auto before = docked_icons();
  if (!before) GTEST_SKIP() << "xwininfo is not reachable";
  ASSERT_TRUE(create());
  // An empty optional compares less than a count, so a failed reading here just means another try.
  EXPECT_TRUE(testing::wait_until([&] { return docked_icons() > before; }, 10s));
  tray_.reset();
  EXPECT_TRUE(testing::wait_until([&] { return docked_icons() == before; }, 10s));
}

TEST_F(TrayTest, ClicksAreDeliveredByButtonAndDirection) {
  ASSERT_TRUE(create());
  shell_reports(WM_LBUTTONDOWN);
  shell_reports(WM_LBUTTONUP);
  shell_reports(WM_MOUSEMOVE);
  EXPECT_EQ(clicks_, (std::vector<TrayClick>{TrayClick::LeftDown, TrayClick::LeftUp}));
}

TEST_F(TrayTest, ARightClickOpensTheMenuAndAChosenItemIsDelivered) {
  ASSERT_TRUE(create());
  // While the menu runs its own loop, a timer picks the fourth item with the keyboard.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
    // #32768 is the window class of menus. Until one exists the timer keeps firing every 300 ms;
    // then it is killed before the keys go out, so they are sent once.
    if (!::FindWindowW(L"#32768", nullptr)) return;
    ::KillTimer(nullptr, id);
    // Each key takes two slots, press then release: VK_RETURN, at i = 4, fills keys[8] and
    // keys[9].
    INPUT keys[10] = {};
    // The first Down selects the first item, so four of them reach "open_config".
    const WORD sequence[] = {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN};
    for (int i = 0; i < 5; ++i) {
      keys[2 * i].type = keys[2 * i + 1].type = INPUT_KEYBOARD;
      keys[2 * i].ki.wVk = keys[2 * i + 1].ki.wVk = sequence[i];
      keys[2 * i + 1].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    ::SendInput(10, keys, sizeof(INPUT));
  });
  // The timer must already be set, as this call does not return while the menu is open.
  shell_reports(WM_CONTEXTMENU);
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(clicks_, std::vector<TrayClick>{TrayClick::Right});
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"open_config"});
}

TEST_F(TrayTest, AddedAgainWhenTheTaskbarIsRecreated) {
  ASSERT_TRUE(create());
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_->window();
  data.uID = Win32Tray::kIconId;
  // Deleted behind the tray's back, so only its answer to the broadcast can bring the icon back.
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));  // what a crashed Explorer leaves
  ASSERT_FALSE(shell_has_icon(tray_->window()));
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                        SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_TRUE(shell_has_icon(tray_->window()));
}

TEST(TrayIcon, MadeFromRgbaWithItsAlpha) {
  const RgbaImage picture = fixtures::pattern(32, 32);
  auto icon = icon_from_rgba(picture);
  ASSERT_TRUE(icon) << icon.error();
  ICONINFO info{};
  // GetIconInfo hands out copies of both bitmaps, which the caller must delete.
  ASSERT_TRUE(::GetIconInfo(icon->get(), &info));
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 32;
  // A negative height asks for rows from the top down, the order in which the loop below walks
  // picture.pixels.
  header.biHeight = -32;
  header.biPlanes = 1;
  header.biBitCount = 32;
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  const HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  ASSERT_EQ(rows, 32);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    // GetDIBits gives blue first, the picture red first, so bytes 0 and 2 trade places: for the
    // second pixel, bgra[4] is checked against pixels[6].
    ASSERT_EQ(bgra[i], picture.pixels[i + 2]) << i;
    ASSERT_EQ(bgra[i + 1], picture.pixels[i + 1]) << i;
    ASSERT_EQ(bgra[i + 2], picture.pixels[i]) << i;
    ASSERT_EQ(bgra[i + 3], picture.pixels[i + 3]) << i;
  }
  EXPECT_FALSE(icon_from_rgba(RgbaImage{}));
}

}  // namespace
}  // namespace tovik::win32
