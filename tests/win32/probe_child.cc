// A small Windows program that the process runner's tests start, one behaviour per
// first argument:
//   argv ARGS...        writes each argument as UTF-8 followed by a NUL byte
//   exit CODE           ends with that exit code
//   flood BYTES         writes BYTES bytes of a fixed pattern (byte i is i % 251)
//   stderr BYTES        writes BYTES bytes to standard error, then "done" to output
//   both BYTES          writes BYTES bytes to standard error, then to standard output,
//                       then "end" to standard error
//   tree PIDFILE        starts a grandchild (`sleep`), writes "<own pid> <its pid>" to
//                       PIDFILE, then sleeps
//   run-tree PIDFILE    runs `tree PIDFILE` through the program's process runner and
//                       waits for it (ended by the test, as a user's task manager does)
//   linger              starts a grandchild that keeps the output pipe open and sleeps,
//                       writes "parent done" and ends
//   sleep MS            sleeps
//   touch FILE          creates FILE
//   hold-alt-s EVENT MS registers Alt+S, signals the named event, keeps it for MS
//   launch-marked FILE PROGRAM ARG
//                       appends "launching <t>" to FILE (t in seconds since 1970), then
//                       starts PROGRAM ARG with a bare CreateProcessW and ends: what Wine
//                       takes to start a process, for the figures
//   open-clipboard      opens the clipboard and closes it again: what a Wine process
//                       pays for its first clipboard open, for the figures
//   handles NAME        writes "<handles> <threads>" of the running process whose
//                       program file is NAME (tovik.exe, say), for bench/soak; -1
//                       handles when the system does not list them
// With no argument it appends its own path and command line to the file named by
// TOVIK_RECORD_LOG: copies of it stand in for programs that must (or must not) run.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/win32/process_runner.h"
#include "platform/win32/wide.h"

namespace {

using tovik::win32::narrow_lossy;

void write_out(HANDLE out, const std::string& bytes) {
  DWORD written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += written) {
    if (!::WriteFile(out, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written,
                     nullptr)) {
      ::ExitProcess(90);
    }
  }
}

HANDLE stdout_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

std::wstring own_path() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::wstring(path, length);
}

PROCESS_INFORMATION start_self(const std::wstring& arguments, bool inherit) {
  std::wstring line = L"\"" + own_path() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(own_path().c_str(), line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                        0, nullptr, nullptr, &startup, &info)) {
    ::ExitProcess(91);
  }
  return info;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

void append_to(const std::wstring& file, const std::string& line) {
  const HANDLE log =
      ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  write_out(log, line);
  ::CloseHandle(log);
}

int record() {
  wchar_t file[MAX_PATH * 4];
  if (::GetEnvironmentVariableW(L"TOVIK_RECORD_LOG", file, MAX_PATH * 4) == 0) return 0;
  append_to(file, narrow_lossy(own_path()) + "|" + narrow_lossy(::GetCommandLineW()) + "\n");
  return 0;
}

// Seconds since 1970 with microseconds, the clock Linux programs share.
std::string now_text() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // 100 ns steps since 1601; Unix time starts 11644473600 s later.
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const unsigned long long micros = ticks / 10 - 11644473600ULL * 1000000ULL;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", micros / 1000000, micros % 1000000);
  return text;
}

int launch_marked(const wchar_t* file, const wchar_t* program, const wchar_t* argument) {
  std::wstring line = L"\"" + std::wstring(program) + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  append_to(file, "launching " + now_text() + "\n");
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return 5;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return 0;
}

// Every handle of the system, as NtQuerySystemInformation(SystemHandleInformation)
// lists them; Wine answers this, while GetProcessHandleCount of another process
// reports 0 there.
struct HandleEntry {
  USHORT owner;
  USHORT creator_back_trace;
  UCHAR object_type;
  UCHAR attributes;
  USHORT value;
  PVOID object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry handles[1];
};
using QuerySystemInformation = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);

long handles_owned_by(DWORD pid) {
  const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  constexpr int kSystemHandleInformation = 16;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ULONG needed = 0;
    const LONG status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) break;
    if (buffer.size() > (std::size_t{1} << 28)) return -1;
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  long owned = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->handles[i].owner == static_cast<USHORT>(pid)) ++owned;
  }
  return owned;
}

int handles_of(const std::wstring& name) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 3;
  PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
  int status = 3;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, name.c_str()) != 0) continue;
    write_out(stdout_handle(), std::to_string(handles_owned_by(entry.th32ProcessID)) + " " +
                                   std::to_string(entry.cntThreads) + "\n");
    status = 0;
    break;
  }
  ::CloseHandle(snapshot);
  return status;
}

int open_clipboard() {
  if (!::OpenClipboard(nullptr)) return 6;
  ::CloseClipboard();
  return 0;
}

int hold_alt_s(const wchar_t* event_name, DWORD ms) {
  if (!::RegisterHotKey(nullptr, 1, MOD_ALT | MOD_NOREPEAT, 0x53)) return 3;
  const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
  if (event) ::SetEvent(event);
  ::Sleep(ms);
  ::UnregisterHotKey(nullptr, 1);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return record();
  const std::wstring mode = argv[1];
  if (mode == L"argv") {
    std::string out;
    for (int i = 2; i < argc; ++i) out += narrow_lossy(argv[i]) + '\0';
    write_out(stdout_handle(), out);
    return 0;
  }
  if (mode == L"exit" && argc > 2) return std::stoi(argv[2]);
  if (mode == L"flood" && argc > 2) {
    write_out(stdout_handle(), pattern(std::stoul(argv[2])));
    return 0;
  }
  if (mode == L"stderr" && argc > 2) {
    write_out(::GetStdHandle(STD_ERROR_HANDLE), pattern(std::stoul(argv[2])));
    write_out(stdout_handle(), "done");
    return 0;
  }
  if (mode == L"both" && argc > 2) {
    const std::string bytes = pattern(std::stoul(argv[2]));
    write_out(::GetStdHandle(STD_ERROR_HANDLE), bytes);
    write_out(stdout_handle(), bytes);
    write_out(::GetStdHandle(STD_ERROR_HANDLE), "end");
    return 0;
  }
  if (mode == L"tree" && argc > 2) {
    const PROCESS_INFORMATION grandchild = start_self(L"sleep 600000", false);
    append_to(argv[2], std::to_string(::GetCurrentProcessId()) + " " +
                           std::to_string(grandchild.dwProcessId));
    ::Sleep(600000);
    return 0;
  }
  if (mode == L"run-tree" && argc > 2) {
    tovik::win32::Win32ProcessRunner runner;
    auto ran = runner.run({.program = "probe_child.exe",
                           .args = {"tree", narrow_lossy(argv[2])},
                           .timeout = std::chrono::minutes(10)});
    return ran ? 0 : 4;
  }
  if (mode == L"linger") {
    start_self(L"sleep 600000", true);
    write_out(stdout_handle(), "parent done");
    return 0;
  }
  if (mode == L"sleep" && argc > 2) {
    ::Sleep(static_cast<DWORD>(std::stoul(argv[2])));
    return 0;
  }
  if (mode == L"touch" && argc > 2) {
    append_to(argv[2], "");
    return 0;
  }
  if (mode == L"hold-alt-s" && argc > 3) return hold_alt_s(argv[2], std::stoul(argv[3]));
  if (mode == L"launch-marked" && argc > 4) return launch_marked(argv[2], argv[3], argv[4]);
  if (mode == L"open-clipboard") return open_clipboard();
  if (mode == L"handles" && argc > 2) return handles_of(argv[2]);
  return 2;
}
