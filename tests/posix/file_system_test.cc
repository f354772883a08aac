/*
 * Runs PosixFileSystem against real files and checks three things: where Windows-style product
 * paths lead, which error comes back, and what is left on disk afterwards. The WslPaths given to
 * the constructor decide where a \\wsl$ path goes: below a share root folder, into the running
 * distribution, or nowhere. Tests that touch the disk work in a TempDir of their own and often
 * look at the outcome through the plain helpers of posix_fixtures.h, so the class is not its own
 * witness. The last test joins the class with TemporarySweeper from the capture code. Tests share
 * no objects and depend on no order.
 */
#include "platform/posix/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/capture/stale_temporaries.h"
#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using testing::read_bytes;
using testing::TempDir;

// One row of the mapping table: a file system built with these paths must turn product_path into
// native. The name serves only to label a failure.
struct MappingCase {
  const char* name;
  WslPaths paths;
  std::string product_path;
  std::optional<std::string> native;  // nothing: unreachable
};

// The rows expect paths below /srv/wsl without making that folder, so native_path has to answer
// from the text and the WslPaths alone. With a share root, \\wsl$\Ubuntu\home\a keeps the
// distribution and becomes /srv/wsl/Ubuntu/home/a; inside the running distribution the name is
// dropped as well, leaving /home/a.
TEST(PosixFileSystem, MapsProductPathsToNativeOnes) {
  const WslPaths share{.share_root = "/srv/wsl"};
  const WslPaths inside{.running_distro = "Ubuntu"};
  const WslPaths both{.share_root = "/srv/wsl", .running_distro = "Ubuntu"};
  // Taken literally, an empty root would turn \\wsl$\Ubuntu\home into /Ubuntu/home; the row below
  // wants /home, as if no root had been set.
  const WslPaths empty_root{.share_root = "", .running_distro = "Ubuntu"};
  // Drive letters are translated only when a running distribution is set. C:shots stays as it is
  // even then, because without a separator after the colon it does not name a place from the
  // drive's root.
  const std::vector<MappingCase> cases = {
      {"share root", share, "\\\\wsl$\\Ubuntu\\home\\a\\x.png", "/srv/wsl/Ubuntu/home/a/x.png"},
      {"share root wins inside WSL", both, "\\\\wsl$\\Ubuntu\\home\\a", "/srv/wsl/Ubuntu/home/a"},
      {"empty share root counts as none", empty_root, "\\\\wsl$\\Ubuntu\\home", "/home"},
      {"share root, distribution only", share, "\\\\wsl$\\Debian", "/srv/wsl/Debian/"},
      {"running distribution", inside, "\\\\wsl$\\Ubuntu\\home\\a\\s p.png", "/home/a/s p.png"},
      {"running distribution, other case", inside, "\\\\WSL$\\ubuntu\\home", "/home"},
      {"other distribution", inside, "\\\\wsl$\\Debian\\home\\a", std::nullopt},
      {"no way to the share", {}, "\\\\wsl$\\Ubuntu\\home\\a", std::nullopt},
      {"no distribution named", share, "\\\\wsl$\\", std::nullopt},
      {"the other server name", share, "\\\\wsl.localhost\\Ubuntu\\home\\a",
       "/srv/wsl/Ubuntu/home/a"},
      {"the other server name inside WSL", inside, "\\\\WSL.LOCALHOST\\Ubuntu\\tmp", "/tmp"},
      {"forward slashes", share, "\\\\wsl$/Debian/home/a", "/srv/wsl/Debian/home/a"},
      {"two slashes are a linux path", share, "//wsl$/Debian/a", "//wsl$/Debian/a"},
      {"extended-length share", inside, "\\\\?\\UNC\\wsl$\\Ubuntu\\home", "/home"},
      {"distribution root", inside, "\\\\wsl$\\Ubuntu\\", "/"},
      {"drive inside WSL", inside, "C:\\Users\\a\\Pictures", "/mnt/c/Users/a/Pictures"},
      {"bare drive inside WSL", inside, "D:", "/mnt/d"},
      {"drive with forward slashes", inside, "E:/shots/x.png", "/mnt/e/shots/x.png"},
      {"drive-relative path", inside, "C:shots", "C:shots"},
      {"drive elsewhere", {}, "C:\\Users\\a", "C:\\Users\\a"},
      {"linux path", inside, "/home/me/shots", "/home/me/shots"},
      {"relative path", {}, "shots/x.png", "shots/x.png"},
  };
  for (const auto& c : cases) {
    PosixFileSystem files(c.paths);
    auto native = files.native_path(c.product_path);
    if (c.native) {
      // Must come before the comparison, since reading *native is undefined when it holds an
      // error. A failure here also ends the whole table, not just this row.
      ASSERT_TRUE(native) << c.name << ": " << native.error();
      EXPECT_EQ(*native, *c.native) << c.name;
    } else {
      ASSERT_FALSE(native) << c.name;
      EXPECT_FALSE(native.error().empty());
    }
  }
}

TEST(PosixFileSystem, UnreachableShareWritesNothing) {
  TempDir dir;
  // Built without WslPaths, so there is neither a share root nor a running distribution through
  // which the share could be reached.
  PosixFileSystem files;
  const std::string share = "\\\\wsl$\\Ubuntu\\x.png";
  EXPECT_FALSE(files.create_directories(share));
  EXPECT_FALSE(files.metadata(share));
  EXPECT_FALSE(files.read_file(share));
  // Both methods take a path and data and report a plain text error, so one pointer to member type
  // covers them.
  for (auto op : {&FileSystem::write_file, &FileSystem::replace_file}) {
    auto written = (files.*op)(share, "data");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("not reachable"), std::string::npos) << written.error();
  }
  // Both calls run before the first check, as they fill the list the loop walks. These two report
  // an Error with a kind: it must be Other, or a caller could mistake an unreachable share for a
  // name already taken.
  for (auto written :
       {files.write_new_file(share, "data"), files.move_new_file(share, share + ".2")}) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ErrorKind::Other);
    EXPECT_NE(written.error().text.find("not reachable"), std::string::npos)
        << written.error().text;
  }
  EXPECT_FALSE(files.remove_file(share));
}

// Windows answers for a distribution that does not exist as for an unreachable share;
// the mapping must not create the distribution's folder (or the share root).
TEST(PosixFileSystem, MissingDistributionFolderIsAnUnreachableShare) {
  TempDir root;
  // The message names the share as the product writes it, then the native folder with the system's
  // reason, for example (/tmp/tovik-test-abc/Ubuntu: No such file or directory).
  const std::string expected = "the WSL share \\\\wsl$\\Ubuntu is not reachable (" + root.path() +
                               "/Ubuntu: No such file or directory)";
  // The first root exists but has no Ubuntu folder; the second does not exist itself. The running
  // distribution is set too, to show that a failing share root does not fall back to the local
  // /home/a.
  for (const std::string& share_root : {root.path(), root / "missing"}) {
    PosixFileSystem files({.share_root = share_root, .running_distro = "Ubuntu"});
    const std::string folder = "\\\\wsl$\\Ubuntu\\home\\a";
    auto made = files.create_directories(folder);
    ASSERT_FALSE(made) << share_root;
    EXPECT_NE(made.error().find(" is not reachable ("), std::string::npos) << made.error();
    EXPECT_FALSE(files.write_new_file(folder + "\\x.png", "png"));
    EXPECT_FALSE(files.metadata(folder));
  }
  auto made =
      PosixFileSystem({.share_root = root.path()}).create_directories("\\\\wsl$\\Ubuntu\\x");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), expected);
  // Checked after all the failed calls, so a folder made by any of them, at whatever depth, would
  // show up here.
  EXPECT_TRUE(testing::folder_entries(root.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(root / "missing"));

  // Existence is not enough: a regular file in the distribution's place has to be refused with its
  // own reason.
  testing::write_bytes(root / "Debian", "a file, not a distribution");
  made = PosixFileSystem({.share_root = root.path()}).create_directories("\\\\wsl$\\Debian\\x");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the WSL share \\\\wsl$\\Debian is not reachable (" + root.path() +
                              "/Debian: Not a directory)");
}

TEST(PosixFileSystem, WritesThroughTheShareRoot) {
  TempDir root;
  // The distribution folder has to be there first, as the test above shows; create_directories
  // then makes home, a and shots below it.
  std::filesystem::create_directory(root / "Ubuntu");
  PosixFileSystem files({.share_root = root.path()});
  ASSERT_TRUE(files.create_directories("\\\\wsl$\\Ubuntu\\home\\a\\shots"));
  ASSERT_TRUE(files.write_new_file("\\\\wsl$\\Ubuntu\\home\\a\\shots\\1.png", "png"));
  EXPECT_EQ(read_bytes(root / "Ubuntu/home/a/shots/1.png"), "png");
  auto info = files.metadata("\\\\wsl$\\Ubuntu\\home\\a\\shots\\1.png");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 3u);
  EXPECT_FALSE(info->is_directory);
}

TEST(PosixFileSystem, CreateDirectoriesAndMetadata) {
  TempDir dir;
  PosixFileSystem files;
  // Doubled and trailing slashes must not matter, and the repeated call on the next line must
  // succeed although the folder is already there.
  ASSERT_TRUE(files.create_directories(dir / "a/b//c/"));
  ASSERT_TRUE(files.create_directories(dir / "a/b/c"));
  auto info = files.metadata(dir / "a/b/c");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_directory);
  testing::write_bytes(dir / "file", "12345");
  EXPECT_EQ(files.metadata(dir / "file")->size, 5u);
  // An existing file is an error both as the last part of the path and as a parent, unlike an
  // existing folder.
  EXPECT_EQ(files.create_directories(dir / "file").error(), "Not a directory");
  EXPECT_EQ(files.create_directories(dir / "file/sub").error(), "Not a directory");
  EXPECT_EQ(files.metadata(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(files.read_file(dir / "missing").error(), "No such file or directory");
  // Writing does not make missing parent folders; that takes create_directories first.
  EXPECT_EQ(files.write_file(dir / "missing/x", "y").error(), "No such file or directory");
}

TEST(PosixFileSystem, WriteNewFileNeverOverwrites) {
  TempDir dir;
  PosixFileSystem files;
  ASSERT_TRUE(files.write_new_file(dir / "x.png", "first"));
  // Compared whole, kind and text together. The same error is expected when a folder, not a file,
  // holds the name.
  const Error exists{ErrorKind::AlreadyExists, std::string(FileSystem::kAlreadyExists)};
  EXPECT_EQ(files.write_new_file(dir / "x.png", "second").error(), exists);
  std::filesystem::create_directory(dir / "d.png");
  EXPECT_EQ(files.write_new_file(dir / "d.png", "second").error(), exists);
  EXPECT_EQ(files.read_file(dir / "x.png"), "first");
  // write_file does replace. The new text is shorter than the old, so a missing truncation would
  // read back as 2irst.
  ASSERT_TRUE(files.write_file(dir / "x.png", "2"));
  EXPECT_EQ(files.read_file(dir / "x.png"), "2");
}

TEST(PosixFileSystem, MoveNewFileNeverReplaces) {
  TempDir dir;
  PosixFileSystem files;
  ASSERT_TRUE(files.write_new_file(dir / ".a.tmp", "mine"));
  ASSERT_TRUE(files.move_new_file(dir / ".a.tmp", dir / "a.png"));
  EXPECT_EQ(files.read_file(dir / "a.png"), "mine");

  testing::write_bytes(dir / ".b.tmp", "second");
  const Error exists{ErrorKind::AlreadyExists, std::string(FileSystem::kAlreadyExists)};
  EXPECT_EQ(files.move_new_file(dir / ".b.tmp", dir / "a.png").error(), exists);
  std::filesystem::create_directory(dir / "d.png");
  EXPECT_EQ(files.move_new_file(dir / ".b.tmp", dir / "d.png").error(), exists);
  ::symlink("nowhere", (dir / "link.png").c_str());  // a dangling link takes a name too
  EXPECT_EQ(files.move_new_file(dir / ".b.tmp", dir / "link.png").error(), exists);
  // After three refused moves both files must be as before: the target keeps its content and the
  // source is still there to be moved under another name.
  EXPECT_EQ(files.read_file(dir / "a.png"), "mine");
  EXPECT_EQ(files.read_file(dir / ".b.tmp"), "second");
  // A missing source must not look like a taken target name, hence the kind Other.
  EXPECT_EQ(files.move_new_file(dir / ".missing.tmp", dir / "m.png").error(),
            (Error{ErrorKind::Other, "No such file or directory"}));

  ASSERT_TRUE(files.remove_file(dir / ".b.tmp"));
  EXPECT_EQ(files.remove_file(dir / ".b.tmp").error(), "No such file or directory");
  // remove_file is for files: even this empty folder has to survive, and the listing below
  // confirms it.
  EXPECT_FALSE(files.remove_file(dir / "d.png"));
  EXPECT_EQ(testing::folder_entries(dir.path()),
            (std::vector<std::string>{"a.png", "d.png", "link.png"}));
}

// Dotfile setups link settings.json from elsewhere: the link stays, the file it
// leads to (through any chain of links) gets the new text.
TEST(PosixFileSystem, ReplaceFileWritesThroughSymbolicLinks) {
  TempDir dir;
  PosixFileSystem files;
  std::filesystem::create_directories(dir / "dotfiles/tovik");
  std::filesystem::create_directories(dir / "config");
  testing::write_bytes(dir / "dotfiles/tovik/settings.json", "old");
  ::chmod((dir / "dotfiles/tovik/settings.json").c_str(), 0600);
  // config/settings.json -> (absolute) config/middle -> (relative) the dotfile
  ::symlink("../dotfiles/tovik/settings.json", (dir / "config/middle").c_str());
  ::symlink((dir / "config/middle").c_str(), (dir / "config/settings.json").c_str());

  ASSERT_TRUE(files.replace_file(dir / "config/settings.json", "new"));
  // A rename onto the link's own name would put a regular file in its place, and the dotfile would
  // keep its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config/settings.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config/middle"));
  EXPECT_EQ(read_bytes(dir / "dotfiles/tovik/settings.json"), "new");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "dotfiles/tovik/settings.json").c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits. The 0600 set
  // above must survive, or private settings could become readable by others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Both folders are listed because a leftover temporary could lie beside the link or beside the
  // real file.
  EXPECT_EQ(testing::folder_entries(dir / "dotfiles/tovik"),
            std::vector<std::string>{"settings.json"});
  EXPECT_EQ(testing::folder_entries(dir / "config"),
            (std::vector<std::string>{"middle", "settings.json"}));

  // A link to a file not made yet: the file is made where the link leads.
  ::symlink("../dotfiles/tovik/later.json", (dir / "config/later.json").c_str());
  // The relative link text counts from the link's own folder, config, and not from the working
  // directory.
  ASSERT_TRUE(files.replace_file(dir / "config/later.json", "made"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config/later.json"));
  EXPECT_EQ(read_bytes(dir / "dotfiles/tovik/later.json"), "made");

  ::symlink("loop-b", (dir / "config/loop-a").c_str());
  ::symlink("loop-a", (dir / "config/loop-b").c_str());
  // The two links name each other, so following them has to end in an error instead of going on
  // forever.
  EXPECT_EQ(files.replace_file(dir / "config/loop-a", "x").error(),
            "Too many levels of symbolic links");
}

TEST(PosixFileSystem, ReplaceFileIsAllOrNothing) {
  TempDir dir;
  PosixFileSystem files;
  ASSERT_TRUE(files.replace_file(dir / "s.json", "one"));
  ASSERT_TRUE(files.replace_file(dir / "s.json", "two, longer"));
  EXPECT_EQ(files.read_file(dir / "s.json"), "two, longer");
  ::chmod((dir / "s.json").c_str(), 0640);
  // Replacing must carry over the mode of the file it replaces, here 0640, and not the default of
  // a newly made one.
  ASSERT_TRUE(files.replace_file(dir / "s.json", "three"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "s.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(testing::folder_entries(dir.path()), std::vector<std::string>{"s.json"});

  // A folder in the way: the rename fails, the folder and its content stay, and no
  // temporary file is left beside it.
  std::filesystem::create_directories(dir / "busy/inner");
  auto failed = files.replace_file(dir / "busy", "data");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy/inner"));
  EXPECT_EQ(testing::folder_entries(dir.path()), (std::vector<std::string>{"busy", "s.json"}));
  EXPECT_EQ(files.replace_file(dir / "nofolder/s.json", "x").error(), "No such file or directory");
}

}  // namespace
}  // namespace tovik::posix

namespace tovik::posix {
namespace {

using testing::TempDir;

// Backdates a file's modification time. The time is taken from the file clock because
// last_write_time expects that clock, whose epoch may differ from that of system_clock.
void set_age(const std::string& path, std::chrono::seconds age) {
  const auto when = std::filesystem::file_time_type::clock::now() - age;
  std::filesystem::last_write_time(path, when);
}

TEST(PosixFileSystem, ListFolderNamesEachEntryWithItsKindAndTime) {
  TempDir dir;
  testing::write_bytes(dir / "old.png", "png");
  set_age(dir / "old.png", std::chrono::hours(2));
  testing::write_bytes(dir / "new.png", "png");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "old.png", dir / "link.png");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  PosixFileSystem files;

  auto listed = files.list_folder(dir.path());

  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, FolderEntry> by_name;
  // A folder is listed in no fixed order, so entries are looked up by name.
  for (const FolderEntry& entry : *listed) by_name[entry.name] = entry;
  // Five are the entries made above; listing . and .. would give seven. Asserted first because
  // operator[] below would quietly add a default entry for a missing name.
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name["old.png"].kind, FolderEntry::Kind::File);
  EXPECT_EQ(by_name["sub"].kind, FolderEntry::Kind::Folder);
  // A link is reported as itself and not as what it leads to, so one to a regular file and a
  // dangling one get the same kind.
  EXPECT_EQ(by_name["link.png"].kind, FolderEntry::Kind::Other);
  EXPECT_EQ(by_name["dangling"].kind, FolderEntry::Kind::Other);
  const auto now = std::chrono::system_clock::now();
  // Two hours are 7200 seconds, with a minute of slack for a slow run. This also covers the
  // conversion from file time to system_clock.
  EXPECT_NEAR(std::chrono::duration<double>(now - by_name["old.png"].modified).count(), 7200, 60);
  EXPECT_LT(std::chrono::abs(now - by_name["new.png"].modified), std::chrono::minutes(1));

  EXPECT_EQ(files.list_folder(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(files.list_folder(dir / "old.png").error(), "Not a directory");
}

TEST(PosixFileSystem, ListFolderReachesTheShareRoot) {
  TempDir root;
  std::filesystem::create_directories(root / "Ubuntu/home/a/shots");
  testing::write_bytes(root / "Ubuntu/home/a/shots/1.png", "png");
  PosixFileSystem files({.share_root = root.path()});
  auto listed = files.list_folder("\\\\wsl$\\Ubuntu\\home\\a\\shots");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "1.png");
  // Only Ubuntu exists below the root, so another distribution is an error and not an empty list.
  EXPECT_FALSE(files.list_folder("\\\\wsl$\\Debian\\home"));
}

// A write killed part-way left temporaries; the sweep after a capture removes the
// stale ones of the store's own names, through a link too, and nothing else.
TEST(PosixFileSystem, StaleScreenshotTemporariesGoFromTheFolderOnDisk) {
  TempDir dir;
  const std::string folder = dir / "shots";
  std::filesystem::create_directory(folder);
  // All five are made an hour old, so age alone cannot decide: .keep.tmp lacks the time stamp and
  // the .png is a finished screenshot, and both must stay.
  for (const char* name : {".20250101-120000-000.tmp", ".20250101-120000-000-2.tmp",
                           ".20250101-120000-001.tmp", "20250101-120000-000.png", ".keep.tmp"}) {
    testing::write_bytes(folder + "/" + name, "x");
    set_age(folder + "/" + name, std::chrono::hours(1));
  }
  // Made fresh again: at two minutes it could belong to a write still under way.
  set_age(folder + "/.20250101-120000-001.tmp", std::chrono::minutes(2));
  // A link named as a temporary is not the store's file: it stays, and so does its target.
  testing::write_bytes(dir / "target", "mine");
  std::filesystem::create_symlink(dir / "target", folder + "/.20250101-120000-003.tmp");
  PosixFileSystem files;
  TemporarySweeper sweeper(files);

  // This screenshot is never written; its path just tells the sweeper which folder to go through.
  sweeper.after_capture(folder + "/20250114-093005-042.png");

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.insert(entry.path().filename().string());
  }
  // Gone are just the two hour-old temporaries, .20250101-120000-000.tmp and its -2 variant.
  EXPECT_EQ(left, (std::set<std::string>{".20250101-120000-001.tmp", ".20250101-120000-003.tmp",
                                         "20250101-120000-000.png", ".keep.tmp"}));
  EXPECT_EQ(testing::read_bytes(dir / "target"), "mine");
}

}  // namespace
}  // namespace tovik::posix
