/*
 * Checks how a clipboard image becomes a PNG on disk, from the file name and folder path up to the
 * verified save. The path helpers are compared with tables of expected strings, while
 * save_screenshot runs against a scripted process runner, an in-memory file system and a fixed
 * clock, so each result can be predicted to the character. The save tests follow its order of
 * work: check the image, create the folder, choose a free name, write, then verify what was
 * stored. Several assert that an early failure leaves the later steps untouched.
 */
#include "core/store.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace tovik {
namespace {

using testing::ScriptedRunner;

// Eight bytes, the standard PNG signature. None of them is a NUL, so building the view from a
// literal keeps the full length.
constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
// The one-digit and two-digit fields are deliberate test data: month 1 must become "01", second 5
// "05" and millisecond 42 "042" in kStamp.
const LocalTime kStampTime{2025, 1, 14, 9, 30, 5, 42};
const std::string kStamp = "20250114-093005-042";

// Gives 3 * 2 * 4 = 24 bytes. The largest value is 23 * 7 = 161, so nothing wraps and all the
// bytes differ.
ClipboardImage small_image() {
  ClipboardImage image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

// The default folder ends in a slash. That matters below: mkdir receives the slash, while the
// share folder is expected without it.
AppSettings wsl_settings(std::string dir = "/home/alice/shots/") {
  return {.hotkey = "ALT+S",
          .wsl_distro = "Ubuntu-22.04",
          .wsl_output_dir = std::move(dir),
          .insertion_mode = InsertionMode::Paste,
          .storage_mode = StorageMode::Wsl,
          .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
}

// Starts from the WSL settings, so the distro and the Linux folder are still filled in; a save
// that wrongly used them would show up as a runner call or a share path.
AppSettings windows_settings(std::string folder) {
  AppSettings s = wsl_settings();
  s.storage_mode = StorageMode::Windows;
  s.windows_output_dir = std::move(folder);
  return s;
}

// One set of fakes per test. The runner's lambda holds the address of this object, so a fixture
// must stay where it was built and not be copied or moved.
struct StoreFixture {
  StoreFixture() { env.now = kStampTime; }
  testing::MemoryFileSystem files;
  std::expected<ProcessResult, std::string> mkdir_result = ProcessResult{.exit_code = 0};
  // Reads mkdir_result when a process is run, not when the fixture is built, so a test can replace
  // the result any time before it saves.
  ScriptedRunner runner{[this](const ProcessSpec&) { return mkdir_result; }};
  testing::FakeEnvironment env;
  StoreServices services() { return {.runner = runner, .files = files, .environment = env}; }
};

TEST(WslSharePath, MapsLinuxPathIntoTheShare) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Ubuntu-22.04", "/home/alice/screenshots/20250114-093005-042.png",
       "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\screenshots\\20250114-093005-042.png"},
      {"Debian", "///home//a/", "\\\\wsl$\\Debian\\home\\\\a\\"},
      {" odd name ", "x", "\\\\wsl$\\ odd name \\x"},
  };
  for (const auto& [distro, path, share] : cases) EXPECT_EQ(wsl_share_path(distro, path), share);
}

TEST(ScreenshotName, StampAndCounters) {
  EXPECT_EQ(screenshot_stamp(kStampTime), kStamp);
  // A year below 1000 is padded to four digits, so 999 gives "0999" and the stamp keeps its width.
  EXPECT_EQ(screenshot_stamp({999, 12, 31, 23, 59, 59, 999}), "09991231-235959-999");
  // Counter 0 means the plain name without a suffix; from 1 on the number is appended unpadded.
  EXPECT_EQ(screenshot_name(kStamp, 0), kStamp + ".png");
  EXPECT_EQ(screenshot_name(kStamp, 1), kStamp + "-1.png");
  EXPECT_EQ(screenshot_name(kStamp, 999), kStamp + "-999.png");
}

TEST(JoinOutputPath, WindowsRuleAndLinuxFolders) {
  // A separator is added only where one is lacking. A bare drive such as "C:" and an empty folder
  // get none, a folder that already ends in either slash keeps it, and a folder beginning with "/"
  // is joined with "/" instead of a backslash.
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

// The two paths name one file from two sides: reported_path is the Linux form, and file_path the
// share form that Windows writes through.
TEST(SaveScreenshot, WslModeWritesVerifiedPngAndReportsLinuxPath) {
  StoreFixture f;
  auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->reported_path, "/home/alice/shots/" + kStamp + ".png");
  EXPECT_EQ(saved->file_path, "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots\\" + kStamp + ".png");
  // A missing file turns into an empty string here, so the comparison fails instead of reading an
  // empty optional.
  EXPECT_EQ(f.files.contents(saved->file_path).value_or("").substr(0, 8), kSignature);
  EXPECT_TRUE(f.files.is_directory("\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots"));
  // mkdir gets the folder exactly as stored, without a shell between.
  ASSERT_EQ(f.runner.specs().size(), 1u);
  const ProcessSpec invocation = f.runner.specs()[0];
  EXPECT_EQ(invocation.program, "wsl.exe");
  // With -p, mkdir also succeeds when the folder already exists, so repeated saves can run the
  // same command.
  EXPECT_EQ(invocation.args, (std::vector<std::string>{"-d", "Ubuntu-22.04", "--exec", "mkdir",
                                                       "-p", "/home/alice/shots/"}));
  EXPECT_EQ(invocation.console, Console::Hidden);
}

// The plain name and "-1" are both occupied, so the search has to settle on "-2" and leave the
// first file's content alone.
TEST(SaveScreenshot, TakenNamesMoveToTheNextCounter) {
  StoreFixture f;
  const std::string base = "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots\\" + kStamp;
  f.files.put_file(base + ".png", "x");
  f.files.put_directory(base + "-1.png");  // a directory takes a name too
  auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, base + "-2.png");
  EXPECT_EQ(f.files.contents(base + ".png"), "x");
}

TEST(SaveScreenshot, NameTakenBetweenLookupAndWriteIsNotOverwritten) {
  StoreFixture f;
  const std::string base = "\\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots\\" + kStamp;
  // The name is free when looked up and occupied by the time of the write. The save must treat
  // that as a taken name and go on to "-1", not report an error.
  f.files.appear_on_write(base + ".png");
  auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, base + "-1.png");
  EXPECT_EQ(f.files.contents(base + ".png"), "someone else's");
}

TEST(SaveScreenshot, AllThousandNamesTaken) {
  StoreFixture f;
  const std::string base = "C:\\shots\\" + kStamp;
  f.files.put_file(base + ".png", "x");
  // Together with the plain name this occupies counters 0 to 999, a thousand names. The search
  // then gives up, and the zero write count shows that taken names are found by lookup alone.
  for (int n = 1; n <= 999; ++n) f.files.put_file(base + "-" + std::to_string(n) + ".png", "x");
  auto saved = save_screenshot(small_image(), windows_settings("C:\\shots"), f.services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unable to allocate unique screenshot filename");
  EXPECT_EQ(f.files.writes(), 0);
}

// Three ways to fail, in the order they can occur: mkdir runs but exits nonzero, wsl.exe cannot be
// run, or mkdir succeeds and the folder still cannot be made through the share.
TEST(SaveScreenshot, WslMkdirFailures) {
  {
    StoreFixture f;
    f.mkdir_result = ProcessResult{.exit_code = 1};
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to create output directory in WSL");
    // No query and no write means that the save stopped before it touched the share.
    EXPECT_EQ(f.files.metadata_queries(), 0);
    EXPECT_EQ(f.files.writes(), 0);
  }
  {
    StoreFixture f;
    f.mkdir_result = std::unexpected("No such file or directory");
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to execute mkdir through wsl.exe: No such file or directory");
  }
  {
    StoreFixture f;
    f.files.fail_directories("Permission denied");
    auto saved = save_screenshot(small_image(), wsl_settings(), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "failed to create output directory \\\\wsl$\\Ubuntu-22.04\\home\\alice\\shots: "
              "Permission denied");
  }
}

TEST(SaveScreenshot, VerificationFailuresNameThePathAndLeaveTheFile) {
  const std::string path = "C:\\shots\\" + kStamp + ".png";
  // The checks go from emptiness to length to content. The second case has seven bytes, one short
  // of a signature; the third is long enough at ten but starts with other bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"", "saved file is empty: " + path},
      {"\x89PNG\r\n\x1a", "saved file is too small to be PNG: " + path},
      {"GIF89a....", "saved file does not match PNG signature: " + path},
  };
  for (const auto& [on_disk, message] : cases) {
    StoreFixture f;
    // The fake stores these bytes in place of the encoded image, so the error must come from
    // reading the file back, not from the write result.
    f.files.store_instead(on_disk);
    auto saved = save_screenshot(small_image(), windows_settings("C:\\shots\\"), f.services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), message);
    // A rejected file is not deleted; it stays on disk under the path that the message names.
    EXPECT_EQ(f.files.contents(path), on_disk);
  }
}

TEST(SaveScreenshot, WindowsModeReportsTheFilePath) {
  StoreFixture f;
  auto saved = save_screenshot(
      small_image(), windows_settings("C:\\Users\\a\\Pictures\\Screenshots\\"), f.services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->file_path, "C:\\Users\\a\\Pictures\\Screenshots\\" + kStamp + ".png");
  EXPECT_EQ(saved->reported_path, saved->file_path);
  EXPECT_TRUE(f.runner.specs().empty());  // no wsl.exe in Windows mode

  // A fresh fixture keeps the first save's files and calls out of this case. The message has its
  // own Windows wording, unlike the WSL one.
  StoreFixture broken;
  broken.files.fail_directories("Access is denied");
  auto failed = save_screenshot(small_image(), windows_settings("Q:\\x"), broken.services());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to create Windows output directory Q:\\x: Access is denied");
}

TEST(SaveScreenshot, RefusesAnImageWhoseByteCountIsWrong) {
  StoreFixture f;
  ClipboardImage image = small_image();
  // Removes one byte, leaving 23 where 3 * 2 * 4 = 24 are needed. The size is checked first, so
  // neither mkdir nor a write may happen.
  image.pixels.pop_back();
  auto saved = save_screenshot(image, wsl_settings(), f.services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "clipboard image has 23 bytes, expected 24 for 3x2 RGBA");
  EXPECT_TRUE(f.runner.specs().empty());
  EXPECT_EQ(f.files.writes(), 0);
}

}  // namespace
}  // namespace tovik
