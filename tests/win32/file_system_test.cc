/*
 * Runs Win32FileSystem against real folders, with the parameterised tests going once over a drive
 * path and once over the \\wsl$ share. SetUp picks the root before a test body starts. at() then
 * builds the UTF-8 path handed to the product, and seen_at() builds a wide path to the same folder
 * by another route, so a mistake in the product's path handling can't also hide the evidence. On
 * the share the root doesn't exist yet, so a test there has to call create_directories before it
 * writes. The plain tests at the end cover bad UTF-8, symbolic links and an unmapped share.
 */
#include "platform/win32/file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <set>

#include "core/capture/stale_temporaries.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using testing::TempFolder;

// Backdates a file by its last-write time alone; the two null arguments leave creation and access
// time as they were. The ASSERT inside returns from this helper only, so the calling test runs on
// after a failure here.
void set_modified(const std::wstring& path, std::chrono::system_clock::time_point when) {
  // FILETIME: 100 ns steps since 1601.
  using Steps = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // The added constant is the distance from 1601 to the Unix epoch of 1970: 11,644,473,600 seconds
  // times 10,000,000 steps. A time_point at the epoch itself therefore becomes exactly that
  // constant.
  const std::int64_t steps =
      std::chrono::duration_cast<Steps>(when.time_since_epoch()).count() + 116444736000000000ll;
  // FILETIME holds the 64-bit count as two halves, low one first; the first cast keeps the lower
  // 32 bits.
  const FILETIME time{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  // SetFileTime needs no more than FILE_WRITE_ATTRIBUTES, and OPEN_EXISTING keeps a mistyped name
  // from creating a new file.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::SetFileTime(file, nullptr, nullptr, &time);
  ::CloseHandle(file);
}

// Each test runs on a drive path and on the \\wsl$\<distro>\ share that tests/wine/run
// maps to a folder.
struct Root {
  std::string name;
  std::string path;                   // as the product writes it
  // Stays empty when SetUp skips, which is why TearDown tests it before use.
  std::optional<std::wstring> check;  // the same folder reached another way, if any
};

// The parameter is false for the drive and true for the share.
class FileSystemOn : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) {
      root_ = {"drive", temp_.utf8() + "\\root", temp_ / L"root"};
      ::CreateDirectoryW((temp_ / L"root").c_str(), nullptr);
      return;
    }
    auto distro = testing::mapped_distro();
    auto folder = testing::mapped_share_folder();
    // A skip in SetUp leaves out the test body, but TearDown still runs.
    if (!distro || !folder) GTEST_SKIP() << "no \\\\wsl$ share mapped (run through tests/wine/run)";
    // The tick count gives the run its own folder, since the share's home\me is a fixed place
    // where an earlier run may have left files.
    const std::string unique = "t" + std::to_string(::GetTickCount64());
    root_ = {"share", "\\\\wsl$\\" + narrow_lossy(*distro) + "\\home\\me\\" + unique,
             *folder + L"\\home\\me\\" + widen(unique).value()};
  }
  void TearDown() override {
    if (GetParam() && root_.check) testing::remove_tree(*root_.check);
  }
  std::string at(const std::string& relative) const { return root_.path + "\\" + relative; }
  // Dereferences check without testing it, so it may be called only after SetUp has filled root_.
  std::wstring seen_at(const std::wstring& relative) const {
    return *root_.check + L"\\" + relative;
  }

  TempFolder temp_;
  Root root_;
  Win32FileSystem files_;
};

TEST_P(FileSystemOn, CreatesFoldersWithTheirParents) {
  ASSERT_TRUE(files_.create_directories(at("a\\b\\c")));
  EXPECT_TRUE(files_.create_directories(at("a\\b\\c"))) << "an existing folder is fine";
  // Here the path mixes the root's backslashes with forward slashes, and line by line both a and
  // its new children must come out as ordinary folders.
  EXPECT_TRUE(files_.create_directories(at("a/d/e/"))) << "slashes and a trailing one";
  auto info = files_.metadata(at("a\\b\\c"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->is_directory);
  EXPECT_TRUE(testing::exists(seen_at(L"a\\d\\e")));

  ASSERT_TRUE(files_.write_file(at("a\\file"), "x"));
  auto blocked = files_.create_directories(at("a\\file\\sub"));
  EXPECT_FALSE(blocked) << "a file stands where a folder must go";
  // An existing path counts as success only when it is a folder; here the last component is a
  // file.
  EXPECT_FALSE(files_.create_directories(at("a\\file")));
}

TEST_P(FileSystemOn, WritesReadsAndReportsSizes) {
  ASSERT_TRUE(files_.create_directories(root_.path));
  // The length is given because the text holds a NUL: 3 + 1 + 5 + 2 = 11 bytes, where a plain
  // literal would stop after "PNG". The CR LF would show any text-mode translation.
  const std::string bytes("PNG\0bytes\r\n", 11);
  ASSERT_TRUE(files_.write_file(at("shot.png"), bytes));
  EXPECT_EQ(testing::read_whole(seen_at(L"shot.png")), bytes);
  auto read = files_.read_file(at("shot.png"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);
  auto info = files_.metadata(at("shot.png"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->is_directory);
  EXPECT_EQ(info->size, bytes.size());

  // Five bytes over eleven: without truncation the file would read "short" followed by the old
  // "ytes" and CR LF.
  ASSERT_TRUE(files_.write_file(at("shot.png"), "short"));
  EXPECT_EQ(files_.read_file(at("shot.png")).value_or(""), "short") << "truncated, not overlaid";
}

TEST_P(FileSystemOn, MissingPathsFailWithTheSystemsText) {
  auto info = files_.metadata(at("nothing.png"));
  ASSERT_FALSE(info);
  EXPECT_FALSE(info.error().empty());
  EXPECT_FALSE(files_.read_file(at("nothing.png")));
  // write_file doesn't make missing parent folders; that is left to create_directories.
  EXPECT_FALSE(files_.write_file(at("no\\such\\folder\\x.png"), "x"));
}

TEST_P(FileSystemOn, WriteNewFileRefusesAnythingAlreadyThere) {
  ASSERT_TRUE(files_.create_directories(at("taken")));
  ASSERT_TRUE(files_.write_new_file(at("new.png"), "first"));
  auto again = files_.write_new_file(at("new.png"), "second");
  ASSERT_FALSE(again);
  // Both the kind and the text are compared, and a folder in the way must give the same error as a
  // file.
  const Error exists{ErrorKind::AlreadyExists, std::string(FileSystem::kAlreadyExists)};
  EXPECT_EQ(again.error(), exists);
  EXPECT_EQ(files_.read_file(at("new.png")).value_or(""), "first");
  auto folder = files_.write_new_file(at("taken"), "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), exists);
}

TEST_P(FileSystemOn, MoveNewFileNeverReplacesAnything) {
  ASSERT_TRUE(files_.create_directories(at("taken")));
  ASSERT_TRUE(files_.write_new_file(at("old.png"), "old"));
  ASSERT_TRUE(files_.write_new_file(at("tmp1"), "one"));
  ASSERT_TRUE(files_.move_new_file(at("tmp1"), at("new.png")));
  EXPECT_EQ(testing::read_whole(seen_at(L"new.png")), "one");
  EXPECT_FALSE(testing::exists(seen_at(L"tmp1")));

  ASSERT_TRUE(files_.write_new_file(at("tmp2"), "two"));
  // Three kinds of occupied target: a file written directly, a file that arrived by an earlier
  // move, and a folder.
  for (const char* taken : {"old.png", "new.png", "taken"}) {
    auto moved = files_.move_new_file(at("tmp2"), at(taken));
    ASSERT_FALSE(moved) << taken;
    EXPECT_EQ(moved.error(),
              (Error{ErrorKind::AlreadyExists, std::string(FileSystem::kAlreadyExists)}))
        << taken;
  }
  // A refused move must leave the source in place as well as the target, or the only copy of the
  // data would be lost.
  EXPECT_EQ(testing::read_whole(seen_at(L"tmp2")), "two");
  EXPECT_EQ(testing::read_whole(seen_at(L"old.png")), "old");
  EXPECT_EQ(testing::read_whole(seen_at(L"new.png")), "one");
  EXPECT_TRUE(files_.metadata(at("taken")).value_or(FileInfo{}).is_directory);

  auto missing = files_.move_new_file(at("nothing"), at("other.png"));
  ASSERT_FALSE(missing);
  // A missing source must not look like a taken name, so that a caller can tell the two failures
  // apart.
  EXPECT_EQ(missing.error().kind, ErrorKind::Other);
  EXPECT_NE(missing.error().text, FileSystem::kAlreadyExists);
}

TEST_P(FileSystemOn, RemoveFileRemovesFilesOnly) {
  ASSERT_TRUE(files_.create_directories(at("folder")));
  ASSERT_TRUE(files_.write_new_file(at("partial.png"), "half"));
  ASSERT_TRUE(files_.remove_file(at("partial.png")));
  EXPECT_FALSE(testing::exists(seen_at(L"partial.png")));
  EXPECT_FALSE(files_.remove_file(at("partial.png"))) << "nothing left to remove";
  EXPECT_FALSE(files_.remove_file(at("folder")));
  EXPECT_TRUE(testing::exists(seen_at(L"folder")));
}

TEST_P(FileSystemOn, ReplaceFileSwapsTheWholeFileAndLeavesNoTemporary) {
  ASSERT_TRUE(files_.create_directories(root_.path));
  // The first call finds no file to replace and must create it; the second puts shorter content
  // over it.
  ASSERT_TRUE(files_.replace_file(at("settings.json"), "{\"a\": 1}"));
  ASSERT_TRUE(files_.replace_file(at("settings.json"), "{}"));
  EXPECT_EQ(files_.read_file(at("settings.json")).value_or(""), "{}");

  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((*root_.check + L"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    // Drops "." and "..", whose second character is NUL or a dot, yet keeps a name such as
    // ".2025.tmp", because '2' sorts after '.'. A leftover temporary with a leading dot therefore
    // still fails the comparison below.
    if (found.cFileName[0] != L'.' || found.cFileName[1] > L'.') names.push_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  EXPECT_EQ(names, std::vector<std::wstring>{L"settings.json"});

  EXPECT_FALSE(files_.replace_file(at("no\\folder\\settings.json"), "{}"));
}

TEST_P(FileSystemOn, UnicodeNames) {
  // The product gets these names as UTF-8 and the check uses UTF-16, so a conversion through the
  // ANSI code page would show up as a missing file.
  ASSERT_TRUE(files_.create_directories(at("Bilder ünd 写真")));
  ASSERT_TRUE(files_.write_new_file(at("Bilder ünd 写真\\画面 1.png"), "x"));
  EXPECT_TRUE(testing::exists(seen_at(L"Bilder ünd 写真\\画面 1.png")));
}

// Past MAX_PATH the plain Win32 functions fail; the extended-length form does not.
TEST_P(FileSystemOn, PathsLongerThanMaxPath) {
  std::string deep = root_.path;
  // Eight levels of 41 characters add 328 to the root, well past MAX_PATH (260), while each
  // 40-character name stays within the limit for a single component.
  for (int i = 0; i < 8; ++i) deep += "\\" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  // The streamed second call runs only when the assertion fails, to fetch the error text.
  ASSERT_TRUE(files_.create_directories(deep)) << files_.create_directories(deep).error();
  const std::string file = deep + "\\20250114-093005-042.png";
  ASSERT_TRUE(files_.write_new_file(file, "deep")) << files_.write_new_file(file, "x").error().text;
  EXPECT_EQ(files_.read_file(file).value_or(""), "deep");
  EXPECT_EQ(files_.metadata(file).value_or(FileInfo{}).size, 4u);
  EXPECT_TRUE(files_.replace_file(file, "deeper"));
  EXPECT_EQ(files_.read_file(file).value_or(""), "deeper");
  EXPECT_TRUE(files_.write_file(file, "again"));
}

TEST_P(FileSystemOn, ListFolderNamesEachEntryWithItsKindAndTime) {
  ASSERT_TRUE(files_.create_directories(at("shots\\sub")));
  ASSERT_TRUE(files_.write_new_file(at("shots\\old.png"), "x"));
  ASSERT_TRUE(files_.write_new_file(at("shots\\new.png"), "x"));
  // Two hours back, as a file a killed capture left this morning.
  const auto two_hours_ago = std::chrono::system_clock::now() - std::chrono::hours(2);
  set_modified(seen_at(L"shots\\old.png"), two_hours_ago);

  auto listed = files_.list_folder(at("shots"));

  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, FolderEntry> by_name;
  // Keyed by name so that the test doesn't depend on the order of the listing.
  for (const FolderEntry& entry : *listed) by_name[entry.name] = entry;
  // Exactly three also proves that "." and ".." are not reported. It comes before the lookups
  // because operator[] would add an empty entry for a missing name.
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["sub"].kind, FolderEntry::Kind::Folder);
  EXPECT_EQ(by_name["new.png"].kind, FolderEntry::Kind::File);
  const auto now = std::chrono::system_clock::now();
  // The tolerance allows for coarse file times but would still expose a wrong epoch or a
  // local-time shift of an hour.
  EXPECT_LT(std::chrono::abs(by_name["old.png"].modified - two_hours_ago), std::chrono::seconds(5));
  EXPECT_LT(std::chrono::abs(now - by_name["new.png"].modified), std::chrono::minutes(1));
  EXPECT_FALSE(files_.list_folder(at("missing")));
  // Listing a file is an error, not an empty or one-entry result.
  EXPECT_FALSE(files_.list_folder(at("shots\\new.png")));
}

// A write killed part-way left temporaries; the sweep after a capture removes the
// stale ones of the store's own names, and nothing else.
TEST_P(FileSystemOn, StaleScreenshotTemporariesGoFromTheFolder) {
  ASSERT_TRUE(files_.create_directories(at("shots")));
  const auto hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  // All five start an hour old. The first two have the temporary pattern, one with a -2 suffix,
  // and must go; the .png and .keep.tmp are just as old but must stay because of their names.
  for (const char* name : {".20250101-120000-000.tmp", ".20250101-120000-000-2.tmp",
                           ".20250101-120000-001.tmp", "20250101-120000-000.png", ".keep.tmp"}) {
    ASSERT_TRUE(files_.write_new_file(at("shots\\") + name, "x"));
    set_modified(seen_at(L"shots\\" + widen(name).value()), hour_ago);
  }
  // Made only two minutes old, this one matches by name but must survive as possibly still being
  // written.
  set_modified(seen_at(L"shots\\.20250101-120000-001.tmp"),
               std::chrono::system_clock::now() - std::chrono::minutes(2));
  TemporarySweeper sweeper(files_);

  // The screenshot named here was never created; its path serves to point the sweeper at the
  // folder. The listing follows at once, so the removals must be finished when the call returns.
  sweeper.after_capture(at("shots\\20250114-093005-042.png"));

  std::set<std::string> left;
  auto listed = files_.list_folder(at("shots"));
  ASSERT_TRUE(listed) << listed.error();
  for (const FolderEntry& entry : *listed) left.insert(entry.name);
  EXPECT_EQ(left, (std::set<std::string>{".20250101-120000-001.tmp", "20250101-120000-000.png",
                                         ".keep.tmp"}));
}

// Bool() yields false and then true, matching the meaning SetUp gives the parameter.
INSTANTIATE_TEST_SUITE_P(DriveAndShare, FileSystemOn, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Share" : "Drive"; });

TEST(FileSystem, TextThatIsNotUtf8IsRefused) {
  Win32FileSystem files;
  // The byte 0xFF never occurs in valid UTF-8. Checking the message tells this refusal apart from
  // an ordinary missing file.
  auto info = files.metadata("C:\\bad\xff\\x.png");
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().find("not valid UTF-8"), std::string::npos);
}

// A settings.json linked from elsewhere (a dotfile repository) is replaced where the
// link points, and the link stays.
TEST(FileSystem, ReplaceFileWritesThroughASymbolicLink) {
  TempFolder temp;
  ::CreateDirectoryW((temp / L"repo").c_str(), nullptr);
  ::CreateDirectoryW((temp / L"config").c_str(), nullptr);
  Win32FileSystem files;
  ASSERT_TRUE(files.write_file(temp.utf8() + "\\repo\\settings.json", "old"));
  const std::wstring link = temp / L"config\\settings.json";
  // Wine 8 answers CreateSymbolicLinkW with success and makes nothing.
  const bool made = ::CreateSymbolicLinkW(link.c_str(), (temp / L"repo\\settings.json").c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  // The return value alone isn't enough: the link must exist and be a reparse point, or the test
  // would go on to replace a plain path.
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }

  auto replaced = files.replace_file(narrow_lossy(link), "new");

  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(testing::read_whole(temp / L"repo\\settings.json"), "new");
  EXPECT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
      << "the link was replaced by a file";
  EXPECT_EQ(files.read_file(narrow_lossy(link)).value_or(""), "new");
}

TEST(FileSystem, AnUnmappedShareIsNotReachable) {
  Win32FileSystem files;
  // Both calls must report failure when the share name leads nowhere, including the one that
  // creates folders.
  EXPECT_FALSE(files.metadata("\\\\wsl$\\TovikNoSuchDistro\\home"));
  EXPECT_FALSE(files.create_directories("\\\\wsl$\\TovikNoSuchDistro\\home\\me"));
}

}  // namespace
}  // namespace tovik::win32
