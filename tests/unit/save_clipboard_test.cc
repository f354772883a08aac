/*
 * Runs the save and paste commands over an in-memory file system, a fake clipboard and a fake
 * process runner, and compares exit code, printed text, stored bytes and what the clipboard holds
 * afterwards. Desk owns those services and ties them together: a test first arranges its state (a
 * settings file, a clipboard failure, a refused folder) and then calls run(), which reads it. With
 * no settings file a run stores in WSL mode. A run that copies replaces the picture with text, so
 * the tables take a new Desk for each row. The last tests check the path and quoting functions
 * alone, with no Desk.
 */
#include "core/app/save_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/capture/clipboard_watch.h"
#include "fakes.h"
#include "log_capture.h"
#include "png/png_decoder.h"
#include "png/png_encoder.h"

namespace tovik {
namespace {

using testing::test_picture;

// Desk returns this folder as the configuration folder, so the file that put_settings stores is
// the one a run looks for.
const std::string kConfigDir = "/home/alice/.config/com.orvanstead.tovik";
const std::string kSettingsPath = kConfigDir + "/settings.json";
// The file name comes from the fixed time in Desk: 2025, 1, 14, 9, 30, 5, 42 gives
// 20250114-093005-042, with the milliseconds padded to three digits. In WSL mode the file is
// written under kSharePath and printed as kLinuxPath, two spellings of one place.
const std::string kLinuxPath = "/home/alice/screenshots/20250114-093005-042.png";
const std::string kSharePath =
    "\\\\wsl$\\Ubuntu\\home\\alice\\screenshots\\20250114-093005-042.png";
const std::string kWindowsPath = "C:\\Users\\alice\\Pictures\\Screenshots\\20250114-093005-042.png";

// A settings file as a running tovik leaves it, in Windows mode.
const std::string kWindowsModeFile = R"({
  "hotkey": "ALT+S",
  "wsl_distro": "Ubuntu",
  "wsl_output_dir": "/home/alice/screenshots",
  "insertion_mode": "paste",
  "storage_mode": "windows",
  "windows_output_dir": "C:\\Users\\alice\\Pictures\\Screenshots"
})";

// The services of one run: wsl.exe knows Ubuntu with user alice, the clipboard holds
// a picture, and the local time is fixed.
struct Desk {
  // Puts the picture on the clipboard but stores no settings file, so a test that does nothing
  // more gets the default record. The body runs after all members are initialised, so picture and
  // clipboard are ready here.
  Desk() {
    env.config = kConfigDir;
    env.vars["USERPROFILE"] = "C:\\Users\\alice";
    env.now = {2025, 1, 14, 9, 30, 5, 42};
    clipboard.put_image(picture);
  }

  // Can be called more than once on the same Desk, but the state carries over: after a successful
  // run that copies, the clipboard holds text and no picture for the next one.
  SaveClipboardResult run(SaveClipboardOptions options = {}) {
    return save_clipboard(options, {.clipboard = clipboard,
                                    .runner = system,
                                    .files = files,
                                    .background = background,
                                    .environment = env});
  }

  // A test that compares write counts or file contents must take its "before" values after this
  // call, since it changes the file system itself.
  void put_settings(const std::string& text) {
    (void)files.create_directories(kConfigDir);
    files.put_file(kSettingsPath, text);
  }

  // A missing file comes back as a marker text, so a comparison fails with a readable message
  // instead of reading an empty optional.
  std::string stored(const std::string& path) const {
    return files.contents(path).value_or("<none>");
  }
  // The expected file bytes. Comparing them byte for byte works only while the program's output
  // for this picture equals what encode_png gives for the same width, height and pixels.
  std::string png() const {
    return *png::encode_png(picture.width, picture.height, picture.pixels);
  }

  // Members are initialised in the order they are declared, and two of them are built from earlier
  // ones: background from files, and system from clipboard. Moving either above the member it
  // takes would hand it an object not yet constructed; as it stands, each is also destroyed before
  // the one it was given.
  const ClipboardImage picture = test_picture(7);
  testing::FakeEnvironment env;
  testing::MemoryFileSystem files;
  BackgroundWork background{files, 1};
  testing::FakeClipboard clipboard;
  testing::FakeSystem system{clipboard};
};

TEST(SaveClipboard, StoresThePictureInWslPrintsAndCopiesTheLinuxPath) {
  Desk desk;
  // Has to exist before the run, or the messages of the run would not be in its text.
  test::LogCapture log;
  const SaveClipboardResult result = desk.run();

  // The whole record is compared, so the fields not named here must keep their defaults: a
  // successful run also has to leave the error text empty.
  EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 0, .standard_output = kLinuxPath + "\n"}));
  EXPECT_EQ(desk.stored(kSharePath), desk.png());
  EXPECT_EQ(desk.clipboard.text(), kLinuxPath);
  EXPECT_FALSE(desk.clipboard.get_image()) << "the path replaces the picture";
  // No settings file: the default record served in memory, and nothing was created.
  EXPECT_FALSE(desk.files.metadata(kSettingsPath));
  EXPECT_FALSE(desk.files.metadata(kConfigDir));

  const std::string text = log.text();
  // Each event is looked for as a part of the log text, so its order and any other messages around
  // it are left open.
  for (const std::string& event : std::vector<std::string>{
           "INFO writing PNG from clipboard family=\"save.start\" operation_id=0",
           "INFO saved file " + kLinuxPath + " family=\"save.done\" operation_id=0",
           "INFO saved host path " + kSharePath + " family=\"save.path\" operation_id=0"}) {
    EXPECT_NE(text.find(event), std::string::npos) << event << "\n" << text;
  }
}

TEST(SaveClipboard, EachFormatIsPrintedAndCopied) {
  // expected is both the printed text and the copied one; written is where the file must lie. They
  // differ in WSL mode, where the program writes through the share but prints the Linux path
  // unless the Windows form is asked for.
  const struct {
    PathFormat format;
    const std::string* settings;  // none: no settings file, WSL mode
    std::string expected;
    std::string written;
  } cases[] = {
      {PathFormat::Path, nullptr, kLinuxPath, kSharePath},
      {PathFormat::Markdown, nullptr, "![screenshot](" + kLinuxPath + ")", kSharePath},
      {PathFormat::Windows, nullptr, kSharePath, kSharePath},
      {PathFormat::Path, &kWindowsModeFile, kWindowsPath, kWindowsPath},
      {PathFormat::Markdown, &kWindowsModeFile, "![screenshot](" + kWindowsPath + ")",
       kWindowsPath},
      {PathFormat::Windows, &kWindowsModeFile, kWindowsPath, kWindowsPath},
      // What a WSL shell opens in both modes.
      {PathFormat::Wsl, nullptr, kLinuxPath, kSharePath},
      {PathFormat::Wsl, &kWindowsModeFile,
       "/mnt/c/Users/alice/Pictures/Screenshots/20250114-093005-042.png", kWindowsPath},
      {PathFormat::At, nullptr, "@" + kLinuxPath, kSharePath},
      {PathFormat::At, &kWindowsModeFile, "@" + kWindowsPath, kWindowsPath},
      {PathFormat::Quoted, nullptr, "'" + kLinuxPath + "'", kSharePath},
      {PathFormat::Quoted, &kWindowsModeFile, "'" + kWindowsPath + "'", kWindowsPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Desk desk;
    if (c.settings) desk.put_settings(*c.settings);

    const SaveClipboardResult result = desk.run({.format = c.format});
    EXPECT_EQ(result, (SaveClipboardResult{.standard_output = c.expected + "\n"}));
    EXPECT_EQ(desk.clipboard.text(), c.expected);
    EXPECT_EQ(desk.stored(c.written), desk.png());
    // With a settings file present, the run must also leave its text unchanged.
    if (c.settings) {
      EXPECT_EQ(desk.files.contents(kSettingsPath), *c.settings);
    }
  }
}

// --path chooses the form and --format what goes around it, in both storage modes.
TEST(SaveClipboard, EachPathFormInEachWrapper) {
  // The stored Windows path as a WSL shell sees it: C:\Users becomes /mnt/c/Users, with the drive
  // letter in lower case and each backslash turned into a slash.
  const std::string kMnt = "/mnt/c/Users/alice/Pictures/Screenshots/20250114-093005-042.png";
  // Stored means the form that belongs to the storage mode: the Linux path in WSL mode, the
  // Windows path in Windows mode. The Wsl and Windows forms override that for the text alone.
  const struct {
    PathForm path;
    PathFormat format;
    const std::string* settings;  // none: WSL mode
    std::string expected;
  } cases[] = {
      {PathForm::Stored, PathFormat::Quoted, nullptr, "'" + kLinuxPath + "'"},
      {PathForm::Wsl, PathFormat::Path, nullptr, kLinuxPath},
      {PathForm::Wsl, PathFormat::At, nullptr, "@" + kLinuxPath},
      {PathForm::Windows, PathFormat::Path, nullptr, kSharePath},
      {PathForm::Windows, PathFormat::Quoted, nullptr, "'" + kSharePath + "'"},
      {PathForm::Windows, PathFormat::At, nullptr, "@" + kSharePath},
      {PathForm::Windows, PathFormat::Markdown, nullptr,
       "![screenshot](\\\\\\wsl$\\Ubuntu\\home\\alice\\screenshots\\20250114-093005-042.png)"},
      {PathForm::Stored, PathFormat::At, &kWindowsModeFile, "@" + kWindowsPath},
      {PathForm::Wsl, PathFormat::Path, &kWindowsModeFile, kMnt},
      {PathForm::Wsl, PathFormat::Quoted, &kWindowsModeFile, "'" + kMnt + "'"},
      {PathForm::Wsl, PathFormat::At, &kWindowsModeFile, "@" + kMnt},
      {PathForm::Wsl, PathFormat::Markdown, &kWindowsModeFile, "![screenshot](" + kMnt + ")"},
      {PathForm::Windows, PathFormat::Quoted, &kWindowsModeFile, "'" + kWindowsPath + "'"},
      // A form named by --format itself is the one printed.
      {PathForm::Wsl, PathFormat::Wsl, &kWindowsModeFile, kMnt},
      {PathForm::Windows, PathFormat::Windows, nullptr, kSharePath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Desk desk;
    if (c.settings) desk.put_settings(*c.settings);
    const SaveClipboardResult result = desk.run({.format = c.format, .path = c.path});
    EXPECT_EQ(result, (SaveClipboardResult{.standard_output = c.expected + "\n"}));
    EXPECT_EQ(desk.clipboard.text(), c.expected);
    // Where the file lands depends on the storage mode only; neither option moves it.
    EXPECT_EQ(desk.stored(c.settings ? kWindowsPath : kSharePath), desk.png());
  }
}

// The capture's wait takes such a clipboard for one without a picture yet; a user who
// asked for the picture now learns what is there instead.
TEST(SaveClipboard, APictureInAFormatItCannotReadIsNamed) {
  // The names are joined in the order the clipboard gives them. With an empty list there is
  // nothing to name, so the ordinary text for a missing picture is expected.
  const struct {
    std::vector<std::string> formats;
    std::string error;
  } cases[] = {
      {{"JFIF"}, "the clipboard holds a picture tovik cannot read (JFIF)"},
      {{"image/jpeg", "GIF", "CF_ENHMETAFILE"},
       "the clipboard holds a picture tovik cannot read (image/jpeg, GIF, CF_ENHMETAFILE)"},
      {{}, std::string(kNoPictureText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Desk desk;
    desk.clipboard.put_unreadable(c.formats);
    // Only the kind of answer is compared, by its index in the variant: the shared read still
    // reports no image, and it is the two commands below that turn it into the more exact text.
    EXPECT_EQ(read_clipboard_image(desk.clipboard).index(), ClipboardRead(NoImage{}).index());
    const SaveClipboardResult result = desk.run();
    EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 1, .standard_error = c.error + "\n"}));
    EXPECT_EQ(desk.files.writes(), 0);
    EXPECT_EQ(paste_png(desk.clipboard),
              (SaveClipboardResult{.exit_code = 1, .standard_error = c.error + "\n"}));
  }
}

// The standard output is the PNG itself, with no line end after it, unlike the path that a save
// prints: one added byte would make the comparison fail.
TEST(PastePng, WritesThePicturesPngAndLeavesEverythingAsItWas) {
  Desk desk;
  test::LogCapture log;
  const SaveClipboardResult result = paste_png(desk.clipboard);
  EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 0, .standard_output = desk.png()}));
  // The output travels in a std::string, so its bytes are viewed as unsigned ones for the decoder.
  // Decoding shows that the pixels survive, which comparing two runs of the same encoder would
  // not.
  auto decoded =
      png::decode_png({reinterpret_cast<const std::uint8_t*>(result.standard_output.data()),
                       result.standard_output.size()});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->rgba, desk.picture.pixels);
  EXPECT_EQ(desk.files.writes(), 0);
  // Pasting only reads: no text is put on the clipboard, and the picture is still there with the
  // same pixels.
  EXPECT_EQ(desk.clipboard.text(), "");
  auto still = desk.clipboard.get_image();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pixels, desk.picture.pixels);
  EXPECT_NE(log.text().find("INFO encoded PNG of " + std::to_string(desk.picture.width) + "x" +
                            std::to_string(desk.picture.height)),
            std::string::npos)
      << log.text();
}

// Failures at three points, namely no picture, a clipboard held elsewhere and a picture that
// cannot be encoded, all exit with 1. The refusal to write to a terminal needs no clipboard and
// has its own exit code.
TEST(PastePng, FailuresAndATerminalSayWhy) {
  const std::string kHeld =
      "The native clipboard is not accessible due to being held by another party.";
  Desk empty;
  empty.clipboard.reset();
  EXPECT_EQ(
      paste_png(empty.clipboard),
      (SaveClipboardResult{.exit_code = 1, .standard_error = std::string(kNoPictureText) + "\n"}));
  Desk held;
  held.clipboard.fail_with(kHeld, ErrorKind::Busy);
  EXPECT_EQ(paste_png(held.clipboard),
            (SaveClipboardResult{.exit_code = 1, .standard_error = kHeld + "\n"}));
  // A picture whose buffer does not match its size is refused as a store refuses it.
  Desk lying;
  ClipboardImage short_picture = test_picture(3);
  // One byte less than width times height times 4, so the size and the buffer no longer agree.
  short_picture.pixels.pop_back();
  lying.clipboard.put_image(short_picture);
  const SaveClipboardResult refused = paste_png(lying.clipboard);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.standard_output, "");
  // Only the start of the message is fixed here; the numbers after it are free to change.
  EXPECT_TRUE(refused.standard_error.starts_with("clipboard image has ")) << refused.standard_error;

  EXPECT_EQ(paste_to_terminal_refused(),
            (SaveClipboardResult{.exit_code = kUsageExitCode,
                                 .standard_error = std::string(kPasteToTerminalText) + "\n"}));
}

// Skip affects the clipboard alone: the file is stored and the formatted text printed as in a run
// that copies.
TEST(SaveClipboard, NoCopyPrintsThePathAndLeavesThePictureOnTheClipboard) {
  Desk desk;
  const SaveClipboardResult result =
      desk.run({.format = PathFormat::Markdown, .copy = ClipboardCopy::Skip});

  EXPECT_EQ(result.standard_output, "![screenshot](" + kLinuxPath + ")\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(desk.stored(kSharePath), desk.png());
  EXPECT_EQ(desk.clipboard.text(), "");
  auto still = desk.clipboard.get_image();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pixels, desk.picture.pixels);
}

// A settings file that the program would normalise on its next read (the old
// hotkey, a placeholder user) is used normalised and left byte for byte as it is.
TEST(SaveClipboard, TheSettingsFileIsReadNormalisedAndNeverWritten) {
  Desk desk;
  // The placeholder folder /home/user/shots must come out as /home/alice/shots, the name being the
  // one that the fake wsl.exe reports. The file has no storage_mode either, and the run still
  // stores in WSL.
  const std::string old_file =
      R"({"hotkey": "Ctrl+Alt+S", "wsl_distro": "Ubuntu",)"
      R"( "wsl_output_dir": "/home/user/shots", "insertion_mode": "paste"})";
  desk.put_settings(old_file);

  const SaveClipboardResult result = desk.run();
  EXPECT_EQ(result.standard_output, "/home/alice/shots/20250114-093005-042.png\n");
  EXPECT_EQ(desk.files.contents(kSettingsPath), old_file);
}

// Called from a shell it should answer at once: wsl.exe is asked only for a name the
// configured place lacks, never for one it already has.
TEST(SaveClipboard, AsksWslOnlyForTheNamesTheFolderLacks) {
  // Joins the values into the JSON as they are, without escaping, so neither may contain a quote
  // or a backslash.
  const auto wsl_file = [](std::string distro, std::string dir) {
    return R"({"hotkey": "ALT+S", "wsl_distro": ")" + distro + R"(", "wsl_output_dir": ")" + dir +
           R"(", "insertion_mode": "paste"})";
  };
  // These must match what the hook below builds: the program, then each argument after a single
  // space.
  const std::string kList = "wsl.exe -l -q", kWhoami = "wsl.exe -d Ubuntu -- whoami";
  // detection lists the expected questions in order. With neither name known the distribution list
  // comes first, because whoami is asked inside a named distribution. A distribution of one space
  // counts as missing, and an empty folder becomes the user's default screenshots folder.
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> detection;
    std::string printed;
  } cases[] = {
      {"Windows mode", kWindowsModeFile, {}, kWindowsPath},
      {"folder and distribution set",
       wsl_file("Ubuntu", "/home/carol/shots"),
       {},
       "/home/carol/shots/20250114-093005-042.png"},
      {"placeholder user",
       wsl_file("Ubuntu", "/home/user/shots"),
       {kWhoami},
       "/home/alice/shots/20250114-093005-042.png"},
      {"no folder", wsl_file("Ubuntu", ""), {kWhoami}, kLinuxPath},
      {"no distribution",
       wsl_file("", "/home/carol/shots"),
       {kList},
       "/home/carol/shots/20250114-093005-042.png"},
      {"neither", wsl_file(" ", "/home/user/screenshots"), {kList, kWhoami}, kLinuxPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    desk.put_settings(c.file);
    std::mutex mutex;
    std::vector<std::string> runs;
    desk.system.on_run = [&](const ProcessSpec& process) {
      // Making the output folder is part of the store and not a question about names, so it is
      // left out of the list.
      if (std::ranges::find(process.args, "mkdir") != process.args.end()) return;
      std::string line = process.program;
      for (const std::string& arg : process.args) line += " " + arg;
      // The hook writes to a vector shared with the test, and the lock keeps the entries whole if
      // it is called from more than one thread.
      std::lock_guard lock(mutex);
      runs.push_back(line);
    };
    const SaveClipboardResult result = desk.run({.copy = ClipboardCopy::Skip});
    EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 0, .standard_output = c.printed + "\n"}));
    EXPECT_EQ(runs, c.detection);
  }
}

TEST(SaveClipboard, FailuresExitWithOneAndTheirTextAndWriteNothing) {
  const std::string kHeld =
      "The native clipboard is not accessible due to being held by another party.";
  // Each row breaks one thing on a fresh Desk and gives the exact text, without its line end, that
  // must appear both as the error output and in the log. For the file "{}" the missing field is
  // noticed at the closing brace, hence column 2.
  const struct {
    const char* name;
    std::function<void(Desk&)> arrange;
    std::string error;
  } cases[] = {
      {"no picture", [](Desk& d) { d.clipboard.reset(); }, std::string(kNoPictureText)},
      {"clipboard failure", [&](Desk& d) { d.clipboard.fail_with(kHeld, ErrorKind::Busy); }, kHeld},
      {"settings file that does not parse", [](Desk& d) { d.put_settings("{}"); },
       "failed to parse settings file " + kSettingsPath +
           ": missing field `hotkey` at line 1 column 2"},
      {"settings file that breaks a rule",
       [](Desk& d) {
         d.put_settings(R"({"hotkey": "ALT+S", "wsl_distro": "Ubuntu",)"
                        R"( "wsl_output_dir": "shots", "insertion_mode": "paste"})");
       },
       "wsl_output_dir must be an absolute Linux path"},
      {"no configuration folder",
       [](Desk& d) { d.env.config = std::unexpected(std::string("no roaming folder")); },
       "failed to resolve config dir: no roaming folder"},
      {"output folder not made in WSL", [](Desk& d) { d.system.mkdir_exit = 1; },
       "failed to create output directory in WSL"},
      {"Windows folder refused",
       [](Desk& d) {
         d.put_settings(kWindowsModeFile);
         // Comes after put_settings, which has to create the configuration folder first. Windows
         // mode is needed as well, because in WSL mode the folder is made by running mkdir through
         // system.
         d.files.fail_directories("Access is denied.");
       },
       "failed to create Windows output directory C:\\Users\\alice\\Pictures\\Screenshots: "
       "Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    c.arrange(desk);
    // Taken after arrange, since some rows store a settings file there; only what the run itself
    // does should count.
    const std::optional<std::string> settings_before = desk.files.contents(kSettingsPath);
    const int writes_before = desk.files.writes();
    test::LogCapture log;

    const SaveClipboardResult result = desk.run();
    EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 1, .standard_error = c.error + "\n"}));
    EXPECT_EQ(desk.files.writes(), writes_before);
    EXPECT_EQ(desk.files.contents(kSettingsPath), settings_before);
    // A failed run must not put anything on the clipboard in place of the path it could not
    // produce.
    EXPECT_EQ(desk.clipboard.text(), "");
    EXPECT_NE(log.text().find("ERROR " + c.error + " family=\"pipeline.error\" operation_id=0"),
              std::string::npos)
        << log.text();
  }
}

// Once the file is stored, a refused copy is reported but is no failure: the exit code stays 0 and
// the path is still printed, so a caller can use it.
TEST(SaveClipboard, ARefusedCopyKeepsTheStoredFileAndSaysSo) {
  Desk desk;
  desk.clipboard.refuse_text();
  const SaveClipboardResult result = desk.run();

  EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 0,
                                         .standard_output = kLinuxPath + "\n",
                                         .standard_error =
                                             "failed to copy the path to the clipboard: Could not "
                                             "place the specified text to the clipboard\n"}));
  EXPECT_EQ(desk.stored(kSharePath), desk.png());
}

// A Windows-mode folder that a WSL shell has no path for (a network share, a relative
// folder, a bare drive): the WSL form is refused before the store, so nothing is
// written, not even the folder, and the picture stays on the clipboard.
TEST(SaveClipboard, AWslFormOfAFolderWithoutAWslPathFailsBeforeTheStore) {
  // json is the value as it is spelled in the settings file, quotes and escapes included; folder
  // is the same value once read, as the error text shows it.
  const struct {
    std::string json;
    std::string folder;
  } cases[] = {
      {R"("\\\\nas\\shots")", "\\\\nas\\shots"},
      {R"("shots")", "shots"},
      {R"("D:")", "D:"},
  };
  for (const auto& c : cases) {
    Desk desk;
    std::string settings = kWindowsModeFile;
    const std::string configured = R"("C:\\Users\\alice\\Pictures\\Screenshots")";
    // Swaps the quoted folder for the one of this row. The text looked for must match
    // kWindowsModeFile exactly: if find came back with npos, replace would throw.
    settings.replace(settings.find(configured), configured.size(), c.json);
    desk.put_settings(settings);
    // The WSL form is reached through format alone or through path within a wrapper, and all must
    // be refused alike. One Desk serves the three runs because a refused run leaves the picture in
    // place.
    for (const SaveClipboardOptions options :
         {SaveClipboardOptions{.format = PathFormat::Wsl},
          SaveClipboardOptions{.format = PathFormat::Quoted, .path = PathForm::Wsl},
          SaveClipboardOptions{.format = PathFormat::Markdown, .path = PathForm::Wsl}}) {
      const SaveClipboardResult result = desk.run(options);
      EXPECT_EQ(result, (SaveClipboardResult{.exit_code = 1,
                                             .standard_error = "the output folder " + c.folder +
                                                               " has no path inside WSL\n"}))
          << c.folder;
      EXPECT_FALSE(desk.files.metadata(c.folder)) << c.folder << ": nothing is made";
      EXPECT_TRUE(desk.clipboard.get_image()) << c.folder;
      EXPECT_EQ(desk.clipboard.text(), "") << c.folder;
    }
  }
}

TEST(WslShellPath, EachFormOfAStoredPath) {
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/home/alice/shots/a.png", "/home/alice/shots/a.png"},
      {"C:\\Users\\alice\\a b.png", "/mnt/c/Users/alice/a b.png"},
      {"d:\\x.png", "/mnt/d/x.png"},
      {"E:/shots/x.png", "/mnt/e/shots/x.png"},
      {"\\\\wsl$\\Ubuntu\\home\\alice\\x.png", "/home/alice/x.png"},
      {"\\\\WSL.localhost\\Ubuntu-22.04\\tmp\\x.png", "/tmp/x.png"},
      {"\\\\wsl$\\Ubuntu", std::nullopt},
      {"\\\\wsl.localhost\\Ubuntu", std::nullopt},
      {"\\\\wsl$\\Ubuntu\\", "/"},
      {"\\\\?\\UNC\\wsl$\\Ubuntu\\tmp\\x.png", "/tmp/x.png"},
      {"\\\\?\\D:\\x.png", "/mnt/d/x.png"},
      {"//wsl$/Ubuntu/x.png", "//wsl$/Ubuntu/x.png"},
      {"\\\\wsl$\\\\x.png", std::nullopt},
      {"\\\\nas\\shots\\x.png", std::nullopt},
      {"C:", std::nullopt},
      {"shots\\x.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl_shell_path(c.path), c.expected) << c.path;
}

// Pasted into a POSIX shell, each gives back the path byte for byte.
TEST(ShellQuoted, EveryCharacterStaysLiteral) {
  // Inside single quotes a shell takes every character literally except the quote itself. So each
  // quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
  // empty path still gives '', which keeps it one argument instead of none.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/home/a/x.png", "'/home/a/x.png'"},
      {"/home/a/it's $HOME `x` \\n.png", R"('/home/a/it'\''s $HOME `x` \n.png')"},
      {"''", R"(''\'''\''')"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quoted(c.path), c.expected) << c.path;
}

TEST(MarkdownImage, DestinationsStayWholeAndLiteral) {
  // Plain destinations are left bare; white space or parentheses put them in angle brackets, and
  // then < and > inside are escaped. A backslash is doubled only before punctuation, and another
  // backslash counts as such: in \\wsl$ the first is doubled and the second, before a letter, is
  // not, which makes three.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/home/alice/shots/a.png", "![screenshot](/home/alice/shots/a.png)"},
      {"C:\\Users\\alice\\a.png", "![screenshot](C:\\Users\\alice\\a.png)"},
      // White space or parentheses would end the destination early.
      {"/home/alice/my shots/a.png", "![screenshot](</home/alice/my shots/a.png>)"},
      {"C:\\Shots (old)\\a.png", "![screenshot](<C:\\Shots (old)\\a.png>)"},
      {"/tmp/<x>/a.png", "![screenshot](</tmp/\\<x\\>/a.png>)"},
      // A backslash before punctuation would be read as an escape.
      {"C:\\shots\\_new\\a.png", "![screenshot](C:\\shots\\\\_new\\a.png)"},
      {"\\\\wsl$\\Ubuntu\\a.png", "![screenshot](\\\\\\wsl$\\Ubuntu\\a.png)"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_image(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace tovik
