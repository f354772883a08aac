// The notification-area icon through Shell_NotifyIconW (NOTIFYICON_VERSION_4).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/services.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/handles.h"

namespace tovik::win32 {

/// The icon lives on a hidden top-level window of the loop thread: the shell sends
/// its clicks there, and only top-level windows hear "TaskbarCreated", after which the
/// icon is added again (Explorer restarted). A left button release is
/// TrayClick::LeftUp, its press LeftDown; a right click (WM_CONTEXTMENU) is
/// TrayClick::Right and opens the menu. The icon is deleted with the service, so no
/// ghost stays in the notification area. Construct and destroy on the loop thread.
/// Another program (the installer, before it replaces or removes tovik.exe) asks a
/// running tovik to quit by posting kQuitRequest's registered message to the window
/// of class kWindowClass: the menu's "quit" item is chosen, as from the menu. A second
/// start of tovik posts kShowRequest's message there instead: `on_show_request` runs.
class Win32Tray final : public TrayService {
 public:
  explicit Win32Tray(EventLoop& loop);
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  /// Fails with the system's text when the shell does not take the icon; then nothing
  /// is left behind.
  std::expected<void, std::string> create(const std::string& id,
                                          const std::vector<TrayMenuItem>& items,
                                          const RgbaImage& icon, const std::string& tooltip,
                                          std::function<void(const std::string& menu_id)> on_menu,
                                          std::function<void(TrayClick)> on_click) override;

  /// What a kShowRequest message does (on the loop thread); set before or after `create`.
  void on_show_request(std::function<void()> handler) { on_show_request_ = std::move(handler); }

  /// The window the shell reports to, and the message it uses; null before `create`.
  HWND window() const { return window_.get(); }
  static constexpr UINT kCallbackMessage = WM_APP + 0x200;
  static constexpr UINT kIconId = 1;
  static constexpr wchar_t kWindowClass[] = L"TovikTrayWindow";
  static constexpr wchar_t kQuitRequest[] = L"com.orvanstead.tovik.quit";
  static constexpr wchar_t kShowRequest[] = L"com.orvanstead.tovik.show";

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  std::expected<void, std::string> build(const std::vector<TrayMenuItem>& items,
                                         const RgbaImage& icon, const std::string& tooltip);
  std::expected<void, std::string> add_icon();
  void on_callback(LPARAM lparam, WPARAM wparam);
  void show_menu(int x, int y);
  void destroy();

  EventLoop& loop_;
  UINT taskbar_created_ = 0;
  UINT quit_request_ = 0;
  UINT show_request_ = 0;
  UniqueWindow window_;
  UniqueMenu menu_;
  UniqueIcon icon_;
  std::wstring tooltip_;
  std::vector<std::string> menu_ids_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(TrayClick)> on_click_;
  std::function<void()> on_show_request_;
  bool added_ = false;
};

/// The icon's 1-bit mask for `image` (rows of whole 16-bit words, top row first): set
/// (transparent) where the alpha is 0.
std::vector<std::uint8_t> mask_from_alpha(const RgbaImage& image);

/// An icon made from 32-bit RGBA pixels (top row first), alpha kept; null with the
/// system's text on failure.
std::expected<UniqueIcon, std::string> icon_from_rgba(const RgbaImage& image);

}  // namespace tovik::win32
