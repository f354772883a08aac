// Stand-in for wsl.exe in the Windows tests, the counterpart of tests/fakes/wsl.exe:
// placed beside the program under test, it is what that program's bare "wsl.exe" finds.
// Every answer and failure is set by environment variables:
//
//   FAKE_WSL_LOG=file       append one line per run: each argument followed by a NUL byte
//   FAKE_WSL_SLEEP=seconds  sleep this long before answering (a hung wsl.exe)
//   FAKE_WSL_HOLD=file      while this file exists, wait before answering (a hung
//                           wsl.exe that the test lets go of by removing the file)
//   FAKE_WSL_EXIT=code      end every run with this code and no output
//
//   wsl.exe -l -q                     lists FAKE_WSL_DISTROS (names separated by commas),
//                                     each followed by CR LF, in UTF-16LE like the real
//                                     one, or in UTF-8 when FAKE_WSL_LIST_ENCODING=utf8
//   wsl.exe -d D -- whoami            prints FAKE_WSL_USER and a line feed (nothing when
//                                     unset); FAKE_WSL_WHOAMI_EXIT sets the exit code
//   wsl.exe -d D --exec mkdir -p DIR  creates \\wsl$\D\DIR through the share, as the real
//   wsl.exe -d D -- mkdir -p DIR      one does inside the distribution
//
// When FAKE_WSL_DISTROS is set, -d with a name not in that list fails with code 1, as
// the real one does for an unknown distribution. Anything else fails with code 2.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_env.h"
#include "platform/win32/file_system.h"
#include "platform/win32/wide.h"

namespace {

using tovik::win32::narrow_lossy;

using tovik::fakes::env;

void write_to(HANDLE out, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void log_run(int argc, wchar_t** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += narrow_lossy(argv[i]) + '\0';
  tovik::fakes::append_line(L"FAKE_WSL_LOG", line);
}

std::vector<std::wstring> distros() {
  std::vector<std::wstring> names;
  const std::wstring list = env(L"FAKE_WSL_DISTROS").value_or(L"");
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(L',', start);
    names.push_back(list.substr(start, comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return names;
}

int list() {
  if (!env(L"FAKE_WSL_DISTROS")) return 0;
  std::wstring text;
  for (const std::wstring& name : distros()) text += name + L"\r\n";
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (env(L"FAKE_WSL_LIST_ENCODING") == L"utf8") {
    write_to(out, narrow_lossy(text));
  } else {
    write_to(out, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  }
  return 0;
}

bool known(const std::wstring& distro) {
  if (!env(L"FAKE_WSL_DISTROS")) return true;
  for (const std::wstring& name : distros()) {
    if (name == distro) return true;
  }
  return false;
}

int mkdir_in(const std::wstring& distro, std::wstring dir) {
  for (wchar_t& c : dir) {
    if (c == L'/') c = L'\\';
  }
  while (!dir.empty() && dir.front() == L'\\') dir.erase(0, 1);
  tovik::win32::Win32FileSystem files;
  auto made = files.create_directories(narrow_lossy(L"\\\\wsl$\\" + distro + L"\\" + dir));
  if (made) return 0;
  write_to(::GetStdHandle(STD_ERROR_HANDLE), "mkdir: " + made.error() + "\n");
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  log_run(argc, argv);
  if (auto seconds = env(L"FAKE_WSL_SLEEP"))
    ::Sleep(static_cast<DWORD>(std::stod(*seconds) * 1000));
  if (auto hold = env(L"FAKE_WSL_HOLD")) {
    while (::GetFileAttributesW(hold->c_str()) != INVALID_FILE_ATTRIBUTES) ::Sleep(50);
  }
  if (auto code = env(L"FAKE_WSL_EXIT")) return std::stoi(*code);

  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == L"-l" || args[0] == L"--list")) return list();
  if (args.size() >= 2 && (args[0] == L"-d" || args[0] == L"--distribution")) {
    const std::wstring& distro = args[1];
    if (!known(distro)) {
      write_to(::GetStdHandle(STD_ERROR_HANDLE),
               "There is no distribution with the supplied name.\n");
      return 1;
    }
    const std::vector<std::wstring> command(args.begin() + 2, args.end());
    const bool separated = !command.empty() && (command[0] == L"--" || command[0] == L"--exec");
    const std::vector<std::wstring> words(command.begin() + (separated ? 1 : 0), command.end());
    if (words == std::vector<std::wstring>{L"whoami"}) {
      if (auto user = env(L"FAKE_WSL_USER"))
        write_to(::GetStdHandle(STD_OUTPUT_HANDLE), narrow_lossy(*user) + "\n");
      return std::stoi(env(L"FAKE_WSL_WHOAMI_EXIT").value_or(L"0"));
    }
    if (words.size() == 3 && words[0] == L"mkdir" && words[1] == L"-p")
      return mkdir_in(distro, words[2]);
  }
  write_to(::GetStdHandle(STD_ERROR_HANDLE), "fake wsl.exe: unsupported arguments\n");
  return 2;
}
