/*
 * Tests the POSIX process runner, file system and environment against the real system: real child
 * processes, real temporary folders and real variables. The runner tests start small shell
 * commands and look at output, exit code, files left behind and zombies in /proc. The file system
 * tests first map product paths, which may be Windows or \\wsl$ paths, to native ones and then
 * read and write through that mapping. Expected error texts are the system's own descriptions.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/posix/environment.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "settings_fixtures.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;

// A part ends at its NUL byte, so "a", NUL, NUL gives "a" and an empty part, which keeps empty
// arguments countable. Bytes after the last NUL are dropped.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') parts.push_back(bytes.substr(start, i - start)), start = i + 1;
  }
  return parts;
}

// Polls up to 500 times with 10 ms between, so about 5 s at most, and returns as soon as the
// condition holds. Meant for effects of a process that nobody waits for.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Looks through /proc for a process in state Z whose parent is this test, which is a child that
// ended and was never waited for.
bool has_zombie_child() {
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = read_bytes(entry.path().string() + "/stat");
    // A stat line reads like "12 (sh) Z 34 ...". The name in parentheses may itself hold spaces or
    // a ")", so the fields are counted from the last one. Adding 2 steps over the parenthesis and
    // the space, to the state.
    const std::size_t close = stat.rfind(')');
    // Entries without such a line, such as folders that are not processes, are passed over.
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (state == "Z" && parent == self) return true;
  }
  return false;
}

TEST(PosixProcessRunner, EveryArgumentArrivesWhole) {
  // Holds what a shell would split, expand or swallow: spaces, quotes, a glob, a command
  // substitution, a newline, an empty argument and one that looks like an option.
  const std::vector<std::string> args = {"a b", "\"quoted\"", "$(touch pwned)", "a;b",
                                         "",    "*",          "back\\slash",    "new\nline",
                                         "'",   "-d",         "é日本",          "`id`"};
  TempDir dir;
  testing::ScopedEnv env;
  PosixProcessRunner runner;
  // printf repeats its format until the arguments run out, so each argument is printed with a NUL
  // after it. The doubled backslash leaves the escape for printf to read; a real NUL would end the
  // argument early.
  std::vector<std::string> printf_args = {"%s\\0"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  auto result = runner.run({.program = "printf", .args = printf_args});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(split_nul(result->stdout_bytes), args);
  // This file would appear if a shell had evaluated the $(touch pwned) argument.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(PosixProcessRunner, OutputExitCodeAndIgnoredStandardError) {
  struct Case {
    const char* name;
    std::string script;
    std::string out;
    int exit_code;
  };
  // The length given with "a\0b" is needed because a plain literal would stop at the NUL. One
  // million bytes on standard error are more than a pipe usually holds, so the child would block
  // there if they went to a pipe nobody read. A child killed by a signal has no exit code of its
  // own and is reported as -1.
  const std::vector<Case> cases = {
      {"output and code", "printf 'out\\n'; echo err >&2; exit 3", "out\n", 3},
      {"binary output", "printf 'a\\000b'", std::string("a\0b", 3), 0},
      {"much standard error does not block", "head -c 1000000 /dev/zero >&2; echo done", "done\n",
       0},
      {"killed by a signal", "kill -9 $$", "", -1},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    auto result = runner.run({.program = "sh", .args = {"-c", c.script}});
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->stdout_bytes, c.out) << c.name;
    EXPECT_EQ(result->exit_code, c.exit_code) << c.name;
  }
}

TEST(PosixProcessRunner, LargeOutputIsCollectedWhole) {
  PosixProcessRunner runner;
  // Far more than a pipe holds at once, so the runner has to read while the child is still
  // writing; waiting for the exit first would leave both stuck.
  auto result = runner.run({.program = "head", .args = {"-c", "3000000", "/dev/urandom"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes.size(), 3000000u);
}

TEST(PosixProcessRunner, MissingProgramGivesTheSystemDescription) {
  PosixProcessRunner runner;
  // The first name is looked up in the search path, the second is a path of its own. Both ways of
  // starting must report the failure to the caller, the detached one included.
  for (const char* program : {"tovik-no-such-program", "/nonexistent/dir/prog"}) {
    auto run = runner.run({.program = program});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "No such file or directory");
    auto started = runner.start_detached({.program = program});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
  }
}

TEST(PosixProcessRunner, TimeoutKillsTheChildAndWhatItStarted) {
  TempDir dir;
  PosixProcessRunner runner;
  const std::string marker = dir / "marker";
  // The shell would touch the marker after about 1 s but is stopped after 200 ms. The check comes
  // about 1.7 s after the start, which leaves a surviving shell enough time to give itself away.
  auto result = runner.run(
      {.program = "sh", .args = {"-c", "sleep 1; touch '" + marker + "'"}, .timeout = 200ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timed out after 200 ms and was stopped");
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The stopped child must also have been waited for by the time run() has returned.
  EXPECT_FALSE(has_zombie_child());
}

TEST(PosixProcessRunner, ChildEndingBeforeItsBackgroundJobIsNotWaitedFor) {
  PosixProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits standard output and holds it open for 5 s. Reading until the end
  // of the output would take that long, so the 4 s limit below shows that the runner stops once
  // the shell itself has ended.
  auto result = runner.run({.program = "sh", .args = {"-c", "sleep 5 & echo hi"}, .timeout = 20s});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_bytes, "hi\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(PosixProcessRunner, DetachedStartReturnsAtOnceAndLeavesNoZombie) {
  TempDir dir;
  PosixProcessRunner runner;
  const std::string marker = dir / "marker";
  // The marker is passed as an argument after the script, where sh sees it as $0, so its path
  // needs no quoting inside the script.
  ASSERT_TRUE(runner.start_detached({.program = "sh", .args = {"-c", "touch \"$0\"", marker}}));
  // The start does not wait for the child, so both the file and the clearing away of the ended
  // process have to be polled for.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  EXPECT_TRUE(eventually([] { return !has_zombie_child(); }));
}

TEST(PosixProcessRunner, FakeWslRunsShellLinesAndExecArgumentsInsideItsRoot) {
  TempDir root;
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", root.path()}});
  PosixProcessRunner runner;
  auto shell = runner.run(
      {.program = "wsl.exe", .args = {"-d", "Ubuntu", "--", "mkdir", "-p", "/home/a/x y"}});
  ASSERT_TRUE(shell && shell->exit_code == 0);
  // The shell splits the joined line, as the real one does.
  EXPECT_TRUE(std::filesystem::is_directory(root / "home/a/x"));
  // The part after the space became an argument of its own, a relative path that ends up directly
  // in the root.
  EXPECT_TRUE(std::filesystem::is_directory(root / "y"));
  // With --exec the arguments are passed on without a shell, so the space, the semicolon and $(z)
  // all end up in one folder name.
  auto exec = runner.run({.program = "wsl.exe",
                          .args = {"-d", "Ubuntu", "--exec", "mkdir", "-p", "/home/b/x y;$(z)"}});
  ASSERT_TRUE(exec && exec->exit_code == 0);
  EXPECT_TRUE(std::filesystem::is_directory(root / "home/b/x y;$(z)"));
}

struct MappingCase {
  const char* name;
  WslPaths paths;
  std::string product_path;
  std::optional<std::string> native;  // nothing: unreachable
};

TEST(PosixFileSystem, MapsProductPathsToNativeOnes) {
  // The two ways to reach a \\wsl$ path: through a folder that holds the distributions, or
  // directly when the process runs inside the named distribution.
  const WslPaths share{.share_root = "/srv/wsl"};
  const WslPaths inside{.running_distro = "Ubuntu"};
  const WslPaths both{.share_root = "/srv/wsl", .running_distro = "Ubuntu"};
  const WslPaths empty_root{.share_root = "", .running_distro = "Ubuntu"};
  // With a share root, \\wsl$\Ubuntu\home\a becomes root, distribution and rest:
  // /srv/wsl/Ubuntu/home/a. Inside Ubuntu the share and distribution are cut off, leaving /home/a,
  // and their letter case does not matter. A drive becomes /mnt and its lower-case letter, but
  // just inside WSL; elsewhere it passes through unchanged, as do Linux and relative paths.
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
      // The wording is left open here; an unreachable path just has to give a reason.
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
  // The three writing calls share one signature, so pointers to them let a single loop check that
  // all refuse the path with the same reason.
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
  // Read back by the native path, so the test does not rely on the mapping it is checking.
  EXPECT_EQ(read_bytes(root / "Ubuntu/home/a/shots/1.png"), "png");
  auto info = files.metadata("\\\\wsl$\\Ubuntu\\home\\a\\shots\\1.png");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 3u);
  EXPECT_FALSE(info->is_directory);
}

TEST(PosixFileSystem, CreateDirectoriesAndMetadata) {
  TempDir dir;
  PosixFileSystem files;
  // Makes the missing parents too and copes with a doubled and a trailing slash. The second call
  // finds the folder there, which counts as success.
  ASSERT_TRUE(files.create_directories(dir / "a/b//c/"));
  ASSERT_TRUE(files.create_directories(dir / "a/b/c"));
  auto info = files.metadata(dir / "a/b/c");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_directory);
  testing::write_bytes(dir / "file", "12345");
  EXPECT_EQ(files.metadata(dir / "file")->size, 5u);
  // A file in the way is an error, both as the last part of the path and in the middle of it.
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
  // A folder of that name counts as existing too, with the same error as a file.
  EXPECT_EQ(files.write_new_file(dir / "d.png", "second").error(), FileSystem::kAlreadyExists);
  EXPECT_EQ(files.read_file(dir / "x.png"), "first");
  // write_file() is the counterpart that does overwrite, and it leaves nothing of the longer old
  // content.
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
  // The new content takes over the permissions of the file it replaces: the 0640 set above has to
  // survive.
  ASSERT_TRUE(files.replace_file(dir / "s.json", "three"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "s.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Three replacements must leave just the target, with no temporary file beside it.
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

TEST(PosixEnvironment, VariablesConfigFolderAndClock) {
  testing::ScopedEnv scoped;
  PosixEnvironment env;
  // The bytes c3 a9 are a valid UTF-8 é and come back unchanged. The byte ff can never occur in
  // UTF-8, so the value below is reported as if the variable were not set.
  scoped.set("TOVIK_TEST_VAR", "caf\xc3\xa9");
  EXPECT_EQ(env.get("TOVIK_TEST_VAR"), "caf\xc3\xa9");
  scoped.set("TOVIK_TEST_VAR", "bad\xff");
  EXPECT_EQ(env.get("TOVIK_TEST_VAR"), std::nullopt);
  scoped.unset("TOVIK_TEST_VAR");
  EXPECT_EQ(env.get("TOVIK_TEST_VAR"), std::nullopt);

  scoped.set("HOME", "/home/tester");
  scoped.set("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(env.config_dir(), "/xdg/com.orvanstead.tovik");
  // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to .config under HOME, just
  // as when the variable is missing.
  scoped.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(env.config_dir(), "/home/tester/.config/com.orvanstead.tovik");
  scoped.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(env.config_dir(), "/home/tester/.config/com.orvanstead.tovik");

  const std::time_t before = std::time(nullptr);
  const LocalTime now = env.local_now();
  std::tm expected{};
  ::localtime_r(&before, &expected);
  // tm_year counts from 1900 and tm_mon from 0, while LocalTime holds the calendar values.
  EXPECT_EQ(now.year, expected.tm_year + 1900);
  EXPECT_EQ(now.month, expected.tm_mon + 1);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace tovik
