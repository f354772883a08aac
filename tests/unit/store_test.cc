/*
 * Checks how a screenshot is stored: the folder is made, a free name is found from the time stamp,
 * the PNG is written under a temporary name, moved into place and read back. The tests use a file
 * system in memory, a scripted process runner and a fixed clock, bundled in StoreFixture. Faults
 * are set on the fake files before save_screenshot() runs; afterwards the error text and the names
 * left in the folder are compared. Further tests stall the fake share to show that BackgroundWork
 * ends a call at its time limit, keeps track of the work it gave up on and cleans up after it.
 */
#include "core/capture/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/settings/wsl.h"
#include "fakes.h"
#include "log_capture.h"
#include "records.h"

namespace tovik {
namespace {

using testing::kStamp;
using testing::kStampTime;
using testing::ScriptedRunner;
using testing::small_image;
using testing::wsl_settings;
using namespace std::chrono_literals;

// The 8 bytes that start every PNG file; the tests compare them with the first 8 bytes stored.
constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
// The folder from wsl_settings() as Windows sees it. The store writes through this share but
// reports the Linux path.
const std::string kShareFolder = "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots";

// Starts from the WSL settings and changes the mode and folder, so a test in this mode differs in
// nothing else.
AppSettings windows_settings(std::string folder) {
  AppSettings s = wsl_settings();
  s.storage_mode = StorageMode::Windows;
  s.windows_output_dir = std::move(folder);
  return s;
}

// Everything a store needs, with fakes that a test can adjust before the call. Members are
// destroyed in reverse order, so background goes first, while files is still there for its work to
// finish on.
struct StoreFixture {
  // A fixed time makes the file names predictable: they all start with kStamp.
  StoreFixture() { env.now = kStampTime; }
  testing::MemoryFileSystem files;
  std::expected<ProcessResult, std::string> mkdir_result = ProcessResult{.exit_code = 0};
  // The lambda reads mkdir_result when the process is run, so a test may set the result after the
  // fixture is built. It holds a pointer to the fixture, which therefore has to stay where it is.
  ScriptedRunner runner{[this](const ProcessSpec&) { return mkdir_result; }};
  testing::FakeEnvironment env;
  // Owns the file work, which uses `files`: work a store gave up on ends before them.
  BackgroundWork background{files};
  StoreServices services(std::chrono::milliseconds file_time_limit = kFileTimeLimit) {
    return {.runner = runner,
            .background = background,
            .environment = env,
            .file_time_limit = file_time_limit};
  }
};

// Fields are padded with zeros, so year 999 gives "0999" and names sort by time. Counter 0 adds
// nothing to the name, and 999 is the highest counter the store tries.
TEST(ScreenshotName, StampAndCounters) {
  EXPECT_EQ(screenshot_stamp(kStampTime), kStamp);
  EXPECT_EQ(screenshot_stamp({999, 12, 31, 23, 59, 59, 999}), "09991231-235959-999");
  EXPECT_EQ(screenshot_name(kStamp, 0), kStamp + ".png");
  EXPECT_EQ(screenshot_name(kStamp, 1), kStamp + "-1.png");
  EXPECT_EQ(screenshot_name(kStamp, 999), kStamp + "-999.png");
}

TEST(JoinOutputPath, WindowsRuleAndLinuxFolders) {
  // A separator is added only where none ends the folder, and its kind follows the folder: "/"
  // after a Linux path, a backslash otherwise. "C:" gets none, because on Windows "C:n.png" lies
  // in the drive's current folder and a separator would turn it into the root.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\a\\Pictures", "C:\\Users\\a\\Pictures\\n.png"},
      {"C:\\Users\\a\\Pictures\\", "C:\\Users\\a\\Pictures\\n.png"},
      {"C:\\Users\\a\\Pictures/", "C:\\Users\\a\\Pictures/n.png"},
      {"C:", "C:n.png"},
      {"d:", "d:n.png"},
      {"", "n.png"},
      {"shots", "shots\\n.png"},
      {"/home/me/shots", "/home/me/shots/n.png"},
      {"/home/me/shots/", "/home/me/shots/n.png"},
  };
  for (const auto& [folder, joined] : cases)
    EXPECT_EQ(join_output_path(folder, "n.png"), joined) << folder;
}

TEST(SaveScreenshot, WslModeWritesVerifiedPngAndReportsLinuxPath) {
  StoreFixture f;
  auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
  ASSERT_TRUE(saved) << saved.error();
  // The folder in the settings ends in a slash, as the mkdir arguments show, yet the reported path
  // has only one before the name.
  EXPECT_EQ(saved->reported_path, "/home/alice/shots/" + kStamp + ".png");
  EXPECT_EQ(saved->file_path, "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots\\" + kStamp + ".png");
  // value_or turns a missing file into an empty text, so the comparison fails instead of the
  // access.
  EXPECT_EQ(f.files.contents(saved->file_path).value_or("").substr(0, 8), kSignature);
  EXPECT_TRUE(f.files.is_directory("\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots"));
  // The picture is the only entry: the temporary file it was written to is gone after the move.
  EXPECT_EQ(f.files.names_in(kShareFolder), std::vector<std::string>{kStamp + ".png"});
  // mkdir gets the folder exactly as stored, without a shell between.
  ASSERT_EQ(f.runner.specs().size(), 1u);
  const ProcessSpec invocation = f.runner.specs()[0];
  EXPECT_EQ(invocation.program, "wsl.exe");
  EXPECT_EQ(invocation.args, (std::vector<std::string>{"-d", "Ubuntu-22.04", "--exec", "mkdir",
                                                       "-p", "/home/alice/shots/"}));
  EXPECT_EQ(invocation.console, Console::Hidden);
  EXPECT_EQ(invocation.timeout, std::chrono::seconds(30)) << "a distribution may need starting";
}

TEST(SaveScreenshot, TakenNamesMoveToTheNextCounter) {
  StoreFixture f;
  const std::string base = "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots\\" + kStamp;
  f.files.put_file(base + ".png", "x");
  // The plain name and counter 1 are both taken, so the picture has to land on -2, and the
  // existing file must keep its contents.
  f.files.put_directory(base + "-1.png");  // a directory takes a name too
  auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, base + "-2.png");
  EXPECT_EQ(f.files.contents(base + ".png"), "x");
}

TEST(SaveScreenshot, NameTakenBetweenLookupAndMoveIsNotOverwritten) {
  StoreFixture f;
  const std::string base = kShareFolder + "\\" + kStamp;
  // The name is free when the store looks it up and taken when it moves. The move has to refuse an
  // existing target, and the store then goes on to the next counter instead of failing.
  f.files.appear_before_move(base + ".png");
  auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, base + "-1.png");
  EXPECT_EQ(saved->reported_path, "/home/alice/shots/" + kStamp + "-1.png");
  EXPECT_EQ(f.files.contents(base + ".png"), "someone else's");
  EXPECT_EQ(f.files.names_in(kShareFolder),
            (std::vector<std::string>{kStamp + "-1.png", kStamp + ".png"}));
}

TEST(SaveScreenshot, LastFreeNameTakenMeanwhileFailsAndLeavesNoTemporaryFile) {
  StoreFixture f;
  const std::string base = "C:\\shots\\" + kStamp;
  ASSERT_TRUE(f.files.create_directories("C:\\shots"));
  // Fills the plain name and -1 to -998, which is 999 files and leaves -999 as the one free name.
  // n = 0 stands for the name without a counter.
  for (int n = 0; n < 999; ++n)
    f.files.put_file(base + (n ? "-" + std::to_string(n) : "") + ".png", "x");
  f.files.appear_before_move(base + "-999.png");
  auto saved = save_screenshot(small_image(), windows_settings("C:\\shots"), f.services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unable to allocate unique screenshot filename");
  // The 999 files and the one that appeared make 1000; a temporary file left behind would make it
  // 1001.
  EXPECT_EQ(f.files.names_in("C:\\shots").size(), 1000u);
  EXPECT_EQ(f.files.contents(base + "-999.png"), "someone else's");
}

// A full disk, or a share that refuses the move, must leave no half-written picture
// under a screenshot's name (viewers show it as broken), and no temporary file.
TEST(SaveScreenshot, FailedWriteOrMoveLeavesNothingBehind) {
  const std::string path = kShareFolder + "\\" + kStamp + ".png";
  struct Case {
    const char* name;
    std::function<void(testing::MemoryFileSystem&)> fault;
    std::string error;
  };
  // The limits stop the write at different depths. A PNG has 8 bytes of signature and 25 of header
  // chunk, 33 together, so 40 bytes run out inside the chunk that follows. The error names the
  // final path even though the bytes went to a temporary one.
  const std::vector<Case> cases = {
      {"disk full at once", [](auto& files) { files.limit_bytes(0); },
       "failed to write screenshot " + path + ": No space left on device"},
      {"disk full after the signature", [](auto& files) { files.limit_bytes(8); },
       "failed to write screenshot " + path + ": No space left on device"},
      {"disk full after the header", [](auto& files) { files.limit_bytes(40); },
       "failed to write screenshot " + path + ": No space left on device"},
      {"move refused", [](auto& files) { files.fail_moves("Operation not permitted"); },
       "failed to write screenshot " + path + ": Operation not permitted"},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    c.fault(f.files);
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_TRUE(f.files.names_in(kShareFolder).empty())
        << c.name << ": " << ::testing::PrintToString(f.files.names_in(kShareFolder));
  }
}

TEST(SaveScreenshot, TemporaryFileOfAnotherWriterIsLeftAlone) {
  StoreFixture f;
  ASSERT_TRUE(f.files.create_directories("C:\\shots"));
  // The name the store would take for its own temporary file at this time stamp. It may belong to
  // a writer that is still busy, so the store has to manage without replacing or deleting it.
  const std::string stale = "C:\\shots\\." + kStamp + ".tmp";
  f.files.put_file(stale, "a killed run's");
  auto saved = save_screenshot(small_image(), windows_settings("C:\\shots"), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, "C:\\shots\\" + kStamp + ".png");
  EXPECT_EQ(f.files.contents(stale), "a killed run's");
  EXPECT_EQ(f.files.names_in("C:\\shots"),
            (std::vector<std::string>{"." + kStamp + ".tmp", kStamp + ".png"}));
}

TEST(SaveScreenshot, AllThousandNamesTaken) {
  StoreFixture f;
  const std::string base = "C:\\shots\\" + kStamp;
  f.files.put_file(base + ".png", "x");
  for (int n = 1; n <= 999; ++n) f.files.put_file(base + "-" + std::to_string(n) + ".png", "x");
  auto saved = save_screenshot(small_image(), windows_settings("C:\\shots"), f.services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unable to allocate unique screenshot filename");
  // The names are looked up before anything is written, so a full folder costs no write.
  EXPECT_EQ(f.files.writes(), 0);
}

TEST(SaveScreenshot, WslMkdirFailures) {
  {
    StoreFixture f;
    // mkdir ran and reported failure. The message stays general; what mkdir said goes to the log,
    // as a later test shows.
    f.mkdir_result = ProcessResult{.exit_code = 1};
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to create output directory in WSL");
    EXPECT_EQ(f.files.metadata_queries(), 1);  // the folder's own check, no name looked up
    EXPECT_EQ(f.files.writes(), 0);
  }
  {
    StoreFixture f;
    // Here the process itself could not be run, which has a text of its own carrying the runner's
    // error.
    f.mkdir_result = std::unexpected("No such file or directory");
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to execute mkdir through wsl.exe: No such file or directory");
  }
  {
    StoreFixture f;
    // mkdir succeeds and the same folder then fails through the share, so the message names the
    // share path and the file system's reason.
    f.files.fail_directories("Permission denied");
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "failed to create output directory \\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots: "
              "Permission denied");
  }
}

TEST(SaveScreenshot, WhyWslRefusedTheFolderIsOnADebugLine) {
  // wsl.exe writes its own messages in UTF-16LE, and the code name after them.
  const auto utf16le = [](std::string_view ascii) {
    // Each ASCII character becomes its own byte followed by a zero byte: "T" is 54 00. Shown as it
    // is, such text would fill the log line with zero bytes.
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  // The log entry has to stay on one line: the line break inside the text becomes a space and the
  // one at the end is dropped. Output that is already plain text is kept as it is.
  const std::pair<std::string, std::string> cases[] = {
      {utf16le("There is no distribution with the supplied name.\r\n"
               "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n"),
       "There is no distribution with the supplied name. "
       "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND"},
      {"mkdir: cannot create directory '/root/x': Permission denied\n",
       "mkdir: cannot create directory '/root/x': Permission denied"},
      {"", ""},
  };
  for (const auto& [err, shown] : cases) {
    StoreFixture f;
    f.mkdir_result = ProcessResult{.exit_code = 1, .stderr_bytes = err};
    // The reason is logged at debug level only, so the capture has to turn that level on.
    test::LogCapture log(test::CaptureOptions{.tovik_log = "debug"});
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to create output directory in WSL");
    ASSERT_EQ(log.lines().size(), 1u) << shown;
    EXPECT_NE(log.lines()[0].find("DEBUG wsl.exe mkdir ended with exit code 1: " + shown +
                                  " family=\"save.mkdir\""),
              std::string::npos)
        << log.lines()[0];
  }
}

TEST(SaveScreenshot, WslMkdirRunsUnlessTheShareShowsTheFolder) {
  const std::string folder = "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots";
  // mkdir through wsl.exe is skipped only when the share clearly shows a folder. A file of that
  // name or a failed check counts as not there, so mkdir runs even though the folder exists in the
  // last case.
  struct Case {
    const char* name;
    std::function<void(testing::MemoryFileSystem&)> arrange;
    bool mkdir_runs;
  } cases[] = {
      {"folder there", [&](auto& files) { files.create_directories(folder); }, false},
      {"folder missing", [](auto&) {}, true},
      {"a file in its place", [&](auto& files) { files.put_file(folder, "x"); }, true},
      {"share check fails",
       [&](auto& files) {
         files.create_directories(folder);
         files.fail_metadata(folder, "The network path was not found.");
       },
       true},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    c.arrange(f.files);
    test::LogCapture log({.tovik_log = "debug"});
    auto saved = save_screenshot(small_image(), wsl_settings("/home/alice/shots/"), f.services());
    // The number of recorded processes tells whether wsl.exe was started.
    EXPECT_EQ(f.runner.specs().size(), c.mkdir_runs ? 1u : 0u) << c.name;
    const bool skip_logged = log.text().find("save.mkdir.skip") != std::string::npos;
    EXPECT_EQ(skip_logged, !c.mkdir_runs) << c.name;
    if (c.mkdir_runs) {
      // Index 3 follows "-d", the distribution and "--exec".
      EXPECT_EQ(f.runner.specs()[0].args[3], "mkdir") << c.name;
    } else {
      ASSERT_TRUE(saved) << c.name << ": " << saved.error();
      EXPECT_EQ(saved->file_path, folder + "\\" + kStamp + ".png");
    }
  }
}

TEST(SaveScreenshot, VerificationFailuresNameThePathAndRemoveTheFile) {
  const std::string path = "C:\\shots\\" + kStamp + ".png";
  // Each text passes the checks before the one it is meant for. The second has 7 bytes, one short
  // of the signature; the third has 10, enough in length but with other bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"", "saved file is empty: " + path},
      {"\x89PNG\r\n\x1a", "saved file is too small to be PNG: " + path},
      {"GIF89a....", "saved file does not match PNG signature: " + path},
  };
  for (const auto& [on_disk, message] : cases) {
    StoreFixture f;
    // The write reports success while the file holds on_disk, so only reading it back can show the
    // difference.
    f.files.store_instead(on_disk);
    auto saved = save_screenshot(small_image(), windows_settings("C:\\shots\\"), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), message);
    // The file already had its final name when the check failed, so the store has to delete it
    // there.
    EXPECT_TRUE(f.files.names_in("C:\\shots").empty())
        << ::testing::PrintToString(f.files.names_in("C:\\shots"));
  }
}

// A share that reports a write as done while the file it keeps is cut short or has
// a byte changed: the read-back finds it, names the file and takes it away.
TEST(SaveScreenshot, FileThatDiffersFromTheWrittenBytesIsRefusedAndRemoved) {
  const std::string path = kShareFolder + "\\" + kStamp + ".png";
  // damage turns the written bytes into those the share keeps. error gets the number of bytes
  // written, since the size of the encoded picture is known only once the store has run.
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::function<std::string(std::size_t written)> error;
  };
  const std::vector<Case> cases = {
      {"cut short by one byte", [](std::string b) { return b.substr(0, b.size() - 1); },
       [&](std::size_t n) {
         return fmt::format("saved file has {} bytes, {} were written: {}", n - 1, n, path);
       }},
      {"cut after the header", [](std::string b) { return b.substr(0, 33); },
       [&](std::size_t n) {
         return fmt::format("saved file has 33 bytes, {} were written: {}", n, path);
       }},
      {"a byte added", [](std::string b) { return b + '\0'; },
       [&](std::size_t n) {
         return fmt::format("saved file has {} bytes, {} were written: {}", n + 1, n, path);
       }},
      {"a bit flipped in the pixel data",
       [](std::string b) {
         // Length and signature still match after this, so only a comparison byte by byte finds
         // it. The position in the message counts from 0: size - 20 here, and n - 1 for the last
         // byte.
         b[b.size() - 20] ^= 0x01;
         return b;
       },
       [&](std::size_t n) {
         return fmt::format("saved file differs from what was written at byte {}: {}", n - 20,
                            path);
       }},
      {"the last byte changed",
       [](std::string b) {
         b.back() ^= 0x80;
         return b;
       },
       [&](std::size_t n) {
         return fmt::format("saved file differs from what was written at byte {}: {}", n - 1, path);
       }},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    std::size_t written = 0;
    f.files.damage_writes([&](std::string_view bytes) {
      // Noted before the damage, because the expected text needs the length the store meant to
      // write.
      written = bytes.size();
      return c.damage(std::string(bytes));
    });
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.error(written)) << c.name;
    EXPECT_TRUE(f.files.names_in(kShareFolder).empty())
        << c.name << ": " << ::testing::PrintToString(f.files.names_in(kShareFolder));
  }
  // Undamaged, the same picture passes.
  StoreFixture f;
  // Runs the same hook without changing a byte, which shows that the refusals above come from the
  // damage and not from the hook.
  f.files.damage_writes([](std::string_view bytes) { return std::string(bytes); });
  EXPECT_TRUE(save_screenshot(small_image(), wsl_settings(), f.services()));
}

// Whether `folder` holds no file (the folders made on the way may stay).
bool holds_no_file(const testing::MemoryFileSystem& files, const std::string& folder) {
  // An entry without contents is taken for a folder and passed over.
  for (const auto& name : files.names_in(folder)) {
    if (files.contents(folder + "\\" + name).has_value()) return false;
  }
  return true;
}

// A share that stops answering at any step of the file work: the call ends after the
// limit with a text that says so, and once the share answers again the work it left
// behind finishes without leaving a file, whatever step was stuck.
TEST(SaveScreenshot, ShareThatStopsAnsweringEndsTheCallAndLeavesNothing) {
  const std::string late =
      "the share of WSL distribution Ubuntu-22.04 did not answer within 200 ms: " + kShareFolder;
  for (const char* operation :
       {"metadata", "create_directories", "write_new_file", "move_new_file", "read_file"}) {
    StoreFixture f;
    // Made before the share stops answering; afterwards this call would hang the test itself.
    ASSERT_TRUE(f.files.create_directories(kShareFolder));
    f.files.stop_answering(operation);
    const auto start = std::chrono::steady_clock::now();
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services(200ms));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(saved) << operation;
    EXPECT_EQ(saved.error(), late) << operation;
    // The call must use its whole limit before it gives up. The upper bound is wide so that a busy
    // machine does not fail the test, yet far from an endless wait.
    EXPECT_GE(took, 200ms) << operation;
    EXPECT_LT(took, 5s) << operation;
    EXPECT_TRUE(f.files.wait_for_stuck_call()) << operation;
    // A wait of 0 ms only asks. The caller has its error by now while the work it started still
    // hangs in the file system.
    EXPECT_FALSE(f.background.wait_for_given_up(0ms)) << operation << ": it is still stuck";

    f.files.answer_again();
    // The folder may be examined only after this: until the abandoned work has ended, it can still
    // create or remove files.
    ASSERT_TRUE(f.background.wait_for_given_up(5s)) << operation;
    EXPECT_EQ(f.background.lone_running(), 0u) << operation;
    EXPECT_TRUE(holds_no_file(f.files, kShareFolder))
        << operation << ": " << ::testing::PrintToString(f.files.names_in(kShareFolder));
    // The share works again, and so does the next call (given time: a loaded machine
    // can take longer than the stuck call's limit).
    auto next = save_screenshot(small_image(), wsl_settings(), f.services(10s));
    // The name without a counter must be free again, so the abandoned store has left nothing under
    // it.
    ASSERT_TRUE(next) << operation << ": " << next.error();
    EXPECT_EQ(f.files.names_in(kShareFolder), std::vector<std::string>{kStamp + ".png"})
        << operation;
  }
}

// While work given up on is still stuck on a share, the next store there ends at
// once with the same text and sends no thread after it: a share that never answers
// costs one thread, however many captures are tried. Once the stuck work returns,
// stores start again.
TEST(SaveScreenshot, StoreOnAShareThatIsStillStuckEndsAtOnceWithoutAThread) {
  const std::string late =
      "the share of WSL distribution Ubuntu-22.04 did not answer within 200 ms: " + kShareFolder;
  StoreFixture f;
  ASSERT_TRUE(f.files.create_directories(kShareFolder));
  f.files.stop_answering("metadata");
  auto first = save_screenshot(small_image(), wsl_settings(), f.services(200ms));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), late);
  // The count of threads started for file work; the rest of the test depends on it staying at 1.
  EXPECT_EQ(f.background.lone_started(), 1u);
  // The key is the share's root in lower case, as file_work_root() gives it, and not the folder of
  // the store that got stuck.
  EXPECT_TRUE(f.background.stuck("\\\\wsl$\\ubuntu-22.04"));

  // Another folder of the same distribution is on the same share.
  for (const std::string dir : {"/home/alice/shots/", "/home/alice/other"}) {
    const auto start = std::chrono::steady_clock::now();
    auto again = save_screenshot(small_image(), wsl_settings(dir), f.services(200ms));
    ASSERT_FALSE(again) << dir;
    // Less than the limit, so this call did not wait for the share at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << dir << ": it ends at once";
    // The text names the folder of this call and not the one that is stuck. Slashes at the end are
    // cut off before the share path is built, so "/home/alice/shots/" appears without its last
    // one.
    EXPECT_EQ(again.error(),
              "the share of WSL distribution Ubuntu-22.04 did not answer within "
              "200 ms: " +
                  wsl_share_path("Ubuntu-22.04", dir.substr(0, dir.find_last_not_of('/') + 1)))
        << dir;
  }
  EXPECT_EQ(f.background.lone_started(), 1u) << "no thread was sent after the stuck one";
  EXPECT_EQ(f.background.lone_running(), 1u);
  // The first store hung in its check of the folder, which comes before mkdir, and the others were
  // turned away even earlier.
  EXPECT_TRUE(f.runner.specs().empty()) << "not even wsl.exe's mkdir ran";

  f.files.answer_again();
  // The share is released for new stores only when the stuck work has returned, so the test waits
  // for that before it asks again.
  ASSERT_TRUE(f.background.wait_for_given_up(5s));
  EXPECT_EQ(f.background.lone_running(), 0u);
  EXPECT_FALSE(f.background.stuck("\\\\wsl$\\ubuntu-22.04"));
  auto after = save_screenshot(small_image(), wsl_settings(), f.services(10s));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(f.files.names_in(kShareFolder), std::vector<std::string>{kStamp + ".png"});
}

// In Windows mode the drive or share is what stalls: a stuck C: holds up every folder
// on it, and no folder elsewhere.
TEST(SaveScreenshot, StuckWindowsDriveRefusesItsFoldersAndNoOthers) {
  StoreFixture f;
  f.files.stop_answering("write_new_file");
  ASSERT_FALSE(save_screenshot(small_image(), windows_settings("C:\\shots"), f.services(200ms)));
  ASSERT_TRUE(f.files.wait_for_stuck_call());
  EXPECT_EQ(f.background.lone_started(), 1u);

  // Lower case and another folder, but the same root "c:", so it is refused without a thread of
  // its own. The message quotes the folder as the settings give it.
  auto same_drive =
      save_screenshot(small_image(), windows_settings("c:\\Other"), f.services(200ms));
  ASSERT_FALSE(same_drive);
  EXPECT_EQ(same_drive.error(), "the output folder did not answer within 200 ms: c:\\Other");
  EXPECT_EQ(f.background.lone_started(), 1u);

  // Another drive is not held up by it: its work starts (and, this fake being stuck
  // for every write, ends by the limit; here only the thread count matters).
  EXPECT_FALSE(save_screenshot(small_image(), windows_settings("D:\\shots"), f.services(200ms)));
  // The second thread belongs to D:, which shows that the refusal goes by root and not by whether
  // anything is stuck.
  EXPECT_EQ(f.background.lone_started(), 2u);
  EXPECT_TRUE(f.background.stuck("d:"));

  f.files.answer_again();
  // Waits for the work on both drives, so the check of D: further down sees its final state.
  ASSERT_TRUE(f.background.wait_for_given_up(5s));
  EXPECT_TRUE(save_screenshot(small_image(), windows_settings("C:\\shots"), f.services(10s)));
  EXPECT_TRUE(holds_no_file(f.files, "D:\\shots"))
      << ::testing::PrintToString(f.files.names_in("D:\\shots"));
}

// The owner of the file work outlives what it gave up on: its end waits for that work,
// which meanwhile still has its files and takes away what it made. A test needs no
// file system that lives past it.
TEST(BackgroundWorkTest, ItsEndWaitsForTheFileWorkItGaveUpOn) {
  testing::MemoryFileSystem files;
  files.stop_answering("write_new_file");
  // Set on the worker thread and read on this one, hence atomic.
  std::atomic<bool> returned{false};
  std::thread share_answers_late;
  {
    // Lives in an inner block so that its destructor runs before the checks below; that destructor
    // is what the test is about.
    BackgroundWork background(files);
    // The work is stuck far longer than its 50 ms, so the call returns the given text "late". The
    // last argument is the root under which the work is noted as stuck.
    auto written = background.run_with_limit<bool>(
        50ms,
        [&returned](FileSystem& work_files) -> std::expected<bool, std::string> {
          auto done = work_files.write_new_file("C:\\shots\\a.png", "picture");
          returned = true;
          return done.has_value();
        },
        "late", "c:");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "late");
    ASSERT_TRUE(files.wait_for_stuck_call());
    EXPECT_EQ(background.lone_running(), 1u);
    // Has to be started before the block ends: the destructor waits for the stuck write, and with
    // nobody left to release it the test would hang.
    share_answers_late = std::thread([&files] {
      std::this_thread::sleep_for(50ms);  // the share, answering a while later
      files.answer_again();
    });
  }
  EXPECT_TRUE(returned) << "the owner ended before the work it gave up on";
  // The write did go through once the share answered, but its caller had long been told it failed,
  // so the file must not stay.
  EXPECT_EQ(files.contents("C:\\shots\\a.png"), std::nullopt) << "what it wrote was taken away";
  share_answers_late.join();
}

TEST(FileWorkRoot, WhatStallsTogether) {
  const struct {
    std::string path;
    std::string root;
  } cases[] = {
      {"\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots", "\\\\wsl$\\ubuntu-22.04"},
      {"\\\\wsl$\\Ubuntu", "\\\\wsl$\\ubuntu"},
      {"\\\\NAS\\Shots\\2025", "\\\\nas\\shots"},
      {"\\\\nas/shots/2025", "\\\\nas\\shots"},
      {"\\\\?\\UNC\\nas\\shots\\x", "\\\\nas\\shots"},
      {"\\\\?\\D:\\shots", "d:"},
      {"C:\\Users\\alice", "c:"},
      {"c:shots", "c:"},
      {"D:", "d:"},
      {"/home/alice/shots", "/home/alice/shots"},
      {"shots", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_work_root(c.path), c.root) << c.path;
}

TEST(SaveScreenshot, WindowsFolderThatStopsAnsweringEndsTheCall) {
  StoreFixture f;
  f.files.stop_answering("write_new_file");
  auto saved = save_screenshot(small_image(), windows_settings("C:\\shots"), f.services(1s));
  ASSERT_FALSE(saved);
  // A limit of whole seconds is shown in seconds, while the 200 ms of the other tests stays in
  // milliseconds.
  EXPECT_EQ(saved.error(), "the output folder did not answer within 1 s: C:\\shots");
  f.files.answer_again();
  ASSERT_TRUE(f.background.wait_for_given_up(5s));
  EXPECT_TRUE(holds_no_file(f.files, "C:\\shots"))
      << ::testing::PrintToString(f.files.names_in("C:\\shots"));
}

// A share slower than usual but within the limit is waited for, and its result taken.
TEST(SaveScreenshot, SlowShareWithinTheLimitIsWaitedFor) {
  StoreFixture f;
  f.files.stop_answering("move_new_file");
  // Needs a thread of its own because save_screenshot() blocks this one. It waits until the move
  // is really stuck, so the 100 ms are spent inside the stalled call.
  std::thread answer([&] {
    f.files.wait_for_stuck_call();
    std::this_thread::sleep_for(100ms);
    f.files.answer_again();
  });
  auto saved = save_screenshot(small_image(), windows_settings("C:\\shots"), f.services(10s));
  // Joined before the assertions: a failing ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the whole program.
  answer.join();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(f.files.contents(saved->file_path).value_or("").substr(0, 8), kSignature);
  EXPECT_EQ(f.background.lone_running(), 0u) << "its thread has ended";
  // Work that finished within its limit must not mark the drive as stuck, or the next store would
  // be refused.
  EXPECT_FALSE(f.background.stuck("c:"));
}

TEST(SaveScreenshot, WindowsModeReportsTheFilePath) {
  StoreFixture f;
  auto saved = save_screenshot(
      small_image(), windows_settings("C:\\Users\\a\\Pictures\\Screenshots\\"), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, "C:\\Users\\a\\Pictures\\Screenshots\\" + kStamp + ".png");
  // Unlike WSL mode, there is no second form of the path to report.
  EXPECT_EQ(saved->reported_path, saved->file_path);
  EXPECT_TRUE(f.runner.specs().empty());  // no wsl.exe in Windows mode

  // A fixture of its own, so the directory fault does not touch the store that just succeeded.
  StoreFixture broken;
  broken.files.fail_directories("Access is denied");
  auto failed = save_screenshot(small_image(), windows_settings("Q:\\x"), broken.services());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to create Windows output directory Q:\\x: Access is denied");

  // A folder of any length from the settings is quoted up to a real path's length.
  const std::string long_folder = "Q:\\" + std::string(600 * 1024, 'x');
  // The folder is over 600,000 characters long; the message keeps the first 260, "Q:\" and 257
  // times x, and an ellipsis, so a huge setting cannot flood the log or the card.
  failed = save_screenshot(small_image(), windows_settings(long_folder), broken.services());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to create Windows output directory " +
                                long_folder.substr(0, 260) + "\xE2\x80\xA6: Access is denied");
}

TEST(SaveScreenshot, RefusesAnImageWhoseByteCountIsWrong) {
  StoreFixture f;
  ClipboardImage image = small_image();
  // 3 x 2 pixels with 4 bytes each make 24; one less and the encoder would read past the end of
  // the buffer.
  image.pixels.pop_back();
  auto saved = save_screenshot(image, wsl_settings(), f.services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "clipboard image has 23 bytes, expected 24 for 3x2 RGBA");
  // The size is checked before anything else happens, so neither wsl.exe nor the file system has
  // been used.
  EXPECT_TRUE(f.runner.specs().empty());
  EXPECT_EQ(f.files.writes(), 0);
}

}  // namespace
}  // namespace tovik
