// Stand-in for explorer.exe in the Windows tests, the counterpart of
// tests/fakes/explorer.exe: `explorer.exe ms-screenclip:` plays the screen-clipping
// overlay. Like the real one it returns at once and is a windows program (no console
// is made for it); a copy of itself started in the background puts the picture on the
// clipboard after a short delay, as if the user had clipped an area, and stays until
// the picture is replaced, as the real overlay's process outlives its picture.
//
//   FAKE_SNIP=cancel          the user dismisses the overlay: nothing lands
//   FAKE_SNIP_FILE=file.png   the picture to land (default: one made here, each
//                             different from the one before: its first row holds the time)
//   FAKE_SNIP_SIZE=WxH        size of the picture made here (default 640x360)
//   FAKE_SNIP_FORMATS=...     which formats land, of "png" (the registered "PNG") and
//                             "dibv5" (CF_DIBV5, bottom-up 32-bit): default "png,dibv5"
//   FAKE_SNIP_DELAY=seconds   delay before it lands (default 0.3)
//   FAKE_SNIP_LOG=file        appends "start <arguments>" per run, "landed" once the
//                             picture is on the clipboard and "gone" when --land ends
//   FAKE_SNIP_STAY=seconds    how long --land stays once the picture is there (default 0);
//                             the overlay's lander leaves earlier once its picture is
//                             replaced (default 3 s for it). Wine drops a large picture
//                             with the process that put it there
//   FAKE_SNIP_TIMES=file      appends "started <t>" when the overlay opens and "landed <t>"
//                             once its picture is on the clipboard, t in seconds since
//                             1970 (the figures' clock, which Linux programs share)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/win32/file_system.h"
#include "platform/win32/png_image.h"
#include "platform/win32/wide.h"

namespace {

using tovik::RgbaImage;
using tovik::win32::narrow_lossy;
using tovik::win32::fixtures::Bytes;

std::optional<std::wstring> env(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return std::nullopt;
  return std::wstring(value, length);
}

void append_to(const wchar_t* variable, const std::string& line) {
  auto file = env(variable);
  if (!file) return;
  const HANDLE out =
      ::CreateFileW(file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const std::string text = line + "\n";
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(out);
}

void log(const std::string& line) { append_to(L"FAKE_SNIP_LOG", line); }

void mark(const char* what) {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // 100 ns steps since 1601; Unix time starts 11644473600 s later.
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const unsigned long long micros = ticks / 10 - 11644473600ULL * 1000000ULL;
  char text[64];
  std::snprintf(text, sizeof text, "%s %llu.%06llu", what, micros / 1000000, micros % 1000000);
  append_to(L"FAKE_SNIP_TIMES", text);
}

std::optional<Bytes> picture_png() {
  if (auto file = env(L"FAKE_SNIP_FILE")) {
    auto bytes = tovik::win32::Win32FileSystem().read_file(narrow_lossy(*file));
    if (!bytes) return std::nullopt;
    return Bytes(bytes->begin(), bytes->end());
  }
  const std::wstring size = env(L"FAKE_SNIP_SIZE").value_or(L"640x360");
  const std::size_t x = size.find(L'x');
  RgbaImage image = tovik::win32::fixtures::pattern(std::stoul(size.substr(0, x)),
                                                    std::stoul(size.substr(x + 1)), true);
  const std::string stamp =
      std::to_string(::GetTickCount64()) + "-" + std::to_string(::GetCurrentProcessId());
  for (std::size_t i = 0; i < stamp.size() && i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(stamp[i]);
  }
  return tovik::win32::fixtures::png_from_rgba(image);
}

HGLOBAL global_copy(const Bytes& bytes) {
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!memory) return nullptr;
  std::memcpy(::GlobalLock(memory), bytes.data(), bytes.size());
  ::GlobalUnlock(memory);
  return memory;
}

bool open_clipboard(HWND owner) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::OpenClipboard(owner)) return true;
    ::Sleep(20);
  }
  return false;
}

int land(bool until_replaced) {
  ::Sleep(static_cast<DWORD>(std::stod(env(L"FAKE_SNIP_DELAY").value_or(L"0.3")) * 1000));
  auto png = picture_png();
  if (!png) return 1;
  auto image = tovik::win32::decode_png(*png);
  if (!image) return 1;
  const std::wstring formats = env(L"FAKE_SNIP_FORMATS").value_or(L"png,dibv5");
  // The clipboard's owner: a window of this process, as Windows wants one for
  // SetClipboardData. The data stays on the clipboard when the window goes.
  const HWND owner =
      ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!open_clipboard(owner)) return 1;
  ::EmptyClipboard();
  if (formats.find(L"png") != std::wstring::npos) {
    ::SetClipboardData(::RegisterClipboardFormatW(L"PNG"), global_copy(*png));
  }
  if (formats.find(L"dibv5") != std::wstring::npos) {
    ::SetClipboardData(CF_DIBV5,
                       global_copy(tovik::win32::fixtures::dib(*image, {.header_size = 124})));
  }
  ::CloseClipboard();
  const DWORD landed = ::GetClipboardSequenceNumber();
  ::DestroyWindow(owner);
  mark("landed");
  log("landed");
  const auto stay = env(L"FAKE_SNIP_STAY");
  const double seconds = stay ? std::stod(*stay) : until_replaced ? 3.0 : 0.0;
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (::GetTickCount64() < end) {
    if (until_replaced && ::GetClipboardSequenceNumber() != landed) break;
    ::Sleep(20);
  }
  log("gone");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--land") {
    return land(argc == 3 && std::wstring(argv[2]) == L"--until-replaced");
  }
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + narrow_lossy(argv[i]);
  log("start " + arguments);
  if (argc < 2 || std::wstring(argv[1]) != L"ms-screenclip:") return 0;
  mark("started");
  if (env(L"FAKE_SNIP") == L"cancel") return 0;
  wchar_t self[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  std::wstring line = L"\"" + std::wstring(self, length) + L"\" --land --until-replaced";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &info)) {
    return 1;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return 0;
}
