// Stand-in for explorer.exe in the Windows tests, the counterpart of
// tests/fakes/explorer.exe: `explorer.exe ms-screenclip:` plays the screen-clipping
// overlay. Like the real one it returns at once and is a windows program (no console
// is made for it); a copy of itself started in the background puts the picture on the
// clipboard after a short delay, as if the user had clipped an area, and stays until
// the picture is replaced, as the real overlay's process outlives its picture.
//
// Windows 11's overlay writes the clipboard more than once per snip (30 to 90 ms
// apart), and its own save of the screenshot fails when another program opens the
// clipboard in between: the stand-in writes as it does, and says when it was disturbed.
//
//   FAKE_SNIP=cancel          the user dismisses the overlay: nothing lands
//   FAKE_SNIP=cancel-once     the first overlay is dismissed, later ones clip (told by
//                             the "start ms-screenclip:" lines of FAKE_SNIP_LOG)
//   FAKE_SNIP_FILE=file.png   the picture to land (default: one made here, each
//                             different from the one before: its first row holds the time)
//   FAKE_SNIP_SIZE=WxH        size of the picture made here (default 640x360)
//   FAKE_SNIP_PICTURE=dense   the picture made here is noise, like a photo: its PNG is
//                             about 4 bytes a pixel (8 MB at 1920x1080)
//   FAKE_SNIP_SIZE_FILE=file  a file holding WxH, read at each snip (before FAKE_SNIP_SIZE)
//   FAKE_SNIP_FORMATS=...     which formats land, of "png" (the registered "PNG") and
//                             "dibv5" (CF_DIBV5, bottom-up 32-bit): default "png,dibv5";
//                             also "jfif" (the registered "JFIF", with the file's bytes:
//                             what a browser copies) and "emf" (CF_ENHMETAFILE, an empty
//                             metafile: what an office program copies), which tovik
//                             does not read
//   FAKE_SNIP_DELAY=seconds   delay before the first write (default 0.3)
//   FAKE_SNIP_WRITES=0,60     when each write happens, in ms after the first (default 0);
//                             a write is a replace (emptied, then set) unless its time ends
//                             in "+": it then adds FAKE_SNIP_ADD_FORMATS (default "png")
//                             to what is there, without emptying; a time followed by "!"
//                             writes a different picture (the user clipped again), made
//                             here at FAKE_SNIP_OTHER_SIZE (default the first one's size)
//   FAKE_SNIP_HOLD=ms         each write keeps the clipboard open this long (default 0)
//   FAKE_SNIP_HELD=give-up    a write that finds the clipboard held by another program
//                             is lost without a word, as Windows 11's overlay loses it
//                             (default: it tries again for 400 ms, then loses it); the
//                             writes after a lost one go on as planned
//   FAKE_SNIP_RENDER=delayed  formats are announced with no data and rendered when a
//                             program asks (WM_RENDERFORMAT, WM_RENDERALLFORMATS)
//   FAKE_SNIP_MANAGER=ms      a clipboard manager (a process of its own) writes the same
//                             picture again this long after the overlay's last write
//   FAKE_SNIP_TEXT_DURING=t   the user copies the text t while the overlay is open
//   FAKE_SNIP_TEXT_AT=ms:t    the user copies the text t this long after the overlay's
//                             last write (while tovik stores the picture, say), and the
//                             text stays 8 s
//   FAKE_SNIP_TEXT_AFTER=t    the user copies the text t a second after a text (the
//                             path) has replaced the picture
//   FAKE_SNIP_LOG=file        appends "start <arguments>" per run; "landed" at the first
//                             write, "wrote <n>" at each, "rendered <format>" per render,
//                             "busy <why>" each time the overlay found the clipboard in
//                             another program's hands between its first and its last write
//                             (its own save would have failed), "lost <n>" for a write
//                             given up on, "manager wrote", "user
//                             copied <t>", and "gone" when --land ends
//   FAKE_SNIP_STAY=seconds    how long --land stays once the picture is there (default 0);
//                             the overlay's lander leaves earlier once its picture is
//                             replaced (default 3 s for it). Wine drops a large picture
//                             with the process that put it there
//   FAKE_SNIP_TIMES=file      appends "started <t>" when the overlay opens, "landed <t>"
//                             once its first write is on the clipboard and "last <t>" after
//                             its last, t in seconds since 1970 (the figures' clock, which
//                             Linux programs share)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_env.h"
#include "fixtures.h"
#include "platform/win32/file_system.h"
#include "platform/win32/png_image.h"
#include "platform/win32/wide.h"

namespace {

using tovik::RgbaImage;
using tovik::fakes::append_line;
using tovik::fakes::env;
using tovik::win32::narrow_lossy;
using tovik::win32::fixtures::Bytes;

void log(const std::string& line) { append_line(L"FAKE_SNIP_LOG", line); }

// How often the overlay has been opened, this time included, as the log tells.
int openings() {
  auto file = env(L"FAKE_SNIP_LOG");
  if (!file) return 0;
  auto text = tovik::win32::Win32FileSystem().read_file(narrow_lossy(*file));
  if (!text) return 0;
  int count = 0;
  for (std::size_t at = 0; (at = text->find("start ms-screenclip:", at)) != std::string::npos;
       ++at) {
    if (at == 0 || (*text)[at - 1] == '\n') ++count;
  }
  return count;
}

void mark(const char* what) {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // 100 ns steps since 1601; Unix time starts 11644473600 s later.
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const unsigned long long micros = ticks / 10 - 11644473600ULL * 1000000ULL;
  char text[64];
  std::snprintf(text, sizeof text, "%s %llu.%06llu", what, micros / 1000000, micros % 1000000);
  append_line(L"FAKE_SNIP_TIMES", text);
}

double seconds_of(const wchar_t* name, double fallback) {
  auto value = env(name);
  return value ? std::stod(*value) : fallback;
}

std::optional<Bytes> picture_png(bool other = false) {
  if (auto file = env(L"FAKE_SNIP_FILE"); file && !other) {
    auto bytes = tovik::win32::Win32FileSystem().read_file(narrow_lossy(*file));
    if (!bytes) return std::nullopt;
    return Bytes(bytes->begin(), bytes->end());
  }
  std::wstring first_size = env(L"FAKE_SNIP_SIZE").value_or(L"640x360");
  if (auto file = env(L"FAKE_SNIP_SIZE_FILE")) {
    // Read at each snip, so one running program can be given several sizes in turn.
    auto text = tovik::win32::Win32FileSystem().read_file(narrow_lossy(*file));
    if (text) {
      const std::string line = text->substr(0, text->find_first_of("\r\n "));
      if (line.find('x') != std::string::npos) first_size.assign(line.begin(), line.end());
    }
  }
  const std::wstring size = other ? env(L"FAKE_SNIP_OTHER_SIZE").value_or(first_size) : first_size;
  const std::size_t x = size.find(L'x');
  const auto width = std::stoul(size.substr(0, x)), height = std::stoul(size.substr(x + 1));
  RgbaImage image = tovik::win32::fixtures::pattern(width, height, true);
  if (env(L"FAKE_SNIP_PICTURE") == L"dense") {
    // Noise: nothing for the PNG's compression to find.
    std::uint64_t state = ::GetTickCount64() * 2654435761u + ::GetCurrentProcessId() + other;
    for (auto& byte : image.pixels) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
  }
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

HGLOBAL global_text(const std::wstring& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
  return global_copy(Bytes(bytes, bytes + (text.size() + 1) * sizeof(wchar_t)));
}

// One write of the overlay: when (ms after the first), and whether it adds to what is
// there instead of emptying the clipboard first.
struct Write {
  int at = 0;
  bool add = false;
  bool other = false;  // a different picture
};

std::vector<Write> planned_writes() {
  std::vector<Write> writes;
  std::wstring list = env(L"FAKE_SNIP_WRITES").value_or(L"0");
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(L',', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    if (!item.empty()) {
      const bool add = item.back() == L'+';
      if (add) item.pop_back();
      const bool other = !item.empty() && item.back() == L'!';
      if (other) item.pop_back();
      writes.push_back({std::stoi(item), add, other});
    }
    start = end + 1;
  }
  if (writes.empty()) writes.push_back({});
  return writes;
}

// The overlay: its picture in every format it offers, its window (the clipboard's
// owner, which renders delayed formats), and what it noticed.
class Overlay {
 public:
  Bytes png;
  Bytes dib;
  bool delayed = false;
  DWORD hold = 0;
  HWND window = nullptr;
  bool writing = false;    // between the first write and the last one
  bool owner = false;      // the clipboard's data is this process's
  DWORD own_sequence = 0;  // the counter after this process's last change
  bool busy_reported = false;
  bool give_up = false;  // a write that finds the clipboard held is lost
  bool landed = false;   // one of its writes reached the clipboard

  UINT png_format() const {
    static const UINT format = ::RegisterClipboardFormatW(L"PNG");
    return format;
  }
  const Bytes* bytes_of(UINT format) const {
    if (format == png_format()) return &png;
    if (format == CF_DIBV5) return &dib;
    return nullptr;
  }

  // Each stretch of disturbance is told once, with the window that has the clipboard
  // open if there is one.
  void busy(const std::string& why) {
    if (!writing || busy_reported) return;
    busy_reported = true;
    std::string line = "busy " + why;
    if (const HWND open_by = ::GetOpenClipboardWindow(); open_by && open_by != window) {
      wchar_t name[64] = L"";
      ::GetClassNameW(open_by, name, 64);
      DWORD process = 0;
      ::GetWindowThreadProcessId(open_by, &process);
      line += " (open by " + narrow_lossy(name) + ", process " + std::to_string(process) + ")";
    }
    log(line);
  }
  void calm() { busy_reported = false; }

  bool open() {
    for (int attempt = 0; attempt < (give_up ? 1 : 200); ++attempt) {
      if (::OpenClipboard(window)) return true;
      busy("the clipboard would not open");
      ::Sleep(2);
    }
    return false;
  }

  void put(const std::wstring& formats) {
    for (const UINT format : {png_format(), UINT{CF_DIBV5}}) {
      const bool wanted = format == png_format() ? formats.find(L"png") != std::wstring::npos
                                                 : formats.find(L"dibv5") != std::wstring::npos;
      if (!wanted) continue;
      ::SetClipboardData(format, delayed ? nullptr : global_copy(*bytes_of(format)));
    }
    if (formats.find(L"jfif") != std::wstring::npos) {
      ::SetClipboardData(::RegisterClipboardFormatW(L"JFIF"), global_copy(png));
    }
    if (formats.find(L"emf") != std::wstring::npos) {
      const HDC recorder = ::CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
      if (recorder) ::SetClipboardData(CF_ENHMETAFILE, ::CloseEnhMetaFile(recorder));
    }
  }

  bool write(const Write& w, const std::wstring& formats, const std::wstring& add_formats) {
    if (!open()) return false;
    if (!w.add) ::EmptyClipboard();
    put(w.add ? add_formats : formats);
    if (hold) ::Sleep(hold);
    ::CloseClipboard();
    owner = true;
    own_sequence = ::GetClipboardSequenceNumber();
    return true;
  }

  // Between writes the overlay wants the clipboard for its own save: another program
  // that has it open, or that changed it, is what makes that save fail.
  void watch() {
    const HWND open_by = ::GetOpenClipboardWindow();
    if (open_by && open_by != window) {
      busy("another program had the clipboard open");
    } else if (::GetClipboardSequenceNumber() != own_sequence) {
      busy("another program changed the clipboard");
    } else if (::OpenClipboard(window)) {
      ::CloseClipboard();
      calm();
    } else {
      busy("the clipboard would not open");
    }
  }
};

Overlay* the_overlay = nullptr;

LRESULT CALLBACK overlay_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Overlay* overlay = the_overlay;
  if (!overlay) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_RENDERFORMAT:
      // Another program has the clipboard open and asks for the data now.
      overlay->busy("another program read the clipboard");
      if (const Bytes* bytes = overlay->bytes_of(static_cast<UINT>(wparam))) {
        ::SetClipboardData(static_cast<UINT>(wparam), global_copy(*bytes));
        log(wparam == CF_DIBV5 ? "rendered dibv5" : "rendered png");
      }
      return 0;
    case WM_RENDERALLFORMATS:
      if (::OpenClipboard(window)) {
        if (::GetClipboardOwner() == window) {
          for (const UINT format : {overlay->png_format(), UINT{CF_DIBV5}}) {
            if (::IsClipboardFormatAvailable(format)) {
              ::SetClipboardData(format, global_copy(*overlay->bytes_of(format)));
            }
          }
        }
        ::CloseClipboard();
      }
      return 0;
    case WM_DESTROYCLIPBOARD:
      overlay->owner = false;
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// Runs the window's messages (render requests above all) until `until`, or until
// `done` says so; `done` is asked about every millisecond.
template <typename Done>
void pump_until(ULONGLONG until, Done done) {
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (done() || ::GetTickCount64() >= until) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

void pump_until(ULONGLONG until) {
  pump_until(until, [] { return false; });
}

HWND make_window(const wchar_t* name) {
  WNDCLASSW klass{};
  klass.lpfnWndProc = overlay_window;
  klass.hInstance = ::GetModuleHandleW(nullptr);
  klass.lpszClassName = name;
  ::RegisterClassW(&klass);
  return ::CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

bool set_text(HWND window, const std::wstring& text) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::OpenClipboard(window)) {
      ::EmptyClipboard();
      ::SetClipboardData(CF_UNICODETEXT, global_text(text));
      ::CloseClipboard();
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

// Starts a copy of this program with `arguments`, released at once.
bool start_self(const std::wstring& arguments) {
  wchar_t self[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  std::wstring line = L"\"" + std::wstring(self, length) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

// The user, a second after a text has taken the picture's place.
void copy_text_after_path(HWND window, const std::wstring& text, ULONGLONG give_up) {
  while (::GetTickCount64() < give_up) {
    if (::IsClipboardFormatAvailable(CF_UNICODETEXT)) {
      ::Sleep(1000);
      if (set_text(window, text)) log("user copied " + narrow_lossy(text));
      return;
    }
    ::Sleep(10);
  }
}

int land(bool until_replaced) {
  const auto text_during = env(L"FAKE_SNIP_TEXT_DURING");
  const double delay = seconds_of(L"FAKE_SNIP_DELAY", 0.3);
  Overlay overlay;
  the_overlay = &overlay;
  overlay.window = make_window(L"tovik-overlay-stand-in");
  if (text_during) {
    // The messages run meanwhile, as in any program that owns the clipboard.
    pump_until(::GetTickCount64() + static_cast<ULONGLONG>(delay * 500));
    if (set_text(overlay.window, *text_during)) log("user copied " + narrow_lossy(*text_during));
    pump_until(::GetTickCount64() + static_cast<ULONGLONG>(delay * 500));
  } else {
    ::Sleep(static_cast<DWORD>(delay * 1000));
  }
  auto png = picture_png();
  if (!png) return 1;
  auto image = tovik::win32::decode_png(*png);
  if (!image) return 1;
  overlay.png = *png;
  overlay.dib = tovik::win32::fixtures::dib(*image, {.header_size = 124});
  overlay.delayed = env(L"FAKE_SNIP_RENDER") == L"delayed";
  overlay.hold = static_cast<DWORD>(seconds_of(L"FAKE_SNIP_HOLD", 0));
  overlay.give_up = env(L"FAKE_SNIP_HELD") == L"give-up";
  const std::wstring formats = env(L"FAKE_SNIP_FORMATS").value_or(L"png,dibv5");
  const std::wstring add_formats = env(L"FAKE_SNIP_ADD_FORMATS").value_or(L"png");

  const std::vector<Write> writes = planned_writes();
  // Made before the first write: a large picture takes longer to make than a gap.
  std::optional<Bytes> other_png, other_dib;
  for (const Write& w : writes) {
    if (!w.other || other_png) continue;
    other_png = picture_png(true);
    if (!other_png) return 1;
    auto other_image = tovik::win32::decode_png(*other_png);
    if (!other_image) return 1;
    other_dib = tovik::win32::fixtures::dib(*other_image, {.header_size = 124});
  }
  // The gaps count from the moment the first write is on the clipboard.
  ULONGLONG first = 0;
  for (std::size_t n = 0; n < writes.size(); ++n) {
    if (n > 0) {
      pump_until(first + static_cast<ULONGLONG>(writes[n].at), [&] {
        overlay.watch();
        return false;
      });
    }
    if (writes[n].other && other_png) {
      overlay.png = std::move(*other_png);
      overlay.dib = std::move(*other_dib);
      other_png.reset();
    }
    const bool wrote = overlay.write(writes[n], formats, add_formats);
    if (n == 0) {
      first = ::GetTickCount64();
      overlay.writing = writes.size() > 1;
    }
    if (wrote && !overlay.landed) {
      overlay.landed = true;
      mark("landed");
      log("landed");
    }
    log((wrote ? "wrote " : "lost ") + std::to_string(n + 1));
  }
  overlay.writing = false;
  mark("last");
  const ULONGLONG last = ::GetTickCount64();
  if (auto text_at = env(L"FAKE_SNIP_TEXT_AT")) {
    const std::size_t colon = text_at->find(L':');
    const std::wstring text = text_at->substr(colon + 1);
    pump_until(last + static_cast<ULONGLONG>(std::stoi(text_at->substr(0, colon))));
    if (set_text(overlay.window, text)) log("user copied " + narrow_lossy(text));
    // Wine drops the text with the process that put it there.
    pump_until(::GetTickCount64() + 8000);
  }

  if (auto manager = env(L"FAKE_SNIP_MANAGER")) {
    // The picture that the manager saw, handed to it in a file of its own.
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    ::GetTempFileNameW(folder, L"snp", 0, file);
    (void)tovik::win32::Win32FileSystem().write_file(
        narrow_lossy(file),
        std::string_view(reinterpret_cast<const char*>(overlay.png.data()), overlay.png.size()));
    start_self(L"--manager " + *manager + L" \"" + file + L"\"");
  }

  const auto stay = env(L"FAKE_SNIP_STAY");
  const double seconds = stay ? std::stod(*stay) : until_replaced ? 3.0 : 0.0;
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  // Delayed formats are rendered for as long as this process owns them; once another
  // program has emptied the clipboard there is nothing of ours left to keep.
  pump_until(end, [&] {
    return until_replaced && (!overlay.owner || ::GetClipboardOwner() != overlay.window);
  });
  if (auto text_after = env(L"FAKE_SNIP_TEXT_AFTER")) {
    copy_text_after_path(overlay.window, *text_after, ::GetTickCount64() + 10000);
    pump_until(::GetTickCount64() + 3000);
  }
  the_overlay = nullptr;
  ::DestroyWindow(overlay.window);
  log("gone");
  return 0;
}

// A clipboard manager: writes the picture it kept once more, `after_ms` later.
int manage(int after_ms, const std::wstring& file) {
  auto bytes = tovik::win32::Win32FileSystem().read_file(narrow_lossy(file));
  ::DeleteFileW(file.c_str());
  if (!bytes) return 1;
  Overlay manager;
  manager.png = Bytes(bytes->begin(), bytes->end());
  auto image = tovik::win32::decode_png(manager.png);
  if (!image) return 1;
  manager.dib = tovik::win32::fixtures::dib(*image, {.header_size = 124});
  manager.window = make_window(L"tovik-manager-stand-in");
  ::Sleep(static_cast<DWORD>(after_ms));
  if (!manager.write({}, L"png,dibv5", L"")) return 1;
  log("manager wrote");
  // As the overlay: the data goes with the process under Wine. Its messages are run
  // meanwhile, as a program that owns the clipboard must: another program's
  // EmptyClipboard waits for the owner's WM_DESTROYCLIPBOARD.
  const DWORD mine = ::GetClipboardSequenceNumber();
  pump_until(::GetTickCount64() + 3000, [&] { return ::GetClipboardSequenceNumber() != mine; });
  ::DestroyWindow(manager.window);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--land") {
    return land(argc == 3 && std::wstring(argv[2]) == L"--until-replaced");
  }
  if (argc == 4 && std::wstring(argv[1]) == L"--manager") {
    return manage(std::stoi(argv[2]), argv[3]);
  }
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + narrow_lossy(argv[i]);
  log("start " + arguments);
  if (argc < 2 || std::wstring(argv[1]) != L"ms-screenclip:") return 0;
  mark("started");
  if (env(L"FAKE_SNIP") == L"cancel") return 0;
  if (env(L"FAKE_SNIP") == L"cancel-once" && openings() <= 1) return 0;
  return start_self(L"--land --until-replaced") ? 0 : 1;
}
