// Stand-in for WSLg's clipboard redirection in the Windows tests, built as msrdc.exe:
// the remote-desktop client that WSLg runs opens the clipboard on every change to hand
// its content to the Linux side, and holds it while it does (20 to 80 ms a change, as
// seen on Windows 11 with WSL 2). Windows 11's overlay loses a write that finds the
// clipboard held, so with WSL running a snip often never reaches the clipboard.
//
//   FAKE_RDC_HOLD=20-80   how long each change is held, in ms: a random length in the
//                         range for every change (a single number: always that long)
//   FAKE_RDC_SECONDS=n    how long it runs (default 120); it also ends on WM_CLOSE
//   FAKE_RDC_LOG=file     appends "ready" once it listens, "held <ms>" per change it
//                         held, and "missed" when the clipboard would not open for it
#include <windows.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "fake_env.h"

namespace {

using tovik::fakes::env;

void log(const std::string& line) { tovik::fakes::append_line(L"FAKE_RDC_LOG", line); }

struct HoldRange {
  int low = 20;
  int high = 80;
};

HoldRange hold_range() {
  const std::wstring text = env(L"FAKE_RDC_HOLD").value_or(L"20-80");
  const std::size_t dash = text.find(L'-');
  HoldRange range;
  range.low = std::stoi(text.substr(0, dash));
  range.high = dash == std::wstring::npos ? range.low : std::stoi(text.substr(dash + 1));
  return range;
}

HoldRange g_range;
std::minstd_rand g_random(static_cast<unsigned>(::GetTickCount64()));

// Opens the clipboard at once, as the redirector does when it hears of a change, lists
// what is there (what it would announce to the other side) and keeps it open a while.
void hold_the_change(HWND window) {
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    opened = ::OpenClipboard(window) != 0;
    if (!opened) ::Sleep(1);
  }
  if (!opened) {
    log("missed");
    return;
  }
  for (UINT format = ::EnumClipboardFormats(0); format != 0;
       format = ::EnumClipboardFormats(format)) {
  }
  const int held = std::uniform_int_distribution<int>(g_range.low, g_range.high)(g_random);
  ::Sleep(static_cast<DWORD>(held));
  ::CloseClipboard();
  log("held " + std::to_string(held));
}

LRESULT CALLBACK redirector_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLIPBOARDUPDATE:
      hold_the_change(window);
      return 0;
    case WM_TIMER:
    case WM_CLOSE:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain() {
  g_range = hold_range();
  WNDCLASSW klass{};
  klass.lpfnWndProc = redirector_window;
  klass.hInstance = ::GetModuleHandleW(nullptr);
  klass.lpszClassName = L"tovik-clipboard-redirector-stand-in";
  ::RegisterClassW(&klass);
  const HWND window = ::CreateWindowExW(0, klass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, nullptr, nullptr);
  if (!window || !::AddClipboardFormatListener(window)) return 1;
  const std::wstring seconds = env(L"FAKE_RDC_SECONDS").value_or(L"120");
  ::SetTimer(window, 1, static_cast<UINT>(std::stoi(seconds) * 1000), nullptr);
  log("ready");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::RemoveClipboardFormatListener(window);
  ::DestroyWindow(window);
  return 0;
}
