#include "windows_program.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app/startup.h"
#include "packed_page/packed_files.h"
#include "platform/win32/clipboard.h"
#include "platform/win32/clipboard_changes.h"
#include "platform/win32/console_output.h"
#include "platform/win32/environment.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/file_system.h"
#include "platform/win32/global_hotkey.h"
#include "platform/win32/large_blocks.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/shell.h"
#include "platform/win32/stack_thread.h"
#include "platform/win32/system_error.h"
#include "platform/win32/system_library.h"
#include "platform/win32/tray_icon.h"
#include "platform/win32/webview_page.h"
#include "platform/win32/wide.h"
#include "program_entry.h"
#include "windows_save_clipboard.h"

namespace tovik {
namespace {

// The settings file as a Windows user finds it.
std::string settings_location() {
  // Shown in the help text as it stands; %APPDATA% is not expanded.
  return "%APPDATA%\\" + std::string(app_identity().identifier) + "\\settings.json";
}

constexpr std::string_view kHelpAliases[] = {"/?"};

// Started from the Start menu, tovik.exe has no console: a failed start says why on
// the screen, and the process ends once the user has read it.
void show_start_failure(const std::string& reason) {
  const std::wstring text =
      win32::widen(start_failure_text(reason, settings_location())).value_or(L"?");
  const std::wstring title = win32::widen(kStartFailureTitle).value_or(L"tovik");
  ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

// One tovik per session: a second tray icon without the hotkey (which the first one
// holds) would help nobody. The name is the session's, so another user's tovik does
// not count. The running tovik is the one that owns the mutex: only one thread can own
// it, the ownership passes on when its owner lets go or ends (abandoned), and, unlike
// the name's existence, it is not kept by the handles of starts that only ask.
constexpr wchar_t kRunningMutex[] = L"Local\\com.orvanstead.tovik.running";

bool take_ownership(HANDLE mutex) {
  const DWORD taken = ::WaitForSingleObject(mutex, 0);
  return taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
}

enum class Asked { Shown, NoAnswer, TookOver };

// The running tovik shows its HUD; its tray window appears with its tray, a moment
// after it started, so a start that follows another closely waits for it. A tovik
// that lets the mutex go meanwhile (its start failed, or it quit) is not waited for:
// this start goes ahead instead.
Asked ask_running_tovik_to_show(HANDLE mutex) {
  const UINT show = ::RegisterWindowMessageW(win32::Win32Tray::kShowRequest);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const HWND tray = ::FindWindowW(win32::Win32Tray::kWindowClass, nullptr)) {
      DWORD running = 0;
      ::GetWindowThreadProcessId(tray, &running);
      // The user started this process, so it may hand the foreground to the HUD.
      ::AllowSetForegroundWindow(running);
      ::PostMessageW(tray, show, 0, 0);
      return Asked::Shown;
    }
    if (take_ownership(mutex)) return Asked::TookOver;
    ::Sleep(100);
  }
  return Asked::NoAnswer;
}

}  // namespace

int run_windows_program(int argc, wchar_t** argv) {
  win32::restrict_dll_search();
  win32::connect_to_parent_console();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::narrow_lossy(argv[i]));
  const std::string settings = settings_location();
  const ProgramArguments arguments = answer_program_arguments(
      args, {.program_name = "tovik.exe", .settings_path = settings, .help_aliases = kHelpAliases});
  if (arguments.outcome != ArgumentsOutcome::CarryOut) return exit_code_of(arguments.outcome);
  const CommandLine& command = arguments.command;
  if (command.mode == ProgramMode::SaveClipboard) return run_windows_save_clipboard(command.save);
  if (command.mode == ProgramMode::PastePng) return run_windows_paste_png(command.save);

  const win32::UniqueHandle running(::CreateMutexW(nullptr, FALSE, kRunningMutex));
  if (!running) {
    std::fprintf(stderr, "tovik: cannot tell whether another tovik runs (%s); starting\n",
                 win32::last_error_message().c_str());
  } else if (!take_ownership(running.get())) {
    switch (ask_running_tovik_to_show(running.get())) {
      case Asked::Shown:
        std::fputs("tovik: already running; its HUD is shown\n", stderr);
        return 0;
      case Asked::NoAnswer:
        std::fputs("tovik: already running, but it did not answer\n", stderr);
        return 0;
      case Asked::TookOver:
        break;
    }
  }

  // This thread runs the event loop: the hotkey, the tray and the clipboard's owner
  // live on its message-only window.
  auto loop = win32::EventLoop::create();
  if (!loop) {
    std::fprintf(stderr, "tovik: %s\n", loop.error().c_str());
    return kExitStartFailed;
  }
  win32::Win32Environment environment;
  win32::Win32FileSystem files;
  win32::Win32ProcessRunner runner;
  // Without change notices a capture still sees the picture, only later.
  auto changes = win32::ClipboardChanges::listen(**loop);
  win32::Win32Clipboard clipboard((*loop)->window(), std::chrono::milliseconds(200),
                                  changes ? changes->get() : nullptr);
  win32::Win32Hotkey hotkey(**loop);
  win32::Win32Tray tray(**loop);

  const DesktopPlatform platform{
      .hotkey = hotkey,
      .tray = tray,
      .clipboard = clipboard,
      .runner = runner,
      .files = files,
      .environment = environment,
      .embedded = packed_web_files(),
      .run_on_thread = win32::run_on_thread_with_stack,
      .create_shell =
          [&](ShellDescription description) -> std::expected<std::unique_ptr<Shell>, std::string> {
#ifndef NDEBUG
        description.developer_tools = true;
#endif
        auto shell = win32::Win32Shell::create(std::move(description), **loop, runner);
        if (!shell) return std::unexpected(shell.error());
        return std::unique_ptr<Shell>(std::move(*shell));
      },
      .end_process = end_process_at_once,
      .give_back_memory = win32::release_kept_blocks,
      .page_origins = win32::webview_origins(),
      .show_start_failure =
          [&running](const std::string& reason) {
            // Nothing runs any more: a start made while the box is up (the file
            // corrected, or not) goes ahead on its own instead of waiting for a tray.
            if (running) ::ReleaseMutex(running.get());
            show_start_failure(reason);
          },
      .listen_for_show_requests =
          [&tray](std::function<void()> show_hud) { tray.on_show_request(std::move(show_hud)); }};
  return run_application(platform);
}

}  // namespace tovik
