/*
 * Keeps an icon with a popup menu in the notification area, served by a hidden window. create
 * tears down the previous icon and has build make the window, the menu and the icon image before
 * add_icon hands them to the shell. From then on window_proc finds the object through the window's
 * user data, and handle sorts out clicks on the icon, a restarted taskbar and the two registered
 * requests. A menu choice travels from show_menu as a command number, which menu_ids_ turns back
 * into the item's id for on_menu_.
 */
#include "platform/win32/tray_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

// TrackPopupMenu returns 0 when the menu closes without a choice, so commands start at 1 to keep
// the two apart.
constexpr UINT kFirstMenuCommand = 1;

std::expected<void, std::string> register_class(WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = Win32Tray::kWindowClass;
  // The class outlives the window, so a second create finds it already registered; that counts as
  // success.
  if (::RegisterClassExW(&window_class) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    return {};
  }
  return std::unexpected(last_error_message());
}

// The window and the id together name the icon to the shell. Adding, deleting and setting the
// version all start from here, so they address the same icon.
NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = Win32Tray::kIconId;
  return data;
}

}  // namespace

// Builds the 1-bit mask, where a set bit means transparent. Only alpha 0 sets it; a faint pixel
// with alpha 1 counts as opaque. Each row is rounded up to 16 bits: width 16 takes 2 bytes, width
// 17 takes (17 + 15) / 16 * 2 = 4.
std::vector<std::uint8_t> mask_from_alpha(const RgbaImage& image) {
  // CreateBitmap's rows are whole 16-bit words.
  const std::size_t stride = (std::size_t{image.width} + 15) / 16 * 2;
  std::vector<std::uint8_t> bits(stride * image.height, 0);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      if (image.pixels[(y * image.width + x) * 4 + 3] == 0) {
        // The leftmost pixel is the highest bit of its byte: x = 10 lands in byte 1 as 0x80 >> 2 =
        // 0x20.
        bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return bits;
}

std::expected<UniqueIcon, std::string> icon_from_rgba(const RgbaImage& image) {
  // The loops here and in mask_from_alpha index by width and height without further checks, so the
  // buffer must hold exactly four bytes a pixel: 1024 for a 16x16 icon.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected(std::string("the icon has no pixels"));
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const HDC screen = ::GetDC(nullptr);
  UniqueBitmap colour(::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
  ::ReleaseDC(nullptr, screen);
  if (!colour || !bits) return std::unexpected(last_error_message());
  auto* out = static_cast<std::uint8_t*>(bits);
  // The header's masks put blue in the lowest byte, so red and blue trade places on the way. Rows
  // of 32-bit pixels need no padding, which lets one loop run over the whole image.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  // The mask is what draws the icon wherever its alpha is not used (a mask-only
  // drawing, a high-contrast theme): transparent exactly where the alpha is 0. A bitmap
  // made without bits has undefined contents, so its bits are always given.
  const std::vector<std::uint8_t> mask_bits = mask_from_alpha(image);
  const UniqueBitmap mask(::CreateBitmap(static_cast<int>(image.width),
                                         static_cast<int>(image.height), 1, 1, mask_bits.data()));
  if (!mask) return std::unexpected(last_error_message());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = colour.get();
  // CreateIconIndirect copies both bitmaps, so they can be freed on return while the icon lives
  // on.
  UniqueIcon icon(::CreateIconIndirect(&info));
  if (!icon) return std::unexpected(last_error_message());
  return icon;
}

Win32Tray::Win32Tray(EventLoop& loop) : loop_(loop) {
  // Registered names yield the same message number in every program that asks for them, which is
  // how the shell or another process can reach this window.
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  quit_request_ = ::RegisterWindowMessageW(kQuitRequest);
  show_request_ = ::RegisterWindowMessageW(kShowRequest);
}

Win32Tray::~Win32Tray() { destroy(); }

// Can be called repeatedly, and after a build that stopped partway. The icon goes first, since the
// shell knows it by the window's handle. Clearing the user data before the window is destroyed
// sends its last messages to DefWindowProcW instead of this object.
void Win32Tray::destroy() {
  if (added_) {
    NOTIFYICONDATAW data = icon_data(window_.get());
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    added_ = false;
  }
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  menu_.reset();
  icon_.reset();
}

std::expected<void, std::string> Win32Tray::create(
    const std::string&, const std::vector<TrayMenuItem>& items, const RgbaImage& icon,
    const std::string& tooltip, std::function<void(const std::string& menu_id)> on_menu,
    std::function<void(TrayClick)> on_click) {
  using Result = std::expected<void, std::string>;
  // The whole replacement runs on the loop's thread, directly when the caller is already there. If
  // build fails, destroy removes whatever window, menu or image it had made.
  auto work = [&]() -> Result {
    destroy();
    on_menu_ = std::move(on_menu);
    on_click_ = std::move(on_click);
    auto built = build(items, icon, tooltip);
    if (!built) destroy();
    return built;
  };
  // Waited for without a bound: the arguments are this caller's.
  if (loop_.on_loop_thread()) return work();
  return loop_.call<Result>(work, std::chrono::hours(1))
      .value_or(std::unexpected(std::string("the event loop did not answer")));
}

std::expected<void, std::string> Win32Tray::build(const std::vector<TrayMenuItem>& items,
                                                  const RgbaImage& icon,
                                                  const std::string& tooltip) {
  if (auto registered = register_class(&Win32Tray::window_proc); !registered) return registered;
  // Top-level (not message-only) so that the "TaskbarCreated" broadcast reaches it; never
  // shown.
  window_.reset(::CreateWindowExW(0, kWindowClass, L"tovik tray", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), this));
  if (!window_) return std::unexpected(last_error_message());
  menu_.reset(::CreatePopupMenu());
  if (!menu_) return std::unexpected(last_error_message());
  menu_ids_.clear();
  for (const TrayMenuItem& item : items) {
    const std::wstring text = widen(item.text).value_or(L"?");
    // The command is taken from the list's size before the item's id is appended, so command n
    // belongs to menu_ids_[n - 1]: the third item gets command 3 and index 2.
    const UINT command = kFirstMenuCommand + static_cast<UINT>(menu_ids_.size());
    if (!::AppendMenuW(menu_.get(), MF_STRING, command, text.c_str())) {
      return std::unexpected(last_error_message());
    }
    menu_ids_.push_back(item.id);
  }
  // A width of 0 means no image was given, and the entry is added without one. Any other image has
  // to convert, or the build fails.
  if (icon.width != 0) {
    auto made = icon_from_rgba(icon);
    if (!made) return std::unexpected(made.error());
    icon_ = std::move(*made);
  }
  tooltip_ = widen(tooltip).value_or(L"");
  return add_icon();
}

// Works from window_, icon_ and tooltip_ alone, which is why they are kept as members: handle
// calls this again for a new taskbar, long after create's arguments are gone.
std::expected<void, std::string> Win32Tray::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_.get());
  data.uFlags = NIF_MESSAGE;
  data.uCallbackMessage = kCallbackMessage;
  if (icon_) {
    data.uFlags |= NIF_ICON;
    data.hIcon = icon_.get();
  }
  if (!tooltip_.empty()) {
    // From version 4 on the shell leaves the standard tooltip out unless NIF_SHOWTIP asks for it.
    data.uFlags |= NIF_TIP | NIF_SHOWTIP;
    // Leaves the last element of szTip at zero as the terminator; a longer tooltip is cut off
    // there.
    const std::size_t length = std::min(tooltip_.size(), std::size(data.szTip) - 1);
    std::copy_n(tooltip_.begin(), length, data.szTip);
  }
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
    // The shell can refuse the icon without setting an error code, so 0 gets a text of its own.
    const DWORD error = ::GetLastError();
    return std::unexpected(error ? system_message(error)
                                 : std::string("the notification area did not take the icon"));
  }
  added_ = true;
  // The version is set on an icon that already exists, hence after NIM_ADD, and again after each
  // new add. on_callback depends on it for the layout of its parameters.
  data.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  return {};
}

LRESULT CALLBACK Win32Tray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // CreateWindowExW passes build's this pointer along with WM_NCCREATE. Storing it here lets later
  // messages find the object; while none is stored, the default procedure answers.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!tray) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return tray->handle(window, message, wparam, lparam);
  } catch (...) {
    // No exception may cross the window procedure back into the system.
    return 0;
  }
}

LRESULT Win32Tray::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    on_callback(lparam, wparam);
    return 0;
  }
  // The registered numbers are compared with 0 too: a failed registration leaves 0, which equals
  // WM_NULL, the message show_menu posts to this very window.
  if (message == taskbar_created_ && taskbar_created_ != 0 && added_) {
    // A new taskbar knows none of the old icons.
    added_ = false;
    (void)add_icon();
    return 0;
  }
  if (message == quit_request_ && quit_request_ != 0) {
    // The request acts as if the user had picked the menu item with the id "quit"; a menu without
    // one ignores it.
    const bool has_quit = std::ranges::find(menu_ids_, "quit") != menu_ids_.end();
    if (has_quit && on_menu_) on_menu_("quit");
    return 0;
  }
  if (message == show_request_ && show_request_ != 0) {
    if (on_show_request_) on_show_request_();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// With NOTIFYICON_VERSION_4 the event is in the low word of lParam, and wParam holds
// the anchor point of the icon in screen coordinates.
void Win32Tray::on_callback(LPARAM lparam, WPARAM wparam) {
  const UINT event = LOWORD(lparam);
  if (event == WM_LBUTTONUP || event == WM_LBUTTONDOWN) {
    if (on_click_) on_click_(event == WM_LBUTTONUP ? TrayClick::LeftUp : TrayClick::LeftDown);
    return;
  }
  if (event == WM_CONTEXTMENU) {
    if (on_click_) on_click_(TrayClick::Right);
    // The coordinates are read as signed 16-bit values, because a monitor to the left of the
    // primary one has negative x: 0xFF38 must become -200, not 65336.
    show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
  }
}

void Win32Tray::show_menu(int x, int y) {
  if (!menu_ || !window_) return;
  // The shell's rules for a notification-area menu: the owner comes to the foreground
  // first, or the menu does not close when the user clicks elsewhere; a message posted
  // afterwards lets the next click on the icon open it again.
  ::SetForegroundWindow(window_.get());
  const UINT command = ::TrackPopupMenu(menu_.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                        x, y, 0, window_.get(), nullptr);
  ::PostMessageW(window_.get(), WM_NULL, 0, 0);
  // Drops 0, no choice, and any number beyond the list. The menu runs its own message loop while
  // it is open, so other messages are handled before this line is reached.
  if (command < kFirstMenuCommand || command - kFirstMenuCommand >= menu_ids_.size()) return;
  if (on_menu_) on_menu_(menu_ids_[command - kFirstMenuCommand]);
}

}  // namespace tovik::win32
