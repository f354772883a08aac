/*
 * Fills temporary folders with names like those a file replacement leaves behind, runs the cleanup
 * for one settings file and compares what is left. A name carries its writer's pid, so the tests
 * need one pid that has ended, one that is alive and their own.
 */
#include "platform/posix/stale_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

using testing::folder_entries;
using testing::TempDir;
using testing::write_bytes;
using Names = std::vector<std::string>;

// A pid that no process has now: a child that has ended and been reaped.
pid_t ended_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test.
  if (child == 0) ::_exit(0);
  // Reaping matters: until waitpid returns, the ended child is a zombie whose pid still exists.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string temporary(const std::string& name, pid_t pid, int n) {
  return "." + name + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
}

TEST(RemoveStaleTemporaries, RemovesOnlyFilesOfWritersThatAreGone) {
  TempDir dir;
  const pid_t gone = ended_pid();
  const pid_t alive = ::getppid();
  // Besides a living writer's file, near misses must stay: an empty or partly numeric counter, a
  // pid that is not a number, and a name without the leading dot.
  const Names kept = {
      temporary("settings.json", alive, 0),  // another program replacing it now
      temporary("other.json", gone, 0),      // not the file's
      ".settings.json.tmp-" + std::to_string(gone) + "-",
      ".settings.json.tmp-x-1",
      ".settings.json.tmp-" + std::to_string(gone) + "-1x",
      "settings.json.tmp-" + std::to_string(gone) + "-1",
      "settings.json",
  };
  // The caller's own pid counts as gone, so the cleanup belongs before this process starts a
  // replacement of its own.
  const Names removed = {temporary("settings.json", gone, 0), temporary("settings.json", gone, 7),
                         temporary("settings.json", ::getpid(), 2)};
  for (const auto& name : kept) write_bytes(dir / name, "x");
  for (const auto& name : removed) write_bytes(dir / name, "x");

  remove_stale_temporaries(dir / "settings.json");

  Names expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(dir.path()), expected);
}

TEST(RemoveStaleTemporaries, LooksBesideTheTargetOfASymbolicLinkToo) {
  TempDir config, dotfiles;
  const pid_t gone = ended_pid();
  write_bytes(dotfiles / "tovik.json", "{}");
  std::filesystem::create_symlink(dotfiles / "tovik.json", config / "settings.json");
  write_bytes(dotfiles / temporary("tovik.json", gone, 0), "x");
  write_bytes(config / temporary("settings.json", gone, 0), "x");

  remove_stale_temporaries(config / "settings.json");

  EXPECT_EQ(folder_entries(dotfiles.path()), Names{"tovik.json"});
  EXPECT_EQ(folder_entries(config.path()), Names{"settings.json"});
}

TEST(RemoveStaleTemporaries, AMissingFolderIsNoFailure) {
  TempDir dir;
  remove_stale_temporaries(dir / "missing/settings.json");
  EXPECT_EQ(folder_entries(dir.path()), Names{});
}

}  // namespace
}  // namespace tovik::posix
