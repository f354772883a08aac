/*
 * Runs queued work one item at a time from a window's message loop and turns control messages into
 * such work. post puts a function in the queue and posts a message to the control window;
 * control_proc then takes one item out and runs it on the thread that made the window. A
 * WM_COPYDATA command takes the same path to the callback given to start_runtime, which must come
 * before the first post. The queue is guarded by a mutex, while the flag for running work belongs
 * to the window's thread.
 */
#include "runtime.h"

#include <objbase.h>

#include <deque>
#include <mutex>
#include <vector>

namespace standin {

std::atomic<long> g_live{0};

namespace {

constexpr UINT kRunPosted = WM_APP + 1;

struct Runtime {
  HWND window = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  std::function<void(const std::string&)> on_command;
  bool running_posted = false;
};

Runtime& runtime() {
  static Runtime* one = new Runtime;  // lives as long as the process
  return *one;
}

std::wstring variable(const wchar_t* name) {
  // With no buffer the size includes the terminator, and the second call returns the length
  // without it: "abc" gives 4, then 3. An unset variable gives an empty string.
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Runtime& r = runtime();
  if (message == kRunPosted) {
    std::function<void()> work;
    {
      // Held only while taking the item out: the work itself may call post, which locks the same
      // mutex.
      std::lock_guard lock(r.mutex);
      if (r.queue.empty()) return 0;
      work = std::move(r.queue.front());
      r.queue.pop_front();
    }
    // Work may run a message loop that dispatches the next item inside it. Restoring the saved
    // value keeps the flag true for the outer work.
    const bool outer = r.running_posted;
    r.running_posted = true;
    work();
    r.running_posted = outer;
    return 0;
  }
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // Copied because the sender's buffer is valid only during this message.
    std::string command(static_cast<const char*>(data->lpData), data->cbData);
    // Handled later, as the page's own doings would be: never inside the sender's call.
    post([command = std::move(command)] {
      if (runtime().on_command) runtime().on_command(command);
    });
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void journal(std::string_view line) {
  static const std::wstring path = variable(L"TOVIK_STANDIN_JOURNAL");
  if (path.empty()) return;
  const HANDLE file =
      ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text(line);
  text += '\n';
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

bool failing(std::string_view mode) {
  // Commas around both sides make whole names match: "navigation-1" is not found in
  // ",navigation-12,". Spaces in the list are not trimmed.
  static const std::string modes = "," + narrow(variable(L"TOVIK_STANDIN_FAIL")) + ",";
  return modes.find("," + std::string(mode) + ",") != std::string::npos;
}

void post(std::function<void()> work) {
  Runtime& r = runtime();
  {
    std::lock_guard lock(r.mutex);
    // Queued before the message is posted, so the message finds its item.
    r.queue.push_back(std::move(work));
  }
  ::PostMessageW(r.window, kRunPosted, 0, 0);
}

void start_runtime(std::function<void(const std::string&)> on_command) {
  Runtime& r = runtime();
  r.on_command = std::move(on_command);
  // A later call replaces the callback but keeps the window and its thread.
  if (r.window) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = control_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kControlClass;
  ::RegisterClassW(&window_class);
  r.window = ::CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
}

bool in_posted_work() { return runtime().running_posted; }

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

LPWSTR co_task_copy(std::wstring_view text) {
  // One extra character for the terminator; null when the allocation fails.
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

}  // namespace standin
