/*
 * Does file work through the Win32 wide-character calls for callers that pass UTF-8 paths. A path
 * is first widened and, when long, put into extended-length form: native_path does this, while
 * create_directories has its own variant because it needs the root of the full path. The writing
 * methods open with create_file and hand the handle to write_and_close, which owns it from then
 * on. replace_file adds to this a link lookup, a temporary file and a final move. A failure
 * becomes message text or an error kind close to the call that failed, because later system calls
 * overwrite the thread's last error. The one piece of state kept here between calls is the counter
 * for temporary names.
 */
#include "platform/win32/file_system.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "platform/win32/handles.h"
#include "platform/win32/link_data.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

// Asks twice: the first call returns the size needed with the terminator, the second fills the
// buffer and returns the length without it. A relative path is resolved against the current
// directory of the process.
std::expected<std::wstring, std::string> full_path(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::unexpected(last_error_message());
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  // On success the length is smaller than the buffer, since it leaves out the terminator; a value
  // of `size` or more means the path did not fit.
  if (length == 0 || length >= size) return std::unexpected(last_error_message());
  full.resize(length);
  return full;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the part of a full path that can be created begins: after "C:\", after
// "\\server\share\" and after the same in their extended-length forms.
std::size_t root_length(std::wstring_view full) {
  std::size_t at = 0;
  int shares = 0;
  // The longest prefix is tested first: "\\?\UNC\" also starts with "\\?\", and both start with
  // "\\". `shares` counts the parts, server and share, still to be skipped after the prefix.
  if (full.starts_with(L"\\\\?\\UNC\\")) {
    at = 8, shares = 2;
  } else if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    at = 4;
  } else if (full.starts_with(L"\\\\")) {
    at = 2, shares = 2;
  }
  // "C:\a" gives 3 and "\\?\C:\a" gives 7; the minimum keeps the result inside a shorter path.
  if (shares == 0) return std::min(full.size(), at + 3);  // the drive, "C:\"
  // Each pass skips one name and the separator after it. For "\\server\share\x" the position goes
  // from 2 to 9 and then to 15, where "x" begins. A path that ends early stops at its own length.
  for (; shares > 0 && at < full.size(); --shares) {
    while (at < full.size() && !is_separator(full[at])) ++at;
    if (at < full.size()) ++at;
  }
  return at;
}

DWORD attributes_of(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

// Succeeds when the folder is already there, so create_directories can call it for each parent in
// turn. Something else at the path, such as a file, is reported as already existing.
std::expected<void, std::string> make_directory(const std::wstring& path) {
  const DWORD existing = attributes_of(path);
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected(system_message(ERROR_ALREADY_EXISTS));
  }
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  // Kept before attributes_of runs, which may overwrite the last error; the caller should hear why
  // the creation failed.
  const DWORD error = ::GetLastError();
  // Made by someone else in the meantime.
  const DWORD now = attributes_of(path);
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return std::unexpected(system_message(error));
}

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls. The loop advances by what was written, not by what was asked
    // for, so a short write is continued.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_error_message());
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Closing can report a failed write-back (a network share, a full disk); it must not be lost.
std::expected<void, std::string> close_checked(UniqueHandle& file) {
  // The handle is released before it is closed, so that the destructor of `file` does not close it
  // a second time, even when this close fails.
  if (!::CloseHandle(file.release())) return std::unexpected(last_error_message());
  return {};
}

// Takes the handle by value: if writing or flushing fails, its destructor still closes the file,
// and replace_file can then delete it. The flush has to come before the close, as it needs the
// open handle.
std::expected<void, std::string> write_and_close(UniqueHandle file, std::string_view bytes,
                                                 bool flush) {
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (flush && !::FlushFileBuffers(file.get())) return std::unexpected(last_error_message());
  return close_checked(file);
}

// Other programs may read the file while it is open here, but not open it for writing or deletion.
// `disposition` decides about an existing file: CREATE_ALWAYS empties it, CREATE_NEW fails.
UniqueHandle create_file(const std::wstring& path, DWORD disposition) {
  return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A name beside the target that no other writer uses: this process's id and a counter.
std::wstring temporary_beside(const std::wstring& native) {
  static std::atomic<unsigned> counter{0};
  // For "C:\cfg\settings.json", process 1234 and counter 0 the result is
  // "C:\cfg\.settings.json.tmp-1234-0". Staying in the same folder matters to replace_file: its
  // move does not allow copying, so it cannot cross to another volume.
  const std::size_t slash = native.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : native.substr(0, slash + 1);
  const std::wstring base = slash == std::wstring::npos ? native : native.substr(slash + 1);
  return folder + L"." + base + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter.fetch_add(1));
}

// FILETIME counts 100 ns steps since 1601-01-01 (UTC).
std::chrono::system_clock::time_point to_time_point(const FILETIME& time) {
  constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
  const std::uint64_t steps = std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  // The subtraction is signed, so times before 1970 come out negative. A count of
  // 116444736010000000 leaves 10,000,000 steps, one second after the start of 1970.
  const auto since_1970 = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
      static_cast<std::int64_t>(steps) - static_cast<std::int64_t>(kSteps1601To1970));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

// Where the symbolic link at `path` points, as written in it; nothing when the path
// is no symbolic link (a plain file, a junction, nothing at all).
std::optional<std::wstring> read_link(const std::wstring& path) {
  // Reparse points include more than symbolic links, so this check only spares ordinary files the
  // open below; symbolic_link_target decides about the rest.
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::nullopt;
  }
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open would follow the link to its target; without
  // FILE_FLAG_BACKUP_SEMANTICS a link to a folder could not be opened. Access 0 is enough to query
  // the reparse data.
  const UniqueHandle opened(::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return std::nullopt;
  // The largest size reparse data can have, so there is no need to retry with a bigger buffer.
  // Only the first `got` bytes are filled, and only those are passed on.
  std::uint8_t buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!::DeviceIoControl(opened.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer,
                         &got, nullptr) ||
      got == 0) {
    return std::nullopt;
  }
  const std::u16string link(path.begin(), path.end());
  const auto target = symbolic_link_target(std::span<const std::uint8_t>(buffer, got), link);
  if (!target) return std::nullopt;
  return std::wstring(target->begin(), target->end());
}

// The file a chain of symbolic links at `path` ends in (which need not exist); the
// path itself when it is no link. Replacing a linked settings.json must replace the
// file the link points to and keep the link, or dotfile setups that link it from a
// repository break.
std::expected<std::wstring, std::string> link_target(std::wstring path) {
  constexpr int kMaxHops = 63;  // Windows' own limit for one path
  // A cycle such as a -> b -> a never reaches a path that is no link; the bound turns it into
  // ERROR_CANT_RESOLVE_FILENAME instead of an endless loop.
  for (int hop = 0; hop < kMaxHops; ++hop) {
    auto next = read_link(path);
    // read_link also gives nothing when it cannot open or read the link, so the chain ends there
    // too and the path reached so far is returned.
    if (!next) return path;
    path = std::move(*next);
  }
  return std::unexpected(system_message(ERROR_CANT_RESOLVE_FILENAME));
}

// Search handles must be closed with FindClose, not CloseHandle, hence a deleter of their own.
struct FindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};

}  // namespace

// A short path is passed on as given, so a relative one stays relative. A long one is made full
// first, because Windows does not resolve "." or ".." or turn "/" into "\" in a path with the
// "\\?\" prefix.
std::expected<std::wstring, std::string> Win32FileSystem::native_path(const std::string& path) {
  auto wide = widen(path);
  if (!wide) return std::unexpected("the path is not valid UTF-8: " + path);
  if (wide->empty()) return std::unexpected(system_message(ERROR_PATH_NOT_FOUND));
  if (wide->size() < kLongPathThreshold) return std::move(*wide);
  auto full = full_path(*wide);
  if (!full) return std::unexpected(full.error());
  return extended_length_path(*full);
}

std::expected<void, std::string> Win32FileSystem::create_directories(const std::string& path) {
  auto wide = widen(path);
  if (!wide) return std::unexpected("the path is not valid UTF-8: " + path);
  if (wide->empty()) return std::unexpected(system_message(ERROR_PATH_NOT_FOUND));
  // Always the full path here: its root is what must not be created.
  auto full = full_path(*wide);
  if (!full) return std::unexpected(full.error());
  const std::wstring target =
      full->size() < kLongPathThreshold ? std::move(*full) : extended_length_path(*full);
  // Runs one past the last character so that the final part, which has no separator after it, is
  // made too. With "C:\a\b" it starts at 3, makes "C:\a" at 4 and "C:\a\b" at 6. Folders made
  // before a failure stay.
  for (std::size_t at = root_length(target); at <= target.size(); ++at) {
    if (at != target.size() && !is_separator(target[at])) continue;
    if (at == 0 || is_separator(target[at - 1])) continue;  // an empty part: "a\\b", "a\"
    if (auto made = make_directory(target.substr(0, at)); !made) return made;
  }
  return {};
}

std::expected<FileInfo, std::string> Win32FileSystem::metadata(const std::string& path) {
  auto native = native_path(path);
  if (!native) return std::unexpected(native.error());
  // For a symbolic link this call describes the link itself, not what it points to.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(native->c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(last_error_message());
  }
  return FileInfo{
      .is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      .size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow,
  };
}

std::expected<void, std::string> Win32FileSystem::write_file(const std::string& path,
                                                             std::string_view bytes) {
  auto native = native_path(path);
  if (!native) return std::unexpected(native.error());
  // An existing file is emptied here, before the new bytes are written, and nothing is flushed to
  // disk; replace_file is the method that keeps the old content until the new is complete.
  UniqueHandle file = create_file(*native, CREATE_ALWAYS);
  if (!file) return std::unexpected(last_error_message());
  return write_and_close(std::move(file), bytes, false);
}

std::expected<void, Error> Win32FileSystem::write_new_file(const std::string& path,
                                                           std::string_view bytes) {
  auto native = native_path(path);
  if (!native) return fail(ErrorKind::Other, native.error());
  // CREATE_NEW tests for the file and creates it in one step, so two writers cannot both succeed
  // for the same path.
  UniqueHandle file = create_file(*native, CREATE_NEW);
  if (!file) {
    const DWORD error = ::GetLastError();
    // A folder at the path answers "access denied" rather than "exists".
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        (error == ERROR_ACCESS_DENIED && attributes_of(*native) != INVALID_FILE_ATTRIBUTES)) {
      return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
    }
    return fail(ErrorKind::Other, system_message(error));
  }
  if (auto written = write_and_close(std::move(file), bytes, true); !written) {
    return fail(ErrorKind::Other, written.error());
  }
  return {};
}

std::expected<void, Error> Win32FileSystem::move_new_file(const std::string& from,
                                                          const std::string& to) {
  auto source = native_path(from);
  if (!source) return fail(ErrorKind::Other, source.error());
  auto target = native_path(to);
  if (!target) return fail(ErrorKind::Other, target.error());
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail, which is reported as
  // AlreadyExists below. MOVEFILE_WRITE_THROUGH holds the return until the move has reached the
  // disk.
  if (::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
      (error == ERROR_ACCESS_DENIED && attributes_of(*target) != INVALID_FILE_ATTRIBUTES)) {
    return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
  }
  return fail(ErrorKind::Other, system_message(error));
}

std::expected<void, std::string> Win32FileSystem::remove_file(const std::string& path) {
  auto native = native_path(path);
  if (!native) return std::unexpected(native.error());
  const DWORD attributes = attributes_of(*native);
  // Checked first for a clear message, as DeleteFileW would only answer "access denied" for a
  // folder. A link to a folder carries the directory attribute as well and is refused here.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected("a folder, not a file: " + path);
  }
  if (!::DeleteFileW(native->c_str())) return std::unexpected(last_error_message());
  return {};
}

std::expected<void, std::string> Win32FileSystem::replace_file(const std::string& path,
                                                               std::string_view bytes) {
  auto given = native_path(path);
  if (!given) return std::unexpected(given.error());
  auto native = link_target(*given);
  if (!native) return std::unexpected(native.error());
  // Placed beside the file the links end in, not beside the link, so the move below replaces that
  // file and leaves the link alone.
  const std::wstring temporary = temporary_beside(*native);
  UniqueHandle file = create_file(temporary, CREATE_NEW);
  if (!file) return std::unexpected(last_error_message());
  // Flushed and closed before the move, so the target's name does not pass to content that is
  // still unwritten. Until the move, the old file is untouched.
  auto written = write_and_close(std::move(file), bytes, true);
  if (written && !::MoveFileExW(temporary.c_str(), native->c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = std::unexpected(last_error_message());
  }
  // Covers a failed write and a failed move alike. The error text is already stored in `written`,
  // so this call cannot change what is reported.
  if (!written) ::DeleteFileW(temporary.c_str());
  return written;
}

std::expected<std::string, std::string> Win32FileSystem::read_file(const std::string& path) {
  auto native = native_path(path);
  if (!native) return std::unexpected(native.error());
  // Sharing all three kinds of access lets other programs write, rename or delete the file while
  // it is being read.
  const UniqueHandle file(::CreateFileW(native->c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error_message());
  std::string content;
  LARGE_INTEGER size{};
  // The size only serves to reserve memory. The loop below reads until it gets 0 bytes, so a file
  // that grows, or whose size is unavailable, is still read to its end.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return std::unexpected(last_error_message());
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

std::expected<std::vector<FolderEntry>, std::string> Win32FileSystem::list_folder(
    const std::string& path) {
  auto native = native_path(path);
  if (!native) return std::unexpected(native.error());
  std::wstring pattern = *native;
  // "C:\cfg" and "C:\cfg\" both become "C:\cfg\*".
  if (!pattern.empty() && !is_separator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic: the short 8.3 names are never needed.
  HANDLE first = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A file where a folder was named: the same answer as elsewhere for that case.
    if (error == ERROR_DIRECTORY || (attributes_of(*native) != INVALID_FILE_ATTRIBUTES &&
                                     !(attributes_of(*native) & FILE_ATTRIBUTE_DIRECTORY))) {
      return std::unexpected(system_message(ERROR_DIRECTORY));
    }
    return std::unexpected(system_message(error));
  }
  // Wrapped only after the check above: INVALID_HANDLE_VALUE is not null, so the deleter would be
  // called on it.
  const std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser> find(first);
  std::vector<FolderEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while loop `continue` goes to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    auto utf8 = narrow(std::wstring(name));
    if (!utf8) continue;  // not a name the program writes
    const DWORD attributes = found.dwFileAttributes;
    // The reparse flag is tested first because a junction or a link to a folder also has the
    // directory flag; it must count as Other, not as Folder.
    const auto kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FolderEntry::Kind::Other
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FolderEntry::Kind::Folder
                                                                  : FolderEntry::Kind::File;
    entries.push_back(
        {.name = std::move(*utf8), .kind = kind, .modified = to_time_point(found.ftLastWriteTime)});
  } while (::FindNextFileW(find.get(), &found));
  // FindNextFileW returns false both at the end and on failure, and only the last error tells them
  // apart. It is read before any other system call; on a real failure the entries gathered so far
  // are dropped.
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
    return std::unexpected(system_message(error));
  }
  return entries;
}

}  // namespace tovik::win32
