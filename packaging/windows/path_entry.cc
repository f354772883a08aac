// path-entry.exe add|remove FOLDER: adds FOLDER to the current user's PATH
// (HKCU\Environment\Path) or removes it, then tells running programs the environment
// changed. The installer runs it because its own script strings stop at 1024
// characters, and a user's PATH is often longer: the value is read, edited and written
// here whole. The value keeps its type (REG_EXPAND_SZ stays unexpanded), every other
// entry is kept as it is, and FOLDER is never added twice: an entry that differs only
// in letter case or a trailing backslash is the same folder.
#include <windows.h>

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Edits one registry string in memory: wmain checks the arguments, and run opens the key, reads
// the value into a PathValue, lets add or remove change its text, writes it back and broadcasts
// the change. The last two steps are skipped when the edit reports that nothing changed. Failures
// travel up as std::expected strings to wmain, which prints them and picks the exit code. Entries
// are compared in a trimmed form, while the text that is written keeps their original spelling.
constexpr wchar_t kKey[] = L"Environment";
constexpr wchar_t kValue[] = L"Path";

struct PathValue {
  std::wstring text;
  DWORD type = REG_EXPAND_SZ;  // a new value may hold %VARIABLES%, as Windows writes it
  bool exists = false;
};

std::string error_text(LSTATUS status) {
  wchar_t* buffer = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = "error " + std::to_string(status);
  if (buffer) {
    // Passing -1 makes the size count the terminating zero, so the string is made one shorter; a
    // failed conversion gives 0 and leaves it empty.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, buffer, -1, utf8.data(), size, nullptr, nullptr);
    ::LocalFree(buffer);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
    text += ": " + utf8;
  }
  return text;
}

// Owns an open registry handle and closes it once; copying is deleted because a second owner would
// close the same handle again.
class Key {
 public:
  explicit Key(HKEY key) : key_(key) {}
  ~Key() { ::RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// Opens the key, or creates it if the user has none. Set-value access also covers deleting the
// value in write_path. The caller must close the handle, which run does by wrapping it in Key.
std::expected<HKEY, std::string> open_environment() {
  HKEY key = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected("HKCU\\Environment: " + error_text(status));
  return key;
}

std::expected<PathValue, std::string> read_path(HKEY key) {
  PathValue value;
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegQueryValueExW(key, kValue, nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    // A missing value is not an error: the default PathValue goes back, with empty text and exists
    // false, so add can start from nothing.
    if (status == ERROR_FILE_NOT_FOUND) return value;
    if (status == ERROR_MORE_DATA) {
      // `bytes` now holds the needed size; the extra character covers the rounding down of an odd
      // byte count. 5000 bytes give 2501 characters. The loop asks again because the value may
      // have grown between the two calls.
      buffer.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (status != ERROR_SUCCESS) return std::unexpected("reading Path: " + error_text(status));
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return std::unexpected(std::string("Path is not a string value; it was left as it is"));
    }
    // The length comes from the byte count, since registry strings may be stored with or without a
    // terminating zero. Trailing zeros are dropped next, or text appended by add would land behind
    // one.
    value.text.assign(buffer.data(), bytes / sizeof(wchar_t));
    while (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
    value.type = type;
    value.exists = true;
    return value;
  }
}

std::expected<void, std::string> write_path(HKEY key, const PathValue& value) {
  LSTATUS status = ERROR_SUCCESS;
  if (value.text.empty()) {
    // Nothing but tovik's folder was there: the value goes as it came.
    status = value.exists ? ::RegDeleteValueW(key, kValue) : ERROR_SUCCESS;
  } else {
    // The size is in bytes and includes the terminating zero: 10 characters are written as 22
    // bytes.
    status = ::RegSetValueExW(key, kValue, 0, value.type,
                              reinterpret_cast<const BYTE*>(value.text.c_str()),
                              static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
  }
  if (status != ERROR_SUCCESS) return std::unexpected("writing Path: " + error_text(status));
  return {};
}

// Strips spaces and quotes at both ends and backslashes at the end only, in any mix: "C:\Tools\"
// with its quotes becomes C:\Tools. A leading backslash stays, so network paths keep their start.
std::wstring_view trimmed(std::wstring_view entry) {
  while (!entry.empty() && (entry.front() == L' ' || entry.front() == L'"')) entry.remove_prefix(1);
  while (!entry.empty() &&
         (entry.back() == L' ' || entry.back() == L'"' || entry.back() == L'\\')) {
    entry.remove_suffix(1);
  }
  return entry;
}

// An entry that trims to nothing matches no folder, so the gaps left by doubled semicolons are
// neither taken for the folder nor removed.
bool same_folder(std::wstring_view entry, std::wstring_view folder) {
  entry = trimmed(entry);
  folder = trimmed(folder);
  return !entry.empty() &&
         ::CompareStringOrdinal(entry.data(), static_cast<int>(entry.size()), folder.data(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// Splits at each semicolon and keeps empty parts: "A;;B" gives "A", "" and "B", and an empty text
// gives one empty part. The views point into `text`, so they are valid only until it changes.
std::vector<std::wstring_view> entries(std::wstring_view text) {
  std::vector<std::wstring_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(L';', start);
    parts.push_back(text.substr(start, end == std::wstring_view::npos ? end : end - start));
    if (end == std::wstring_view::npos) return parts;
    start = end + 1;
  }
}

// Whether the value changed.
bool add(PathValue& value, std::wstring_view folder) {
  for (std::wstring_view entry : entries(value.text)) {
    if (same_folder(entry, folder)) return false;
  }
  // No second separator is added after a trailing one: "A;" becomes "A;X", and "A" becomes "A;X"
  // too.
  if (!value.text.empty() && value.text.back() != L';') value.text += L';';
  value.text += folder;
  return true;
}

bool remove(PathValue& value, std::wstring_view folder) {
  std::wstring kept;
  bool removed = false;
  // A flag is needed because an empty `kept` does not mean that no entry was kept: for ";A" the
  // first kept entry is empty, and testing the text instead would lose the leading semicolon.
  bool first = true;
  for (std::wstring_view entry : entries(value.text)) {
    if (same_folder(entry, folder)) {
      removed = true;
      continue;
    }
    if (!first) kept += L';';
    kept += entry;
    first = false;
  }
  if (removed) value.text = std::move(kept);
  return removed;
}

// Waits for the windows to answer, with a limit of 5000 ms for each and less for one that hangs.
// The result is ignored, because the value is already written by then.
void announce_change() {
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5000, &ignored);
}

std::expected<void, std::string> run(std::wstring_view action, std::wstring_view folder) {
  // A semicolon inside the folder would be read back as two entries, which same_folder could then
  // never match as one.
  if (trimmed(folder).empty() || folder.find(L';') != std::wstring_view::npos) {
    return std::unexpected(std::string("the folder is empty or holds a ';'"));
  }
  auto opened = open_environment();
  if (!opened) return std::unexpected(opened.error());
  const Key key(*opened);
  auto value = read_path(key.get());
  if (!value) return std::unexpected(value.error());
  // Anything but "add" removes, so the caller must have checked the action, as wmain does.
  const bool changed = action == L"add" ? add(*value, folder) : remove(*value, folder);
  if (!changed) return {};
  if (auto written = write_path(key.get(), *value); !written) return written;
  announce_change();
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A wrong argument count becomes an empty action and ends in the usage message, so argv[2] below
  // is read only when it exists.
  const std::wstring_view action = argc == 3 ? argv[1] : L"";
  if (action != L"add" && action != L"remove") {
    std::fputs("usage: path-entry add|remove FOLDER\n", stderr);
    return 2;
  }
  if (auto done = run(action, argv[2]); !done) {
    std::fprintf(stderr, "path-entry: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
