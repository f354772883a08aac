#include "platform/win32/tray_icon.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fixtures.h"
#include "loop_fixture.h"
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
  data.uFlags = NIF_TIP;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The width of the X notification area of the test display (trayer, which grows by
// one icon's width for each icon docked in it).
std::optional<int> tray_width() {
  auto out = testing::run_linux("xwininfo -name panel | awk '/Width:/ {print $2}'");
  if (!out || out->empty()) return std::nullopt;
  return std::atoi(out->c_str());
}

// While a menu runs its own loop, picks its item at `position` (1 for the first) with
// the keyboard, from another thread. The keys go to the menu window: keys typed on the
// X display would reach only the window with the X focus, which a menu of a hidden
// window does not take. Should they go astray, the menu is ended after a while, so the
// test fails instead of hanging.
class MenuPicker {
 public:
  MenuPicker(EventLoop& loop, int position)
      : chooser_([position] {
          HWND menu = nullptr;
          for (int i = 0; i < 1000 && !(menu = ::FindWindowW(L"#32768", nullptr)); ++i) ::Sleep(10);
          if (!menu) return;
          for (int i = 0; i < position; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
          ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        }),
        watchdog_([this, &loop] {
          for (int i = 0; i < 1500 && !done_; ++i) ::Sleep(10);
          if (!done_) loop.post([] { ::EndMenu(); });
        }) {}
  ~MenuPicker() {
    done_ = true;
    chooser_.join();
    watchdog_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread chooser_;
  std::thread watchdog_;
};

class TrayTest : public testing::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    if (HasFatalFailure()) return;
    tray_ = std::make_unique<Win32Tray>(*loop_);
  }
  std::expected<void, std::string> create() {
    return tray_->create(
        "tovik-tray", kItems, fixtures::pattern(32, 32), "tovik",
        [this](const std::string& id) { menu_ids_.push_back(id); },
        [this](TrayClick click) { clicks_.push_back(click); });
  }
  void shell_reports(UINT event) {
    ::SendMessageW(tray_->window(), Win32Tray::kCallbackMessage, MAKEWPARAM(100, 100),
                   MAKELPARAM(event, Win32Tray::kIconId));
  }

  std::unique_ptr<Win32Tray> tray_;
  std::vector<std::string> menu_ids_;
  std::vector<TrayClick> clicks_;
};

TEST_F(TrayTest, TheIconIsAddedAndDeletedWithTheService) {
  auto created = create();
  ASSERT_TRUE(created) << created.error();
  const HWND window = tray_->window();
  EXPECT_TRUE(shell_has_icon(window));
  tray_.reset();
  EXPECT_FALSE(shell_has_icon(window)) << "a ghost icon stayed";
}

TEST_F(TrayTest, TheIconDocksInTheXNotificationAreaAndLeavesIt) {
  const auto before = tray_width();
  if (!before) GTEST_SKIP() << "no notification area on the display (tests/wine/run --desktop)";
  auto created = create();
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(testing::wait_until([&] { return tray_width() > before; }, 10s));
  tray_.reset();
  EXPECT_TRUE(testing::wait_until([&] { return tray_width() == before; }, 10s));
}

// Clicks as the shell reports them with NOTIFYICON_VERSION_4. (Real clicks on the icon
// docked in the X notification area reach a Wine program in some sessions only, a
// plain Shell_NotifyIconW program included, so they are not what this test relies on.)
TEST_F(TrayTest, CallbacksMapToClicksAndARightClickOpensTheMenu) {
  auto created = create();
  ASSERT_TRUE(created) << created.error();
  shell_reports(WM_LBUTTONDOWN);
  shell_reports(WM_LBUTTONUP);
  shell_reports(WM_MOUSEMOVE);
  shell_reports(NIN_SELECT);
  EXPECT_EQ(clicks_, (std::vector<TrayClick>{TrayClick::LeftDown, TrayClick::LeftUp}));
  EXPECT_TRUE(menu_ids_.empty());
  {
    const MenuPicker picker(*loop_, 4);
    shell_reports(WM_CONTEXTMENU);
  }
  EXPECT_EQ(clicks_.back(), TrayClick::Right);
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"open_config"});
}

TEST_F(TrayTest, AddedAgainWhenTheTaskbarIsRecreated) {
  auto created = create();
  ASSERT_TRUE(created) << created.error();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_->window();
  data.uID = Win32Tray::kIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));  // what a crashed Explorer leaves
  ASSERT_FALSE(shell_has_icon(tray_->window()));
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                        SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_TRUE(shell_has_icon(tray_->window()));
}

// The installer finds a running tovik by its tray window's class and posts it this
// registered message before it replaces or removes the program's files.
TEST_F(TrayTest, AnotherProgramsQuitRequestChoosesQuit) {
  auto created = create();
  ASSERT_TRUE(created) << created.error();
  const HWND found = ::FindWindowW(L"TovikTrayWindow", nullptr);
  ASSERT_EQ(found, tray_->window());
  ::SendMessageW(found, ::RegisterWindowMessageW(L"com.orvanstead.tovik.quit"), 0, 0);
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"quit"});
}

TEST_F(TrayTest, AQuitRequestIsIgnoredByAMenuWithoutQuit) {
  auto created = tray_->create(
      "tovik-tray", {{"trigger_capture", "Trigger Capture"}}, fixtures::pattern(32, 32), "tovik",
      [this](const std::string& id) { menu_ids_.push_back(id); }, [](TrayClick) {});
  ASSERT_TRUE(created) << created.error();
  ::SendMessageW(tray_->window(), ::RegisterWindowMessageW(L"com.orvanstead.tovik.quit"), 0, 0);
  EXPECT_TRUE(menu_ids_.empty());
}

TEST(TrayIcon, MadeFromRgbaWithItsAlpha) {
  const RgbaImage picture = fixtures::pattern(32, 32);
  auto icon = icon_from_rgba(picture);
  ASSERT_TRUE(icon) << icon.error();
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon->get(), &info));
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 32;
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
    ASSERT_EQ(bgra[i], picture.pixels[i + 2]) << i;
    ASSERT_EQ(bgra[i + 1], picture.pixels[i + 1]) << i;
    ASSERT_EQ(bgra[i + 2], picture.pixels[i]) << i;
    ASSERT_EQ(bgra[i + 3], picture.pixels[i + 3]) << i;
  }
  EXPECT_FALSE(icon_from_rgba(RgbaImage{}));
}

}  // namespace
// The pixels the notification area shows: the icon drawn over a known background is the
// picture where it is opaque and the background where it is transparent, and drawn as a
// mask only (the form without alpha) it keeps the same outline.
TEST(TrayIcon, DrawsItsPixelsAndItsMaskFollowsTheAlpha) {
  constexpr int kSize = 32;
  RgbaImage picture{.width = kSize, .height = kSize, .pixels = {}};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::uint8_t alpha = x < 8 ? 0 : 255;
      picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x * 8),
                                                   static_cast<std::uint8_t>(y * 8), 200, alpha});
    }
  }
  auto icon = icon_from_rgba(picture);
  ASSERT_TRUE(icon) << icon.error();

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = kSize;
  header.biHeight = -kSize;
  header.biPlanes = 1;
  header.biBitCount = 32;
  void* bits = nullptr;
  const UniqueBitmap canvas(::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header),
                                               DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_TRUE(canvas && bits);
  const HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ before = ::SelectObject(dc, canvas.get());
  auto* out = static_cast<std::uint32_t*>(bits);
  auto draw = [&](UINT flags) {
    std::fill_n(out, kSize * kSize, 0x00102030u);  // B 0x30, G 0x20, R 0x10
    ::DrawIconEx(dc, 0, 0, icon->get(), kSize, kSize, 0, nullptr, flags);
    ::GdiFlush();
  };
  draw(DI_NORMAL);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::uint32_t expected =
          x < 8 ? 0x102030u
                : (std::uint32_t{static_cast<std::uint8_t>(x * 8)} << 16) |
                      (std::uint32_t{static_cast<std::uint8_t>(y * 8)} << 8) | 200u;
      ASSERT_EQ(out[y * kSize + x] & 0xFFFFFFu, expected) << x << "," << y;
    }
  }
  draw(DI_MASK);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The mask itself: white where transparent, black where opaque.
      const std::uint32_t expected = x < 8 ? 0xFFFFFFu : 0u;
      ASSERT_EQ(out[y * kSize + x] & 0xFFFFFFu, expected) << "mask at " << x << "," << y;
    }
  }
  ::SelectObject(dc, before);
  ::DeleteDC(dc);
}

TEST(TrayIcon, MaskBitsAreSetWhereTheAlphaIsZero) {
  RgbaImage picture{.width = 17, .height = 2, .pixels = std::vector<std::uint8_t>(17 * 2 * 4, 255)};
  picture.pixels[0 * 4 + 3] = 0;         // (0, 0)
  picture.pixels[16 * 4 + 3] = 0;        // (16, 0): the second word of the row
  picture.pixels[(17 + 9) * 4 + 3] = 0;  // (9, 1)
  picture.pixels[(17 + 3) * 4 + 3] = 1;  // nearly transparent is still drawn
  EXPECT_EQ(mask_from_alpha(picture), (std::vector<std::uint8_t>{0x80, 0, 0x80, 0, 0, 0x40, 0, 0}));
}

}  // namespace tovik::win32
