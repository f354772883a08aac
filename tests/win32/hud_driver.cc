// Reads and drives a running tovik.exe from outside, for the end-to-end tests under
// Wine, the way assistive technology and the shell do: the HUD's texts through its
// child controls' window text, the tray through the notification callback the shell
// sends (Wine 8 neither paints nor clicks an icon docked in an X notification area;
// wine_test_tray.py clicks the real icon on Wine's own taskbar instead).
//
//   hud_driver.exe state        one JSON line: the HUD window and what its card shows
//   hud_driver.exe tray-click   a left click on the tray icon
//   hud_driver.exe tray-menu N  opens the tray menu and picks its item N (from 0)
//   hud_driver.exe menu         one JSON line: the open popup menu's window and its items'
//                               rectangles on the screen, for clicks through X
//   hud_driver.exe message-box [ok]  one JSON line: the title and text of tovik.exe's
//                               message box, where it and its text are and the work
//                               area of its monitor; with ok, presses its OK button
//   hud_driver.exe move X Y     moves the HUD window's top-left corner to (X, Y)
//   hud_driver.exe display-change  tells the HUD window that the monitors changed, as
//                               the system does after one was added or removed
//   hud_driver.exe minimize     minimises the HUD window, as its taskbar button would
//   hud_driver.exe restore      restores it
//   hud_driver.exe page HEX     hands a command (UTF-8, hex-encoded so that no quoting
//                               can change it) to the stand-in WebView2 runtime in
//                               tovik.exe: what the page or the runtime would do
//
// Exits 1 when the window it needs is not there.
#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/win32/status_card.h"
#include "platform/win32/tray_icon.h"
#include "platform/win32/wide.h"

namespace {

using nlohmann::json;
using tovik::win32::CardControl;
using tovik::win32::narrow_lossy;
using tovik::win32::Win32Tray;

// WM_GETTEXT crosses to tovik.exe's thread, which answers with the control's own text.
std::string window_text(HWND window) {
  std::wstring text(8192, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(copied);
  return narrow_lossy(text);
}

std::string control_text(HWND hud, CardControl id) {
  return window_text(::GetDlgItem(hud, static_cast<int>(id)));
}

bool control_shown(HWND hud, CardControl id) {
  return ::IsWindowVisible(::GetDlgItem(hud, static_cast<int>(id))) != FALSE;
}

// The stand-in runtime's web view window inside the HUD, shown.
bool page_shown(HWND hud) {
  const HWND page = ::FindWindowExW(hud, nullptr, L"TovikWebView2StandInView", nullptr);
  return page && ::IsWindowVisible(page);
}

int page_command(const std::wstring& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    text += static_cast<char>(std::stoi(narrow_lossy(hex.substr(i, 2)), nullptr, 16));
  }
  const HWND control = ::FindWindowExW(HWND_MESSAGE, nullptr, L"TovikWebView2StandIn", nullptr);
  if (!control) return 1;
  COPYDATASTRUCT data{
      .dwData = 0, .cbData = static_cast<DWORD>(text.size()), .lpData = text.data()};
  DWORD_PTR answered = 0;
  if (!::SendMessageTimeoutW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, 5000, &answered)) {
    return 1;
  }
  return answered ? 0 : 1;
}

int state() {
  const HWND hud = ::FindWindowW(L"TovikHud", nullptr);
  if (!hud) {
    std::puts("{\"found\":false}");
    return 0;
  }
  RECT rect{};
  ::GetWindowRect(hud, &rect);
  const LONG_PTR ex_style = ::GetWindowLongPtrW(hud, GWL_EXSTYLE);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(hud, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const json out = {
      {"found", true},
      {"title", window_text(hud)},
      {"visible", ::IsWindowVisible(hud) != FALSE},
      {"minimized", ::IsIconic(hud) != FALSE},
      {"topmost", (ex_style & WS_EX_TOPMOST) != 0},
      {"skip_taskbar", (ex_style & WS_EX_TOOLWINDOW) != 0},
      {"x", rect.left},
      {"y", rect.top},
      {"width", rect.right - rect.left},
      {"height", rect.bottom - rect.top},
      {"work_area", {work.left, work.top, work.right - work.left, work.bottom - work.top}},
      {"version", control_text(hud, CardControl::Version)},
      {"phase", control_text(hud, CardControl::Phase)},
      {"message", control_text(hud, CardControl::Message)},
      {"path", control_text(hud, CardControl::Path)},
      {"error", control_text(hud, CardControl::Error)},
      {"error_shown", control_shown(hud, CardControl::Error)},
      {"notice", control_text(hud, CardControl::Notice)},
      {"notice_shown", control_shown(hud, CardControl::Notice)},
      {"card_shown", control_shown(hud, CardControl::Message)},
      {"page_shown", page_shown(hud)},
  };
  std::puts(out.dump().c_str());
  return 0;
}

HWND tray_window() { return ::FindWindowW(L"TovikTrayWindow", nullptr); }

// What the shell sends the icon's window with NOTIFYICON_VERSION_4: the event in the
// low word, the icon's id in the high word, the pointer's position in wParam.
bool notify(UINT event) {
  const HWND tray = tray_window();
  if (!tray) return false;
  return ::PostMessageW(tray, Win32Tray::kCallbackMessage, MAKEWPARAM(10, 10),
                        MAKELPARAM(event, Win32Tray::kIconId)) != FALSE;
}

json rect_json(const RECT& r) {
  return {{"x", r.left}, {"y", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

int menu() {
  const HWND window = ::FindWindowW(L"#32768", nullptr);
  if (!window || !::IsWindowVisible(window)) {
    std::puts("{\"found\":false}");
    return 0;
  }
  RECT rect{};
  ::GetWindowRect(window, &rect);
  json items = json::array();
  constexpr UINT kGetMenu = 0x01E1;  // MN_GETHMENU
  const auto menu = reinterpret_cast<HMENU>(::SendMessageW(window, kGetMenu, 0, 0));
  const int count = menu ? ::GetMenuItemCount(menu) : -1;
  for (int i = 0; i < count; ++i) {
    RECT item{};
    if (::GetMenuItemRect(nullptr, menu, i, &item)) items.push_back(rect_json(item));
  }
  json out = rect_json(rect);
  out["found"] = true;
  out["items"] = items;
  std::puts(out.dump().c_str());
  return 0;
}

// The standard message box: a dialog whose text is its static control 0xFFFF.
int message_box(bool press_ok) {
  const HWND box = ::FindWindowW(L"#32770", L"tovik could not start");
  if (!box) {
    std::puts("{\"found\":false}");
    return 0;
  }
  RECT rect{}, text_rect{};
  ::GetWindowRect(box, &rect);
  const HWND text = ::GetDlgItem(box, 0xFFFF);
  ::GetWindowRect(text, &text_rect);
  MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
  ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
  const auto corners = [](const RECT& r) {
    return json::array({r.left, r.top, r.right, r.bottom});
  };
  const json out = {{"found", true},
                    {"title", window_text(box)},
                    {"text", window_text(text)},
                    {"ok_button", ::GetDlgItem(box, IDOK) != nullptr},
                    {"rect", corners(rect)},
                    {"text_rect", corners(text_rect)},
                    {"work_area", corners(monitor.rcWork)}};
  std::puts(out.dump().c_str());
  if (press_ok) ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}

int tray_menu(int item) {
  if (!notify(WM_CONTEXTMENU)) return 1;
  HWND menu = nullptr;
  for (int i = 0; i < 500 && !(menu = ::FindWindowW(L"#32768", nullptr)); ++i) ::Sleep(10);
  if (!menu) return 1;
  // The keys go to the menu window itself: keys typed on the X display would reach only
  // the window with the X focus, which the menu of a hidden window does not take.
  for (int i = 0; i < item; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  // The first Down selects the first item; without a Down nothing is selected yet.
  ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"state") return state();
  if (command == L"tray-click") return notify(WM_LBUTTONUP) ? 0 : 1;
  if (command == L"menu") return menu();
  if (command == L"message-box") return message_box(argc > 2 && std::wstring(argv[2]) == L"ok");
  if (command == L"tray-menu" && argc > 2) return tray_menu(std::stoi(argv[2]));
  if (command == L"page" && argc > 2) return page_command(argv[2]);
  if (command == L"move" && argc > 3) {
    const HWND hud = ::FindWindowW(L"TovikHud", nullptr);
    if (!hud) return 1;
    return ::SetWindowPos(hud, nullptr, std::stoi(argv[2]), std::stoi(argv[3]), 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  if (command == L"display-change") {
    const HWND hud = ::FindWindowW(L"TovikHud", nullptr);
    if (!hud) return 1;
    const LPARAM size =
        MAKELPARAM(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    ::SendMessageW(hud, WM_DISPLAYCHANGE, 32, size);
    return 0;
  }
  if (command == L"minimize" || command == L"restore") {
    const HWND hud = ::FindWindowW(L"TovikHud", nullptr);
    if (!hud) return 1;
    ::ShowWindowAsync(hud, command == L"minimize" ? SW_MINIMIZE : SW_RESTORE);
    return 0;
  }
  std::fputs(
      "usage: hud_driver.exe state | tray-click | tray-menu N | menu | message-box [ok] | move X Y "
      "| display-change | minimize | restore | "
      "page HEX\n",
      stderr);
  return 2;
}
