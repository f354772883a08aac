// The stand-in runtime's machinery: the journal of what the program called, the
// count of live objects, the message-only window that raises completions and events
// later on the caller's thread, and the test's control commands (WM_COPYDATA).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace standin {

/// The window class the test's driver finds the stand-in by (a message-only window).
inline constexpr wchar_t kControlClass[] = L"TovikWebView2StandIn";

/// Objects of the stand-in alive now.
extern std::atomic<long> g_live;

/// Appends one line to the file named by TOVIK_STANDIN_JOURNAL (nothing when unset).
void journal(std::string_view line);

/// Whether TOVIK_STANDIN_FAIL (a comma-separated list) names `mode`.
bool failing(std::string_view mode);

/// Runs `work` later on the thread that created the runtime, from its message loop.
void post(std::function<void()> work);

/// The control window on the calling thread; made once. Commands that arrive
/// go to `on_command`.
void start_runtime(std::function<void(const std::string&)> on_command);

/// Whether work is running from `post` right now.
bool in_posted_work();

std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);
/// A copy the caller frees with CoTaskMemFree.
LPWSTR co_task_copy(std::wstring_view text);

}  // namespace standin
