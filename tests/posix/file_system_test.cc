#include "platform/posix/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using testing::read_bytes;
using testing::TempDir;

struct MappingCase {
  const char* name;
  WslPaths paths;
  std::string product_path;
  std::optional<std::string> native;  // nothing: unreachable
};

TEST(PosixFileSystem, MapsProductPathsToNativeOnes) {
  const WslPaths share{.share_root = "/srv/wsl"};
  const WslPaths inside{.running_distro = "Ubuntu"};
  const WslPaths both{.share_root = "/srv/wsl", .running_distro = "Ubuntu"};
  const WslPaths empty_root{.share_root = "", .running_distro = "Ubuntu"};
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
      {"drive inside WSL", inside, "C:\\Users\\a\\Pictures", "/mnt/c/Users/a/Pictures"},
      {"bare drive inside WSL", inside, "D:", "/mnt/d"},
      {"drive elsewhere", {}, "C:\\Users\\a", "C:\\Users\\a"},
      {"linux path", inside, "/home/me/shots", "/home/me/shots"},
      {"relative path", {}, "shots/x.png", "shots/x.png"},
  };
  for (const auto& c : cases) {
    PosixFileSystem files(c.paths);
    auto native = files.native_path(c.product_path);
    if (c.native) {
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
  PosixFileSystem files;
  const std::string share = "\\\\wsl$\\Ubuntu\\x.png";
  EXPECT_FALSE(files.create_directories(share));
  EXPECT_FALSE(files.metadata(share));
  EXPECT_FALSE(files.read_file(share));
  for (auto op :
       {&FileSystem::write_file, &FileSystem::write_new_file, &FileSystem::replace_file}) {
    auto written = (files.*op)(share, "data");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("not reachable"), std::string::npos) << written.error();
  }
}

TEST(PosixFileSystem, WritesThroughTheShareRoot) {
  TempDir root;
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
  ASSERT_TRUE(files.create_directories(dir / "a/b//c/"));
  ASSERT_TRUE(files.create_directories(dir / "a/b/c"));
  auto info = files.metadata(dir / "a/b/c");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_directory);
  testing::write_bytes(dir / "file", "12345");
  EXPECT_EQ(files.metadata(dir / "file")->size, 5u);
  EXPECT_EQ(files.create_directories(dir / "file").error(), "Not a directory");
  EXPECT_EQ(files.create_directories(dir / "file/sub").error(), "Not a directory");
  EXPECT_EQ(files.metadata(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(files.read_file(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(files.write_file(dir / "missing/x", "y").error(), "No such file or directory");
}

TEST(PosixFileSystem, WriteNewFileNeverOverwrites) {
  TempDir dir;
  PosixFileSystem files;
  ASSERT_TRUE(files.write_new_file(dir / "x.png", "first"));
  EXPECT_EQ(files.write_new_file(dir / "x.png", "second").error(), FileSystem::kAlreadyExists);
  std::filesystem::create_directory(dir / "d.png");
  EXPECT_EQ(files.write_new_file(dir / "d.png", "second").error(), FileSystem::kAlreadyExists);
  EXPECT_EQ(files.read_file(dir / "x.png"), "first");
  ASSERT_TRUE(files.write_file(dir / "x.png", "2"));
  EXPECT_EQ(files.read_file(dir / "x.png"), "2");
}

TEST(PosixFileSystem, ReplaceFileIsAllOrNothing) {
  TempDir dir;
  PosixFileSystem files;
  ASSERT_TRUE(files.replace_file(dir / "s.json", "one"));
  ASSERT_TRUE(files.replace_file(dir / "s.json", "two, longer"));
  EXPECT_EQ(files.read_file(dir / "s.json"), "two, longer");
  ::chmod((dir / "s.json").c_str(), 0640);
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
