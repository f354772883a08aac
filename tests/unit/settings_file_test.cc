/*
 * Runs the settings code over an in-memory file system and a scripted wsl.exe, and pins what a
 * start, a reload, a reload in two halves and a toggle do to the record in memory and to the bytes
 * in the file. A test puts text in the file, makes the call, then compares the result or error,
 * the record from get() and the file. The fixture's environment, runner and disk stay reachable
 * between calls, so a test can change the user name or make writes fail halfway through. The
 * fixtures at the end plug the same kind of fakes into the typed suites.
 */
#include "core/settings/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "concurrent_settings_test.h"
#include "core/base/utf8.h"
#include "fakes.h"
#include "records.h"
#include "settings_file_cases.h"

namespace tovik {
namespace {

using testing::alice_defaults;
using testing::ran;

// Holds the fakes one test works on. They outlive every state a test creates, since states are
// locals of the test body and the fixture is destroyed after it.
class SettingsFileTest : public ::testing::Test {
 protected:
  // The members below are already initialised when this body runs, so dir_ can be used here.
  // USERPROFILE is what the default Windows folder in alice_defaults() is built on.
  SettingsFileTest() {
    env_.vars["USERPROFILE"] = "C:\\Users\\alice";
    env_.config = dir_;
  }

  // wsl.exe with the distributions `distros_` and user alice in each of them.
  std::expected<ProcessResult, std::string> wsl(const ProcessSpec& invocation) const {
    const auto& args = invocation.args;
    // The listing is UTF-16LE with CRLF line ends, as the real wsl.exe prints it, so the code
    // under test has to decode it before it can use a name.
    if (args == std::vector<std::string>{"-l", "-q"}) {
      std::string listing;
      for (const std::string& name : distros_) listing += name + "\r\n";
      return ran(testing::utf16le(listing));
    }
    if (args.size() == 4 && args[3] == "whoami") {
      // An empty distros_ makes any name known: the test that clears the list ends with a fallback
      // name no listing gave, and whoami in it must still answer. Otherwise a name has to be
      // listed, so "Debian" gives "alice" and "Fedora" gives an empty result.
      const bool known = distros_.empty() || std::ranges::find(distros_, args[1]) != distros_.end();
      return known ? ran(user_ + "\n") : ran("", 1);
    }
    return ran("", 1);  // the Windows whoami, which says nothing here
  }
  // A missing file reads as a marker text, so a comparison with "" or with real settings fails
  // instead of passing by accident.
  std::string read() const { return files_.contents(path_).value_or("<no file>"); }
  // Plays the user's editor. It goes round the replace step the program uses, so it still works
  // while fail_replace is set. The ASSERT ends only this helper, not the test that called it.
  void write(const std::string& text) {
    ASSERT_TRUE(files_.create_directories(dir_));
    files_.put_file(path_, text);
  }

  // Each call builds a new state over the same files, so a second call in a test stands for a
  // restart of the program.
  std::expected<std::unique_ptr<SettingsState>, std::string> load() {
    return load_or_create_settings(services_);
  }
  // Dereferences without a check, so the record must be one that serialises: its strings have to
  // be valid UTF-8.
  std::string file_text(const AppSettings& record) { return *settings_to_file_json(record); }

  // Declared before path_, whose initialiser reads it; members are initialised in order of
  // declaration.
  const std::string dir_ = "/home/alice/.config/com.orvanstead.tovik";
  const std::string path_ = dir_ + "/settings.json";
  std::vector<std::string> distros_ = {"Ubuntu-22.04", "Debian"};
  std::string user_ = "alice";  // what whoami prints in every distribution
  testing::FakeEnvironment env_;
  // The lambda goes through `this`, so it sees distros_ and user_ as they are at the time of the
  // call, not as they were at construction. The size of specs() serves the tests as the count of
  // processes started so far.
  testing::ScriptedRunner runner_{[this](const ProcessSpec& p) { return wsl(p); }};
  testing::MemoryFileSystem files_;
  // Comes after the three members it is built from. It refers to env_ rather than copying it:
  // tests set env_.config after construction and load() follows the change.
  SettingsServices services_{files_, runner_, env_};
};

// The folder ends in "/" here, and the path must still have one separator before settings.json,
// not two.
TEST_F(SettingsFileTest, ConfigFolderJoinsWithTrailingSeparator) {
  env_.config = dir_ + "/";
  auto state = load();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->path(), path_);
}

// One row of the normalising table. `expect` runs on a fresh alice_defaults(), so an empty lambda
// means the stored text must normalise to exactly the defaults.
struct NormaliseCase {
  const char* name;
  std::string stored;                        // the JSON written to the file
  std::function<void(AppSettings&)> expect;  // changes to alice_defaults()
};

// Compares both the record and the file for each row: a value normalised only in memory would pass
// the first check and fail the second.
TEST_F(SettingsFileTest, ReadingNormalisesAndRewritesTheFile) {
  auto stored = [](const std::string& hotkey, const std::string& distro, const std::string& dir,
                   const std::string& extra = "") {
    return "{\"hotkey\": \"" + hotkey + "\", \"wsl_distro\": \"" + distro +
           "\", \"wsl_output_dir\": \"" + dir + "\", \"insertion_mode\": \"paste\"" + extra + "}";
  };
  const std::string kDir = "/home/alice/screenshots";
  // The rows pin the order of the steps. The old hotkey is compared before trimming, so "
  // Ctrl+Alt+S" only loses its space, while "Ctrl+Alt+S" becomes "ALT+S". The folder is cleaned
  // before the placeholder is looked for: " /home/user/x\r" becomes "/home/user/x", then
  // "/home/alice/x". The placeholder counts only as the whole name followed by a slash, so
  // "/home/username/x" and a bare "/home/user" stay.
  const std::vector<NormaliseCase> cases = {
      {"old hotkey migrated", stored("Ctrl+Alt+S", "Ubuntu-22.04", kDir), [](AppSettings&) {}},
      {"old hotkey upper case", stored("CTRL+ALT+SHIFT+S", "Ubuntu-22.04", kDir),
       [](AppSettings&) {}},
      {"old hotkey after a space is only trimmed", stored(" Ctrl+Alt+S", "Ubuntu-22.04", kDir),
       [](AppSettings& s) { s.hotkey = "Ctrl+Alt+S"; }},
      {"hotkey trimmed, not cleaned", stored("\\u3000F9\\t", "Ubuntu-22.04", kDir),
       [](AppSettings& s) { s.hotkey = "F9"; }},
      {"empty distro detected", stored("ALT+S", "", kDir), [](AppSettings&) {}},
      {"distro cleaned", stored("ALT+S", "\\u0000 Debian\\r ", kDir),
       [](AppSettings& s) { s.wsl_distro = "Debian"; }},
      {"placeholder user replaced", stored("ALT+S", "Ubuntu-22.04", "/home/user/pics"),
       [](AppSettings& s) { s.wsl_output_dir = "/home/alice/pics"; }},
      {"placeholder default dir", stored("ALT+S", "Ubuntu-22.04", "/home/user/screenshots"),
       [](AppSettings&) {}},
      {"empty dir", stored("ALT+S", "Ubuntu-22.04", ""), [](AppSettings&) {}},
      {"dir cleaned before the placeholder rule",
       stored("ALT+S", "Ubuntu-22.04", " /home/user/x\\r"),
       [](AppSettings& s) { s.wsl_output_dir = "/home/alice/x"; }},
      {"username is not the placeholder", stored("ALT+S", "Ubuntu-22.04", "/home/username/x"),
       [](AppSettings& s) { s.wsl_output_dir = "/home/username/x"; }},
      {"bare /home/user stays", stored("ALT+S", "Ubuntu-22.04", "/home/user"),
       [](AppSettings& s) { s.wsl_output_dir = "/home/user"; }},
      {"windows folder kept untrimmed, modes kept",
       stored("ALT+S", "Ubuntu-22.04", kDir,
              ", \"storage_mode\": \"windows\", \"windows_output_dir\": \" D:\\\\x \", "
              "\"insertion_mode_old\": 1"),
       [](AppSettings& s) {
         s.storage_mode = StorageMode::Windows;
         // The row's "D:\\\\x" is D:\\x in the JSON text and D:\x once parsed. The blanks around
         // it stay, as this folder is not trimmed.
         s.windows_output_dir = " D:\\x ";
       }},
  };
  for (const auto& c : cases) {
    write(c.stored);
    AppSettings expected = alice_defaults();
    c.expect(expected);
    auto state = load();
    ASSERT_TRUE(state) << c.name << ": " << state.error();
    EXPECT_EQ((*state)->get(), expected) << c.name;
    EXPECT_EQ(read(), file_text(expected)) << c.name;
  }
}

// A distribution of one blank counts as empty, and with nothing listed there is no name to detect,
// so the fallback name goes into the record and the file. The insertion mode "type" must survive
// this.
TEST_F(SettingsFileTest, EmptyDistroWithNothingListedBecomesTheFallbackName) {
  distros_.clear();
  write(R"({"hotkey":"ALT+S","wsl_distro":" ","wsl_output_dir":"","insertion_mode":"type"})");
  auto state = load();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->get().wsl_distro, "Ubuntu-22.04");
  EXPECT_EQ((*state)->get().insertion_mode, InsertionMode::Type);
  // The search text has a blank after the colon, which the stored text lacks, so a match also
  // shows the file was written anew.
  EXPECT_NE(read().find("\"wsl_distro\": \"Ubuntu-22.04\""), std::string::npos);
}

// Unknown members are accepted when reading but have no place in the record. The file is rewritten
// from the record, so "theme" disappears and the absent storage mode appears with its default.
TEST_F(SettingsFileTest, MissingStorageModeIsWrittenAndUnknownMembersDropped) {
  write(R"({"theme":"dark","hotkey":"ALT+S","wsl_distro":"Ubuntu-22.04",
    "wsl_output_dir":"/home/alice/screenshots","insertion_mode":"paste"})");
  ASSERT_TRUE(load());
  const std::string rewritten = read();
  EXPECT_NE(rewritten.find("\"storage_mode\": \"wsl\""), std::string::npos);
  EXPECT_EQ(rewritten.find("theme"), std::string::npos);
}

// One valid edit followed by two failures. `expected` is the record after the valid edit, and both
// failures must leave that one current, not the defaults the state started with.
TEST_F(SettingsFileTest, ReloadPicksUpEditsAndKeepsTheRecordOnErrors) {
  // Moves the state out of the result without checking it, which holds only if the load succeeds;
  // with no file yet, it writes the defaults.
  auto state = std::move(*load());
  write(R"({"hotkey":"F9","wsl_distro":"Debian","wsl_output_dir":"/home/user/new",
    "insertion_mode":"type-only","storage_mode":"windows","windows_output_dir":"D:\\s"})");
  auto reloaded = state->reload();
  ASSERT_TRUE(reloaded) << reloaded.error();
  AppSettings expected{.hotkey = "F9",
                       .wsl_distro = "Debian",
                       .wsl_output_dir = "/home/alice/new",
                       .insertion_mode = InsertionMode::TypeOnly,
                       .storage_mode = StorageMode::Windows,
                       .windows_output_dir = "D:\\s"};
  EXPECT_EQ(*reloaded, expected);
  EXPECT_EQ(state->get(), expected);
  EXPECT_EQ(state->storage_mode(), StorageMode::Windows);
  EXPECT_EQ(read(), file_text(expected));

  // The blank Windows folder is an error because the mode is "windows". In WSL mode the same blank
  // folder loads, which ToggleRefusesARecordThatBreaksARule relies on.
  const std::string breaking = R"({"hotkey":"F9","wsl_distro":"Debian","wsl_output_dir":"/home/a",
    "insertion_mode":"paste","storage_mode":"windows","windows_output_dir":"  "})";
  write(breaking);
  auto failed = state->reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "windows_output_dir must not be empty");
  EXPECT_EQ(state->get(), expected);
  EXPECT_EQ(read(), breaking);

  // A reload reports a missing file. Only a start creates one, so the file is not brought back
  // from the record in memory.
  files_.remove(path_);
  failed = state->reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "failed to read settings file " + path_ + ": No such file or directory");
  EXPECT_EQ(state->get(), expected);
}

// A capture reads the file before its overlay and joins the detection after it: the
// two halves give what one reload gives, and only failures that the detected names
// cannot change come before the detection.
TEST_F(SettingsFileTest, ReloadInTwoHalvesEndsAsOneReloadDoes) {
  const auto file = [](std::string distro, std::string dir, std::string more = "") {
    return R"({"hotkey":"ALT+S","wsl_distro":")" + distro + R"(","wsl_output_dir":")" + dir +
           R"(","insertion_mode":"paste")" + more + "}";
  };
  // `user` is what whoami prints for the row. With ".." the placeholder gives way to a name that
  // breaks a folder rule, so that failure can only be known after the detection. A blank hotkey or
  // a folder under /tmp fails whatever the names are, and must be reported before wsl.exe is
  // started.
  const struct {
    const char* name;
    std::string text;
    std::string user;
    bool fails_before_detection;
  } cases[] = {
      {"placeholder user replaced", file("Debian", "/home/user/shots"), "alice", false},
      {"no distribution stored", file("", "/home/user/shots"), "alice", false},
      {"detected user breaks the folder", file("Debian", "/home/user/shots"), "..", false},
      // The detected name breaks a rule checked before the backslash one.
      {"first broken rule comes from the name", file("Debian", "/home/user/a\\b"), "..", false},
      {"folder outside /home", file("Debian", "/tmp/x"), "alice", true},
      {"blank hotkey",
       R"({"hotkey":" ","wsl_distro":"","wsl_output_dir":"",)"
       R"("insertion_mode":"paste"})",
       "alice", true},
      {"blank Windows folder",
       file("", "", R"(,"storage_mode":"windows","windows_output_dir":""})"), "..", true},
      {"not JSON", "{", "alice", true},
      {"stored distribution that is no name", file("a b", "/home/user/shots"), "..", true},
      {"Windows mode with a placeholder", file("", "/home/user/s", R"(,"storage_mode":"windows")"),
       "..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    user_ = c.user;
    // Both runs start from the same record, so any difference between them comes from the split.
    // load() cannot be used here: it reads the same text and would already fail on the rows that
    // are meant to fail.
    const auto fresh_state = [&] {
      return std::make_unique<SettingsState>(path_, alice_defaults(), services_, alice_defaults());
    };
    auto state = fresh_state();
    write(c.text);
    const auto whole = state->reload();
    // Taken now because the second run puts the row's text back into the same file.
    const std::string file_after_whole = read();
    const AppSettings record_after_whole = state->get();

    auto state_again = fresh_state();
    write(c.text);
    // Counted after the whole reload, which may have run wsl.exe itself; the check below is about
    // the first half alone.
    const std::size_t runs_before = runner_.specs().size();
    auto pending = state_again->begin_reload();
    EXPECT_EQ(!pending, c.fails_before_detection);
    // An early failure must carry the same message as the whole reload, so that a user sees one
    // error whichever way the file was read. There is no second half to run then.
    if (!pending) {
      EXPECT_EQ(runner_.specs().size(), runs_before) << "no wsl.exe run before a failure";
      ASSERT_FALSE(whole);
      EXPECT_EQ(pending.error(), whole.error());
      continue;
    }
    TaskPool workers(1);
    pending->start_detection(workers);
    const auto split = pending->finish();
    // Compares results as a whole: two equal records, or two equal error messages for the rows
    // that fail only once the names are known.
    EXPECT_EQ(split, whole);
    EXPECT_EQ(read(), file_after_whole);
    EXPECT_EQ(state_again->get(), record_after_whole);
  }
}

// The file is written before the new record becomes current. In the other order a failed write
// would leave "ALT+S" from the edit's migrated hotkey in a record the file never got.
TEST_F(SettingsFileTest, WriteFailureLeavesRecordAndFileAsTheyWere) {
  auto state = std::move(*load());
  // An edit that normalises to another text: the file must be written.
  const std::string edited = R"({"hotkey":"Ctrl+Alt+S","wsl_distro":"Ubuntu-22.04",
    "wsl_output_dir":"/home/alice/screenshots","insertion_mode":"paste"})";
  write(edited);
  // Makes the replace fail, so the old file must still be there whole. Both the reload and the
  // toggle have to pass that error on.
  files_.fail_replace = true;
  auto reloaded = state->reload();
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error(),
            "failed to write settings file " + path_ + ": No space left on device");
  auto toggled = state->toggle_storage_mode();
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error(), reloaded.error());
  EXPECT_EQ(state->get(), alice_defaults());
  EXPECT_EQ(read(), edited);
}

// A full disk or a read-only configuration folder must not stop a start or a capture
// while the file already holds the normalised record.
TEST_F(SettingsFileTest, NormalisedFileIsNotWrittenAgain) {
  // The first start writes the normalised text, so the reads after it find nothing to change.
  ASSERT_TRUE(load());
  const int writes = files_.writes();
  // With writes failing, an unneeded one shows up as an error from load() or reload(); the count
  // of writes below confirms that none was made.
  files_.fail_replace = true;
  auto state = load();
  ASSERT_TRUE(state) << state.error();
  auto reloaded = (*state)->reload();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(*reloaded, alice_defaults());
  EXPECT_EQ(files_.writes(), writes);
  EXPECT_EQ(read(), file_text(alice_defaults()));

  // The same record in another layout is rewritten, so the file holds the normalised
  // form; with the disk full that is the write's error.
  write(
      R"({"hotkey":"ALT+S","wsl_distro":"Ubuntu-22.04","wsl_output_dir":"/home/alice/screenshots","insertion_mode":"paste","storage_mode":"wsl","windows_output_dir":"C:\\Users\\alice\\Pictures\\Screenshots"})");
  auto failed = load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to write settings file " + path_ + ": No space left on device");
  // The failed start left the user's layout in place, so the same text can now be read and
  // rewritten.
  files_.fail_replace = false;
  ASSERT_TRUE(load());
  EXPECT_EQ(read(), file_text(alice_defaults()));
}

// The edit has no storage mode, so it counts as WSL and the toggle gives Windows. Had the toggle
// started from the record in memory, the edited distribution, folder and insertion mode would be
// lost.
TEST_F(SettingsFileTest, ToggleStartsFromTheFileAsItIsNow) {
  auto state = std::move(*load());
  // Edits made since the last read are kept, normalised, with the mode flipped.
  write(R"({"hotkey":"Ctrl+Alt+S","wsl_distro":"Debian","wsl_output_dir":"/home/user/edited",
    "insertion_mode":"type","windows_output_dir":"D:\\shots"})");
  auto toggled = state->toggle_storage_mode();
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_EQ(*toggled, StorageMode::Windows);
  // The migrated hotkey and the replaced placeholder show that the toggle normalises what it
  // reads, just as a reload does.
  const AppSettings expected{.hotkey = "ALT+S",
                             .wsl_distro = "Debian",
                             .wsl_output_dir = "/home/alice/edited",
                             .insertion_mode = InsertionMode::Type,
                             .storage_mode = StorageMode::Windows,
                             .windows_output_dir = "D:\\shots"};
  EXPECT_EQ(state->get(), expected);
  EXPECT_EQ(read(), file_text(expected));

  // The second toggle reads what the first one wrote. Only the mode may differ from `expected`, so
  // nothing else drifts when toggling back and forth.
  toggled = state->toggle_storage_mode();
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_EQ(*toggled, StorageMode::Wsl);
  AppSettings back = expected;
  back.storage_mode = StorageMode::Wsl;
  EXPECT_EQ(state->get(), back);
  EXPECT_EQ(read(), file_text(back));
}

// The state holds the defaults and the file goes bad behind it. The toggle must not repair the
// file from the record: a half-saved edit is still the user's text.
TEST_F(SettingsFileTest, ToggleOfAFileThatDoesNotReadOrValidateChangesNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // the start of it
  };
  // The middle row is valid as it stands, as without a storage mode it is in WSL mode and its
  // blank Windows folder does not matter. It fails only after the flip, so the rules have to be
  // checked on the flipped record.
  const std::vector<Case> cases = {
      {"half-edited", "{\"hotkey\": \"ALT+S\",\n  \"wsl_distro\": \"Deb",
       "failed to parse settings file " + path_ + ": "},
      {"breaks a rule once flipped",
       R"({"hotkey":"ALT+S","wsl_distro":"Debian","wsl_output_dir":"/home/a",
          "insertion_mode":"paste","windows_output_dir":" "})",
       "windows_output_dir must not be empty"},
      {"not UTF-8", "{\"hotkey\":\"\xff\"}", "failed to read settings file " + path_ + ": "},
  };
  for (const auto& c : cases) {
    auto state = std::move(*load());
    write(c.bytes);
    // Read after load(), which writes the defaults itself.
    const int writes = files_.writes();
    auto toggled = state->toggle_storage_mode();
    ASSERT_FALSE(toggled) << c.name;
    EXPECT_TRUE(toggled.error().starts_with(c.error)) << c.name << ": " << toggled.error();
    EXPECT_EQ(read(), c.bytes) << c.name;
    EXPECT_EQ(files_.writes(), writes) << c.name;
    EXPECT_EQ(state->get(), alice_defaults()) << c.name;
    // The next turn needs a start without a file; load() would fail on this row's bytes, and its
    // result is taken unchecked.
    files_.remove(path_);
  }
}

// Unlike the test above, the state is loaded from the row itself, so each record is current and
// valid in its own mode. A relative WSL folder passes in Windows mode and a blank Windows folder
// passes in WSL mode; the toggle has to refuse the step into the other one.
TEST_F(SettingsFileTest, ToggleRefusesARecordThatBreaksARule) {
  struct Case {
    const char* name;
    std::string stored;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"into wsl with a relative dir",
       R"({"hotkey":"ALT+S","wsl_distro":"Debian","wsl_output_dir":"shots",
          "insertion_mode":"paste","storage_mode":"windows","windows_output_dir":"D:\\s"})",
       "wsl_output_dir must be an absolute Linux path"},
      {"into windows with a blank folder",
       R"({"hotkey":"ALT+S","wsl_distro":"Debian","wsl_output_dir":"/home/a",
          "insertion_mode":"paste","storage_mode":"wsl","windows_output_dir":" "})",
       "windows_output_dir must not be empty"},
  };
  for (const auto& c : cases) {
    write(c.stored);
    auto state = load();
    ASSERT_TRUE(state) << c.name << ": " << state.error();
    const AppSettings before = (*state)->get();
    // Read after the start, which has rewritten the row in the normalised layout; comparing with
    // c.stored would fail.
    const std::string file_before = read();
    auto toggled = (*state)->toggle_storage_mode();
    ASSERT_FALSE(toggled) << c.name;
    EXPECT_EQ(toggled.error(), c.error) << c.name;
    EXPECT_EQ((*state)->get(), before) << c.name;
    EXPECT_EQ(read(), file_before) << c.name;
  }
}

// A value of half a megabyte (the file itself within its bound) is quoted in a
// message by its first 80 characters and "…", cut between two characters.
TEST_F(SettingsFileTest, MessagesQuoteAtMost80CharactersOfAValue) {
  std::string huge;
  // 131072 characters of two bytes each give 262144 bytes, well within the bound of 1048576, so
  // the parser gets to see the value.
  for (int i = 0; i < 128 * 1024; ++i) huge += "\xC3\xA9";  // é, two bytes
  // The expected quote is 80 characters in 160 bytes, then the three bytes of "…". A limit counted
  // in bytes would stop after 40 characters.
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "\xC3\xA9";
  cut += "\xE2\x80\xA6";
  const auto file = [](const std::string& members) {
    return R"({"hotkey":"ALT+S","wsl_distro":"Debian","wsl_output_dir":"/home/a",)" + members + "}";
  };
  const std::string parse = "failed to parse settings file " + path_ + ": ";
  // The limit covers what the message quotes, so the rows count differently. For the long number
  // it is "1." and 78 digits. For the string never closed the opening quote mark is one of the 80,
  // which leaves 79 characters, or 158 bytes of `cut`.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // all of it up to the position
  } cases[] = {
      {"storage_mode", file(R"("insertion_mode":"paste","storage_mode":")" + huge + "\""),
       parse + "unknown variant `" + cut + "`, expected one of `wsl`, `windows` at line 1 column "},
      {"insertion_mode", file(R"("insertion_mode":")" + huge + "\""),
       parse + "unknown variant `" + cut +
           "`, expected one of `paste`, `type`, `type-only` at line 1 column "},
      {"hotkey of a long number", R"({"hotkey":1.)" + std::string(512 * 1024, '5') + "}",
       parse + "invalid type: floating point `1." + std::string(78, '5') +
           "\xE2\x80\xA6`, expected a string at line 1 column "},
      {"string never closed", R"({"hotkey":")" + huge,
       parse +
           "syntax error while parsing value - invalid string: missing closing quote; "
           "last read: '\"" +
           cut.substr(0, 79 * 2) + "\xE2\x80\xA6' at line 1 column "},
      {"a document that is one string", "\"" + huge + "\"",
       parse + "invalid type: string \"" + cut +
           "\", expected a settings object at line 1 column "},
      // The rules name the field, never its value.
      {"wsl_distro",
       R"({"hotkey":"ALT+S","wsl_distro":"a )" + huge +
           R"(","wsl_output_dir":"/home/a","insertion_mode":"paste"})",
       "wsl_distro must be a plain distribution name (letters, digits, '.', '-', '_')"},
      {"hotkey of blanks",
       R"({"hotkey":")" + std::string(512 * 1024, ' ') +
           R"(","wsl_distro":"a","wsl_output_dir":"/home/a","insertion_mode":"paste"})",
       "hotkey must not be empty"},
      {"a folder outside /home",
       R"({"hotkey":"ALT+S","wsl_distro":"Debian","wsl_output_dir":"/tmp/)" + huge +
           R"(","insertion_mode":"paste"})",
       "wsl_output_dir must be under /home/ for MVP safety"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A larger file would be refused before parsing, and the row would then test the size bound
    // instead of its message.
    ASSERT_LE(c.bytes.size(), kMaxSettingsFileBytes);
    write(c.bytes);
    auto state = load();
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().starts_with(c.error)) << state.error();
    // Twenty bytes leave room for a column number and no more, so a value quoted whole anywhere in
    // the message fails here.
    EXPECT_LT(state.error().size(), c.error.size() + 20) << "only the position follows";
    // A cut between the two bytes of é would leave half a character, which is not valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(state.error()));
  }
}

// The settings file's path is a value too (from the environment); a real one is
// quoted whole.
TEST_F(SettingsFileTest, MessagesQuoteAPathUpToTheLongestWindowsPath) {
  // The path has 12 + 1000 + 14 = 1026 characters. The message must keep the first 260 and put "…"
  // after them.
  const std::string dir = "/home/alice/" + std::string(1000, 'd');
  env_.config = dir;
  ASSERT_TRUE(files_.create_directories(dir));
  files_.put_file(dir + "/settings.json", "{");
  auto state = load();
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("failed to parse settings file " +
                                        (dir + "/settings.json").substr(0, 260) + "\xE2\x80\xA6: "))
      << state.error();
  // The fixed words, the cut path and "…: " take 30 + 260 + 5 = 295 bytes, which leaves about 200
  // for the parser's own text.
  EXPECT_LT(state.error().size(), 500u);

  // The short path must come back whole and without "…".
  env_.config = dir_;
  write("{");
  state = load();
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("failed to parse settings file " + path_ + ": "));
}

// With the lock broken, the readers fall back to the defaults, while reload() and
// toggle_storage_mode() go on working from the file and return what they read or wrote.
TEST_F(SettingsFileTest, BrokenLockServesDefaultsAndStillReportsSuccess) {
  auto state = std::move(*load());
  write(R"({"hotkey":"F9","wsl_distro":"Debian","wsl_output_dir":"/home/a",
    "insertion_mode":"paste"})");
  // Moves the record away from the defaults first, so the check after the break shows that get()
  // has switched to the fallback and not just kept its value.
  ASSERT_TRUE(state->reload());
  state->break_lock_for_testing();
  // The event loop reads the record: that never waits on wsl.exe.
  const std::size_t runs = runner_.specs().size();
  EXPECT_EQ(state->get(), alice_defaults());
  EXPECT_EQ(state->storage_mode(), StorageMode::Wsl);
  EXPECT_EQ(runner_.specs().size(), runs) << "no child process for a reader";

  write(R"({"hotkey":"F10","wsl_distro":"Debian","wsl_output_dir":"/home/b",
    "insertion_mode":"paste"})");
  auto reloaded = state->reload();
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->hotkey, "F10");
  // The reload's own result said "F10", yet the readers stay on the fallback.
  EXPECT_EQ(state->get(), alice_defaults());

  auto toggled = state->toggle_storage_mode();
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_EQ(*toggled, StorageMode::Windows);
  // The toggle reported Windows, which it derived from the file; this reader still answers from
  // the fallback, whose mode is WSL.
  EXPECT_EQ(state->storage_mode(), StorageMode::Wsl);
}

// A start that read a file: the fallback is the first start's record, with the names
// detected then, and a reader of a broken lock gets it without a child process.
TEST_F(SettingsFileTest, BrokenLockAfterAStartFromAFileServesDefaultsWithTheNamesDetectedThen) {
  write(R"({"hotkey":"F9","wsl_distro":"Debian","wsl_output_dir":"/home/a/shots",
    "insertion_mode":"paste","storage_mode":"windows","windows_output_dir":"D:\\x"})");
  auto state = std::move(*load());
  ASSERT_EQ(state->get().hotkey, "F9");
  state->break_lock_for_testing();
  const std::size_t runs = runner_.specs().size();
  // Only the distribution comes from the start: Debian is the name it settled on. The file's
  // hotkey, its folders and its Windows mode are not part of the fallback.
  AppSettings expected = alice_defaults();
  expected.wsl_distro = "Debian";
  EXPECT_EQ(state->get(), expected);
  EXPECT_EQ(runner_.specs().size(), runs);
}

// The detection of a capture's reload runs on the executor while the overlay is open;
// when no worker has begun it by the time the reload needs the names, the reload runs
// it itself, and the queued one then does nothing. One left unfinished never runs.
TEST_F(SettingsFileTest, ADetectionNoWorkerBeganIsRunByTheReloadAndNeverTwice) {
  auto state = std::move(*load());
  write(R"({"hotkey":"F9","wsl_distro":"","wsl_output_dir":"/home/user/shots",
    "insertion_mode":"paste"})");
  testing::ManualExecutor workers;  // no worker gets to it unless the test says so
  {
    // The stored text has an empty distribution and a placeholder user, so this reload cannot end
    // without the detection.
    auto pending = state->begin_reload();
    ASSERT_TRUE(pending) << pending.error();
    pending->start_detection(workers);
    pending->start_detection(workers);
    EXPECT_EQ(workers.pending(), 1u) << "queued once";
    const std::size_t before = runner_.specs().size();
    // The manual executor has not run anything yet, so the names can only come from a detection
    // made here, on the calling thread.
    auto finished = pending->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->wsl_distro, "Ubuntu-22.04");
    EXPECT_EQ(finished->wsl_output_dir, "/home/alice/shots");
    const std::size_t after = runner_.specs().size();
    EXPECT_GT(after, before) << "the reload detected the names itself";
    // The queued task is still there and does run, but it must see that its work was taken over; a
    // second detection would start wsl.exe again for nothing.
    EXPECT_EQ(workers.run_all(), 1);
    EXPECT_EQ(runner_.specs().size(), after) << "the queued detection ran nothing";
  }
  {
    // Left without finish(). The queued task outlives `pending`, which is destroyed at the end of
    // this block, so it must not depend on it.
    auto pending = state->begin_reload();
    ASSERT_TRUE(pending) << pending.error();
    pending->start_detection(workers);
  }
  const std::size_t before = runner_.specs().size();
  EXPECT_EQ(workers.run_all(), 1);
  EXPECT_EQ(runner_.specs().size(), before) << "a reload that went away detects nothing";

  // A worker that is free runs it, and the reload takes its names.
  TaskPool pool(1);
  auto pending = state->begin_reload();
  ASSERT_TRUE(pending) << pending.error();
  pending->start_detection(pool);
  auto finished = pending->finish();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->wsl_output_dir, "/home/alice/shots");
}

// The in-memory file system under the shared settings cases and the concurrent ones.
struct MemoryFiles {
  FileSystem& files() { return memory; }
  ProcessRunner& runner() { return wsl; }
  std::string root() const { return "/home/alice"; }
  std::string config_dir() const { return root() + "/config/com.orvanstead.tovik"; }
  // A missing file reads as "", the same as an empty one. The shared cases therefore also compare
  // names_in(), which tells the two apart.
  std::string read(const std::string& path) const { return memory.contents(path).value_or(""); }
  void write(const std::string& path, const std::string& bytes) {
    // Makes the parent folder, so "/home/alice/blocker" needs "/home/alice". The path must contain
    // a "/".
    ASSERT_TRUE(memory.create_directories(path.substr(0, path.rfind('/'))));
    memory.put_file(path, bytes);
  }
  void make_directories(const std::string& path) { ASSERT_TRUE(memory.create_directories(path)); }
  void remove(const std::string& path) { memory.remove(path); }
  std::vector<std::string> names_in(const std::string& dir) const { return memory.names_in(dir); }
  // There is no way back within a test, so it belongs in a test's last step; each test gets a new
  // Place through its fixture.
  void fail_writes() { memory.fail_replace = true; }
  void pause_after_writes() { memory.pause_after_replace = true; }

  testing::MemoryFileSystem memory;
  // Any distribution name gets the user alice, as args[1] is not looked at. The lambda captures
  // nothing, so it keeps no state between tests.
  testing::ScriptedRunner wsl{[](const ProcessSpec& invocation) {
    const auto& args = invocation.args;
    if (args == std::vector<std::string>{"-l", "-q"}) {
      return ran(testing::utf16le("Ubuntu-22.04\r\nDebian\r\n"));
    }
    if (args.size() == 4 && args[3] == "whoami") return ran("alice\n");
    return ran("", 1);  // the Windows whoami, which says nothing here
  }};
};
}  // namespace

namespace testing {
// The shared suites run here with the in-memory place. These lines stand in the namespace that
// declares the suites, because the macro looks for the registered tests there.
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, SettingsFileCases, MemoryFiles);
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ConcurrentSettingsTest, MemoryFiles);
}  // namespace testing
}  // namespace tovik
