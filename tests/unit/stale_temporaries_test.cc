/*
 * Checks how abandoned screenshot temporaries are told apart from other files and cleared away.
 * The first tests pin down the pure parts, the name pattern and the split of a stored file's path
 * into its folder; the fixture tests then run the sweep over an in-memory file system at a fixed
 * time. TemporarySweeper ties these together: it gets the path of a stored picture, derives the
 * folder and sweeps it once per run. The last tests drive a capture through the application with
 * hand-run tasks, to show that the sweep is queued behind the reply and that a failed capture
 * queues none.
 */
#include "core/capture/stale_temporaries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "core/app/operations.h"
#include "core/capture/store.h"
#include "core/settings/wsl.h"
#include "fakes.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;
using testing::MemoryFileSystem;

// 09:00 UTC on 14 January 2025. File ages in the folder tests are offsets from this instant, so
// their results do not depend on the machine's clock.
const Time kNow = std::chrono::sys_days(std::chrono::year(2025) / 1 / 14) + 9h;

TEST(StaleTemporaries, OnlyTheStoresOwnTemporaryNamesMatch) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // A match is a leading dot, a stamp of eight, six and three digits, an optional counter from -1
  // to -99, and .tmp as the very end. The sweep deletes by this pattern, so a looser one would
  // cost users their own files.
  const Case cases[] = {
      {".20250114-093005-042.tmp", true},
      {".20250114-093005-042-1.tmp", true},
      {".20250114-093005-042-99.tmp", true},
      {"20250114-093005-042.png", false},       // a screenshot
      {".20250114-093005-042.png", false},      // not a temporary's suffix
      {"20250114-093005-042.tmp", false},       // not hidden
      {".20250114-093005-042-0.tmp", false},    // the store never writes -0
      {".20250114-093005-042-01.tmp", false},   // nor a leading zero
      {".20250114-093005-042-100.tmp", false},  // nor past -99
      {".20250114-093005-042-.tmp", false},
      {".20250114-093005-42.tmp", false},   // short milliseconds
      {".2025011-0930050-042.tmp", false},  // dash misplaced
      {".2025O114-093005-042.tmp", false},  // a letter in the stamp
      {".20250114-093005-042.tmp.tmp", false},
      {".20250114-093005-042 copy.tmp", false},
      {".settings.json.tmp-4242-0", false},  // the settings file's temporaries
      {".tmp", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_screenshot_temporary(c.name), c.temporary) << c.name;
  }
}

TEST(StaleTemporaries, TheFolderOfAStoredFileInEachPathForm) {
  struct Case {
    const char* file;
    std::optional<OutputFolder> folder;
  };
  // The path has no trailing separator except at a root, while the prefix ends in one so that a
  // bare file name can be appended. For C:\a.png both are C:\, because C: alone would mean the
  // current directory of that drive. A bare file name names no folder and gives nullopt.
  const Case cases[] = {
      {R"(\\wsl$\Ubuntu\home\alice\screenshots\a.png)",
       OutputFolder{R"(\\wsl$\Ubuntu\home\alice\screenshots)",
                    R"(\\wsl$\Ubuntu\home\alice\screenshots\)"}},
      {R"(C:\Users\alice\Pictures\a.png)",
       OutputFolder{R"(C:\Users\alice\Pictures)", R"(C:\Users\alice\Pictures\)"}},
      {R"(C:\a.png)", OutputFolder{R"(C:\)", R"(C:\)"}},
      {"/home/me/shots/a.png", OutputFolder{"/home/me/shots", "/home/me/shots/"}},
      {"/a.png", OutputFolder{"/", "/"}},
      {"a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto folder = output_folder_of(c.file);
    // Stops the test on a mismatch, so past this line both optionals are set or both are empty and
    // the dereferences below are valid.
    ASSERT_EQ(folder.has_value(), c.folder.has_value()) << c.file;
    if (!folder) continue;
    EXPECT_EQ(folder->path, c.folder->path) << c.file;
    EXPECT_EQ(folder->prefix, c.folder->prefix) << c.file;
  }
}

class StaleTemporariesInFolder : public ::testing::Test {
 protected:
  static constexpr char kFolder[] = R"(\\wsl$\Ubuntu\home\alice\screenshots)";
  static std::string in_folder(const std::string& name) {
    return std::string(kFolder) + "\\" + name;
  }
  // The fake stamps a file with the time set last, so the time goes in before the file. It stays
  // in force afterwards: a later direct put_file gets the time of the previous put.
  void put(const std::string& name, Time modified) {
    files.set_modify_time(modified);
    files.put_file(in_folder(name), "x");
  }
  std::vector<std::string> names() const { return files.names_in(kFolder); }

  MemoryFileSystem files;
  const OutputFolder folder{kFolder, std::string(kFolder) + "\\"};
};

TEST_F(StaleTemporariesInFolder, RemovesOldTemporariesAndNothingElse) {
  ASSERT_TRUE(files.create_directories(kFolder));
  put(".20250101-120000-000.tmp", kNow - 14 * 24h);
  put(".20250114-084959-999-3.tmp", kNow - 10min);     // exactly the age: stale
  put(".20250114-085001-000.tmp", kNow - 10min + 1s);  // a write that may still run
  put(".20250114-085959-000.tmp", kNow + 5min);        // a share's clock ahead of ours
  put("20250101-120000-000.png", kNow - 14 * 24h);
  put(".20250101-120000-000.png", kNow - 14 * 24h);
  put(".notes.tmp", kNow - 14 * 24h);
  put(".settings.json.tmp-4242-0", kNow - 14 * 24h);
  // A directory with a matching name and an old time, holding an old temporary: the sweep must
  // neither remove it nor descend into it.
  files.set_modify_time(kNow - 14 * 24h);
  ASSERT_TRUE(files.create_directories(in_folder(".20250101-120000-001.tmp")));
  put(R"(.20250101-120000-001.tmp\.20250101-120000-002.tmp)", kNow - 14 * 24h);

  auto removed = remove_stale_temporaries(files, folder, kNow);

  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2);
  // Nine entries were placed directly in the folder and two were stale, the one 14 days old and
  // the one exactly ten minutes old, which leaves seven. The directory is among them.
  EXPECT_EQ(names(), (std::vector<std::string>{
                         ".20250101-120000-000.png", ".20250101-120000-001.tmp",
                         ".20250114-085001-000.tmp", ".20250114-085959-000.tmp", ".notes.tmp",
                         ".settings.json.tmp-4242-0", "20250101-120000-000.png"}));
  EXPECT_TRUE(files.contents(in_folder(R"(.20250101-120000-001.tmp\.20250101-120000-002.tmp)")));
}

TEST_F(StaleTemporariesInFolder, AFileThatCannotBeRemovedStaysAndTheRestGo) {
  ASSERT_TRUE(files.create_directories(kFolder));
  put(".20250101-120000-000.tmp", kNow - 1h);
  put(".20250101-120000-001.tmp", kNow - 1h);
  files.fail_removal(in_folder(".20250101-120000-000.tmp"), "Permission denied");

  auto removed = remove_stale_temporaries(files, folder, kNow);

  ASSERT_TRUE(removed) << removed.error();
  // The count covers actual removals, and a refused one does not turn the result into an error; a
  // failed listing does, as the next test shows.
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{".20250101-120000-000.tmp"}));
}

TEST_F(StaleTemporariesInFolder, AListingFailureIsTheError) {
  files.fail_listing("the WSL share \\\\wsl$\\Ubuntu is not reachable");
  auto removed = remove_stale_temporaries(files, folder, kNow);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "the WSL share \\\\wsl$\\Ubuntu is not reachable");
}

TEST_F(StaleTemporariesInFolder, EachFolderIsSweptOncePerRun) {
  ASSERT_TRUE(files.create_directories(kFolder));
  ASSERT_TRUE(files.create_directories("C:\\shots"));
  Time now = kNow;
  TemporarySweeper sweeper(files, [&now] { return now; });
  put(".20250101-120000-000.tmp", kNow - 1h);

  sweeper.after_capture(in_folder("20250114-090000-000.png"));
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_EQ(files.listings(), 1);

  // A temporary that turns stale later in the run stays: the folder is done.
  put(".20250114-090100-000.tmp", kNow);
  // The temporary is now an hour old, well past the ten-minute limit, and a second sweep would
  // remove it. The unchanged listing count shows that the folder was not even read again.
  now = kNow + 1h;
  sweeper.after_capture(in_folder("20250114-100000-000.png"));
  EXPECT_EQ(files.listings(), 1);
  EXPECT_EQ(names(), std::vector<std::string>{".20250114-090100-000.tmp"});

  // Another folder is swept on its first capture.
  files.put_file("C:\\shots\\.20250101-120000-000.tmp", "x");
  sweeper.after_capture("C:\\shots\\20250114-100000-000.png");
  EXPECT_EQ(files.listings(), 2);
  EXPECT_EQ(files.names_in("C:\\shots"), std::vector<std::string>{});
}

TEST_F(StaleTemporariesInFolder, AFolderThatCouldNotBeListedIsNotTriedAgain) {
  TemporarySweeper sweeper(files, [] { return kNow; });
  files.fail_listing("Input/output error");
  test::LogCapture log;
  sweeper.after_capture(in_folder("a.png"));
  sweeper.after_capture(in_folder("b.png"));
  EXPECT_EQ(files.listings(), 1);
}

using AppSweepTest = testing::ManualTasksTest;

// The sweep follows a capture that stored its picture, never the start-up.
TEST_F(AppSweepTest, AStoredCaptureSweepsItsFolderAfterThePathIsOnTheClipboard) {
  const std::string folder = wsl_share_path("Ubuntu", "/home/alice/screenshots");
  ASSERT_TRUE(files.create_directories(folder));
  files.set_modify_time(std::chrono::system_clock::now() - 1h);
  files.put_file(folder + "\\.20240101-120000-000.tmp", "half a picture");
  files.put_file(folder + "\\.20240101-120000-000-1.tmp", "half a picture");
  files.set_modify_time(std::chrono::system_clock::now());
  ASSERT_TRUE(setup());
  EXPECT_EQ(files.listings(), 0);

  testing::ReplyBox box;
  ASSERT_TRUE(dispatch_command(app, "trigger_capture", box.reply()));
  shell.drain();
  ASSERT_EQ(manual_tasks.pending(), 1u);
  ASSERT_TRUE(manual_tasks.run_next()) << "the capture";
  auto answer = box.get();
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no reply");
  const std::string saved = "/home/alice/screenshots/19700101-000000-000.png";
  EXPECT_EQ(clipboard.text(), saved);
  EXPECT_EQ(files.listings(), 0) << "the sweep waits until the answer is out";

  // The capture ran its settings detection itself (no worker had begun it); what it
  // queued does nothing now. The sweep follows the answer as work of its own.
  ASSERT_EQ(manual_tasks.pending(), 2u);
  ASSERT_TRUE(manual_tasks.run_next()) << "the detection, taken already";
  EXPECT_EQ(files.listings(), 0);
  ASSERT_TRUE(manual_tasks.run_next());
  EXPECT_EQ(files.listings(), 1);
  EXPECT_EQ(files.names_in(folder), std::vector<std::string>{"19700101-000000-000.png"});
}

TEST_F(AppSweepTest, AFailedCaptureSweepsNothing) {
  const std::string folder = wsl_share_path("Ubuntu", "/home/alice/screenshots");
  ASSERT_TRUE(files.create_directories(folder));
  files.set_modify_time(std::chrono::system_clock::now() - 1h);
  files.put_file(folder + "\\.20240101-120000-000.tmp", "half a picture");
  ASSERT_TRUE(setup());
  // Set after setup, so the start-up's own writes cannot meet it; from here a refused move is
  // enough to make the capture fail.
  files.fail_moves("Permission denied");

  testing::ReplyBox box;
  ASSERT_TRUE(dispatch_command(app, "trigger_capture", box.reply()));
  shell.drain();
  ASSERT_EQ(manual_tasks.run_all(), 2) << "the capture and its detection, and no sweep after it";
  auto answer = box.get();
  ASSERT_TRUE(answer && *answer);
  // A failed capture still answers with a value, whose JSON carries ok as false; the error side of
  // the reply stays unused.
  EXPECT_NE(answer->value().find("\"ok\":false"), std::string::npos) << answer->value();
  EXPECT_EQ(manual_tasks.pending(), 0u);
  EXPECT_EQ(files.listings(), 0);
  EXPECT_EQ(files.contents(folder + "\\.20240101-120000-000.tmp"), "half a picture");
}

}  // namespace
}  // namespace tovik
