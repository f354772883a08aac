/*
 * Turns a program name into the path of an existing file. find_program() completes the name with
 * an extension, then either checks a name with a folder part directly or tries a bare one in each
 * folder from search_folders(), where the first match wins. The folder list is built anew for each
 * bare name, so a change to this process's PATH counts from the next search.
 */
#include "platform/win32/program_search.h"

#include <windows.h>

#include <vector>

#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

// GetModuleFileNameW, GetSystemDirectoryW and the like report a path that did not fit by
// returning a length at or past the buffer's; grow and ask again.
template <typename Fetch>
std::wstring fetch_path(Fetch fetch) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = fetch(buffer.data(), static_cast<UINT>(buffer.size()));
    // Zero means the call failed; the empty path this gives is skipped as a folder by
    // find_program().
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring own_folder() {
  std::wstring path = fetch_path(
      [](wchar_t* buffer, UINT size) { return ::GetModuleFileNameW(nullptr, buffer, size); });
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring environment_path() {
  // Without a buffer the call returns the size including the terminating null, or zero when there
  // is no such variable.
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), size));
  return value;
}

// "C:bin" and "\bin" are refused: the first depends on the current folder of drive C, the second
// on the current drive.
bool is_absolute(std::wstring_view folder) {
  return folder.starts_with(L"\\\\") ||
         (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/'));
}

std::vector<std::wstring> search_folders() {
  std::vector<std::wstring> folders = {
      own_folder(), fetch_path([](wchar_t* b, UINT n) { return ::GetSystemDirectoryW(b, n); }),
      fetch_path([](wchar_t* b, UINT n) { return ::GetWindowsDirectoryW(b, n); })};
  const std::wstring path = environment_path();
  // For "C:\a;D:\b" (9 characters) start goes 0, 5, 10 and the loop ends. A trailing semicolon
  // gives one last empty entry, which is_absolute() refuses.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    // Left in place, the quotes would make is_absolute() refuse the folder, since the colon would
    // no longer be its second character.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // A relative entry (".", "bin") would bring the current folder back into the search.
    if (is_absolute(folder)) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::expected<std::wstring, std::string> find_program(std::string_view name) {
  auto wide = widen(name);
  if (!wide || wide->empty()) return std::unexpected(system_message(ERROR_INVALID_NAME));
  std::wstring file = std::move(*wide);
  const std::size_t last_part = file.find_last_of(L"\\/:");
  const std::wstring_view base = last_part == std::wstring::npos
                                     ? std::wstring_view(file)
                                     : std::wstring_view(file).substr(last_part + 1);
  // Only the last part is checked for a dot, so "C:\v1.2\tool" still becomes "C:\v1.2\tool.exe".
  // The append may move the text that base points into, so base must not be used after it.
  if (base.find(L'.') == std::wstring_view::npos) file += L".exe";
  if (last_part != std::wstring::npos) {
    if (is_file(file)) return file;
    return std::unexpected(system_message(ERROR_FILE_NOT_FOUND));
  }
  for (const std::wstring& folder : search_folders()) {
    if (folder.empty()) continue;
    std::wstring candidate = folder;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += file;
    if (is_file(candidate)) return candidate;
  }
  return std::unexpected(system_message(ERROR_FILE_NOT_FOUND));
}

}  // namespace tovik::win32
