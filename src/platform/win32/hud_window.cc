#include "platform/win32/hud_window.h"

#include <dwmapi.h>
#include <shobjidl.h>

#include <cmath>
#include <vector>

#include "core/page/card_placement.h"
#include "platform/win32/system_error.h"
#include "platform/win32/system_library.h"
#include "platform/win32/tray_icon.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"TovikHud";

std::expected<void, std::string> register_class(WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;
  // The class is registered once per process, so a second create finds it already there, which
  // counts as success.
  if (::RegisterClassExW(&window_class) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    return {};
  }
  return std::unexpected(last_error_message());
}

// A caption and a sizing frame are what make DWM draw the system's shadow; the frame
// itself is taken away again by answering WM_NCCALCSIZE with the whole window as the
// client area, and a 1-pixel frame extension keeps the shadow once it is gone.
DWORD window_style(const WindowDescription& d) {
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU;
  if (d.shadow && !d.decorations) style |= WS_CAPTION | WS_THICKFRAME;
  if (d.decorations) style |= WS_CAPTION | (d.resizable ? WS_THICKFRAME : 0);
  if (d.minimizable) style |= WS_MINIMIZEBOX;
  if (d.maximizable && d.resizable) style |= WS_MAXIMIZEBOX;
  return style;
}

// A tool window is what Windows leaves out of the taskbar (and Alt+Tab); an app
// window is always in it.
DWORD taskbar_style(bool skip) { return skip ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW; }

BOOL CALLBACK add_work_area(HMONITOR monitor, HDC, RECT*, LPARAM areas) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcWork;
    reinterpret_cast<std::vector<ScreenRect>*>(areas)->push_back(
        {.x = r.left, .y = r.top, .width = r.right - r.left, .height = r.bottom - r.top});
  }
  return TRUE;
}

std::vector<ScreenRect> work_areas() {
  std::vector<ScreenRect> areas;
  ::EnumDisplayMonitors(nullptr, nullptr, &add_work_area, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

ScreenPoint pointer() {
  POINT p{};
  ::GetCursorPos(&p);
  return {.x = p.x, .y = p.y};
}

ScreenRect window_rect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return {.x = r.left, .y = r.top, .width = r.right - r.left, .height = r.bottom - r.top};
}

void move_to(HWND window, ScreenPoint at) {
  ::SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::expected<std::unique_ptr<HudWindow>, std::string> HudWindow::create(
    const ShellDescription& description, Handlers handlers) {
  if (auto registered = register_class(&HudWindow::window_proc); !registered) {
    return std::unexpected(registered.error());
  }
  std::unique_ptr<HudWindow> hud(new HudWindow(description, std::move(handlers)));
  const WindowDescription& d = hud->description_;
  const auto title = widen(d.title).value_or(L"tovik");
  DWORD ex_style = taskbar_style(d.skip_taskbar);
  if (d.always_on_top) ex_style |= WS_EX_TOPMOST;
  const HWND window = ::CreateWindowExW(ex_style, kWindowClass, title.c_str(), window_style(d),
                                        CW_USEDEFAULT, CW_USEDEFAULT, d.width, d.height, nullptr,
                                        nullptr, ::GetModuleHandleW(nullptr), hud.get());
  if (!window) return std::unexpected(last_error_message());
  hud->window_.reset(window);
  hud->dpi_ = ::GetDpiForWindow(window);
  if (hud->dpi_ == 0) hud->dpi_ = USER_DEFAULT_SCREEN_DPI;
  hud->fit_to_dpi(nullptr);
  hud->place();
  if (d.shadow && !d.decorations) {
    // dwmapi.dll is not a known DLL: from the system folder, never imported.
    using ExtendFrame = HRESULT(WINAPI*)(HWND, const MARGINS*);
    static const auto extend_frame =
        system_function_as<ExtendFrame>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
    const MARGINS margins{1, 1, 1, 1};
    if (extend_frame) extend_frame(window, &margins);
  }
  if (description.icon.width != 0) {
    if (auto icon = icon_from_rgba(description.icon)) {
      hud->icon_ = std::move(*icon);
      ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hud->icon_.get()));
      ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hud->icon_.get()));
    }
  }
  if (d.visible) {
    ::ShowWindow(window, d.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (d.focused) ::SetForegroundWindow(window);
  }
  return hud;
}

HudWindow::HudWindow(const ShellDescription& description, Handlers handlers)
    : description_(description.window), handlers_(std::move(handlers)) {}

// window_ destroys the window after this body has run. With the user data zeroed, window_proc
// passes those last messages to the system, so deleting the object calls neither on_destroying nor
// on_destroyed.
HudWindow::~HudWindow() {
  // Its last messages must not reach handlers whose owners are going too.
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

double HudWindow::scale() const { return dpi_ / double(USER_DEFAULT_SCREEN_DPI); }

int HudWindow::px(double logical) const { return static_cast<int>(std::lround(logical * scale())); }

SIZE HudWindow::logical_size() const { return {description_.width, description_.height}; }

void HudWindow::place() {
  const ScreenRect card = window_rect(window_.get());
  if (auto at = card_position(work_areas(), pointer(), card.width, card.height)) {
    move_to(window_.get(), *at);
  }
}

void HudWindow::keep_on_screen() {
  const ScreenRect card = window_rect(window_.get());
  auto at = card_kept_on_screen(work_areas(), card, pointer());
  if (at && (at->x != card.x || at->y != card.y)) move_to(window_.get(), *at);
}

// Only the corner of the suggested rectangle is used. The size is computed afresh from the logical
// one, so rounding does not build up as the window moves between monitors. Null keeps the position
// and makes the system recalculate the frame.
void HudWindow::fit_to_dpi(const RECT* suggested) {
  const SIZE size = logical_size();
  const int width = px(size.cx), height = px(size.cy);
  if (suggested) {
    ::SetWindowPos(window_.get(), nullptr, suggested->left, suggested->top, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    ::SetWindowPos(window_.get(), nullptr, 0, 0, width, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

LRESULT CALLBACK HudWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE, such as an early WM_GETMINMAXINFO, and for
  // those after WM_NCDESTROY.
  auto* hud = reinterpret_cast<HudWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!hud) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return hud->handle_message(window, message, wparam, lparam);
  } catch (...) {
    // No exception may cross the window procedure back into the system.
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// `window` rather than window_: messages arrive while CreateWindowExW is still running.
LRESULT HudWindow::handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam && !description_.decorations) return 0;  // the whole window is client area
      break;
    case WM_NCHITTEST:
      // No sizing border and no caption to grab: moves go through start_drag.
      if (!description_.decorations) return HTCLIENT;
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE size = logical_size();
      info->ptMinTrackSize = {px(description_.resizable ? description_.min_width : size.cx),
                              px(description_.resizable ? description_.min_height : size.cy)};
      if (!description_.resizable) info->ptMaxTrackSize = {px(size.cx), px(size.cy)};
      return 0;
    }
    case WM_DPICHANGED:
      dpi_ = HIWORD(wparam);
      fit_to_dpi(reinterpret_cast<const RECT*>(lparam));
      if (handlers_.on_layout) handlers_.on_layout();
      return 0;
    case WM_SIZE:
      if (handlers_.on_layout) handlers_.on_layout();
      break;
    case WM_DISPLAYCHANGE:
      keep_on_screen();
      break;
    case WM_SETTINGCHANGE:
      if (wparam == SPI_SETWORKAREA) keep_on_screen();
      break;
    case WM_MOVE:
      if (handlers_.on_moved) handlers_.on_moved();
      break;
    case WM_CLOSE: {
      CloseAction action = CloseAction::Close;
      if (handlers_.on_close) {
        try {
          action = handlers_.on_close();
        } catch (...) {
          action = CloseAction::Close;
        }
      }
      if (action == CloseAction::Close) ::DestroyWindow(window);
      return 0;
    }
    case WM_DESTROY:
      if (handlers_.on_destroying) handlers_.on_destroying();
      break;
    case WM_NCDESTROY: {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_.release();
      if (handlers_.on_destroyed) handlers_.on_destroyed();
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      break;
  }
  if (handlers_.on_message) {
    if (auto handled = handlers_.on_message(message, wparam, lparam)) return *handled;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void HudWindow::show() { ::ShowWindow(window_.get(), SW_SHOW); }

void HudWindow::hide() { ::ShowWindow(window_.get(), SW_HIDE); }

void HudWindow::unminimize() {
  // SW_RESTORE would also shrink a maximized window, hence the check.
  if (::IsIconic(window_.get())) ::ShowWindow(window_.get(), SW_RESTORE);
}

void HudWindow::focus() {
  ::SetForegroundWindow(window_.get());
  ::SetFocus(window_.get());
}

void HudWindow::set_always_on_top(bool on) {
  ::SetWindowPos(window_.get(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

std::expected<void, std::string> HudWindow::set_skip_taskbar(bool skip) {
  const HWND window = window_.get();
  LONG_PTR ex_style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  ex_style &= ~LONG_PTR(WS_EX_TOOLWINDOW | WS_EX_APPWINDOW);
  ::SetLastError(0);
  // The call returns the previous style, which may rightly be zero; only the last error, cleared
  // beforehand, tells that from a failure.
  if (!::SetWindowLongPtrW(window, GWL_EXSTYLE, ex_style | taskbar_style(skip)) &&
      ::GetLastError() != 0) {
    return std::unexpected(last_error_message());
  }
  ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // The taskbar reads the style when a window is shown; a window already on screen
  // is added to it or taken out of it by the taskbar's own interface.
  if (!::IsWindowVisible(window)) return {};
  // The style is already changed at this point, so an error from here on reports only that the
  // taskbar was not updated. Creating the object needs COM initialised on the calling thread.
  ITaskbarList* taskbar = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskbarList, reinterpret_cast<void**>(&taskbar));
  if (FAILED(result)) return std::unexpected(hresult_message(result));
  // HrInit has to succeed before a tab is added or deleted; the interface is released before the
  // result is examined, so a failure does not leak it.
  result = taskbar->HrInit();
  if (SUCCEEDED(result)) result = skip ? taskbar->DeleteTab(window) : taskbar->AddTab(window);
  taskbar->Release();
  if (FAILED(result)) return std::unexpected(hresult_message(result));
  return {};
}

void HudWindow::start_drag() {
  // GetAsyncKeyState reads the physical buttons, so with swapped buttons the primary one is the
  // right. The high bit means it is down now.
  const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(::GetAsyncKeyState(primary) & 0x8000)) return;
  ::ReleaseCapture();
  ::SendMessageW(window_.get(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

}  // namespace tovik::win32
