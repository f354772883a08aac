/*
 * Pins down how an AppSettings record is checked, written to JSON and read back, down to the exact
 * message texts and file layout. Validation rows start from alice_defaults() and change it;
 * reading rows start from literal JSON. Writing and reading both yield either a value or an error,
 * and validation yields a message or nothing. The default Windows folder comes from a
 * FakeEnvironment or is passed in as plain text.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <regex>

#include "fakes.h"
#include "records.h"

namespace tovik {
namespace {

using testing::alice_defaults;

// One row of the validation table: change edits a record that starts out valid, and expected is
// the exact message, or nullopt when the record must pass.
struct ValidationCase {
  const char* name;
  std::function<void(AppSettings&)> change;
  std::optional<std::string> expected;
};

// Only the first broken rule is reported, so rows that break two rules fix the order: hotkey, then
// the Windows folder or, in WSL mode, the distribution and after it the WSL folder.
// "/opt/../home/x" breaks both the '..' and the /home/ rule and gets the '..' message. Moving a
// check inside validate_settings changes the message and fails here.
TEST(ValidateSettings, RulesInOrder) {
  const std::string kAbsolute = "wsl_output_dir must be an absolute Linux path";
  // Applies to whole path components: "/home/.." is refused while "/home/..a/b../c" passes, so a
  // plain search for two dots would be too strict.
  const std::string kDotDot = "wsl_output_dir must not contain '..'";
  // The prefix is compared with its final slash and in exact case: "/home/" alone passes, "/home"
  // and "/HOME/alice" do not.
  const std::string kHome = "wsl_output_dir must be under /home/ for MVP safety";
  const std::string kBackslash = "wsl_output_dir must not contain a backslash";
  // Counts code points, not bytes: U+0085 and U+009B are refused like a tab or DEL, while U+00A0
  // passes. Testing bytes for 0x80 to 0x9F would refuse good text, since 日 is E6 97 A5 in UTF-8.
  const std::string kControl = "wsl_output_dir must not contain control characters";
  const std::string kWindowsControl = "windows_output_dir must not contain control characters";
  // Allowed characters alone are not enough: "." and ".." and "..." are refused too, while "a..b"
  // passes. A blank name gets the "must not be empty" message first, but " Ubuntu" is not trimmed
  // and fails here on its space.
  const std::string kDistro =
      "wsl_distro must be a plain distribution name (letters, digits, '.', '-', '_')";
  // Rows capture this helper by reference, so it has to be declared before the table and outlive
  // it.
  auto windows = [](AppSettings& s) { s.storage_mode = StorageMode::Windows; };
  // The storage mode decides which fields are looked at: Windows mode accepts a bad distribution,
  // and WSL mode accepts a line feed in the Windows folder. Blank means Unicode white space, which
  // includes U+3000 but not U+200B. The NUL row gives its length, 9, because the string would
  // otherwise end at the NUL after seven characters.
  const std::vector<ValidationCase> cases = {
      {"default record", [](AppSettings&) {}, std::nullopt},
      {"blank hotkey", [](AppSettings& s) { s.hotkey = "   "; }, "hotkey must not be empty"},
      {"blank hotkey before all else",
       [](AppSettings& s) { s.hotkey = "\t", s.wsl_distro = "", s.wsl_output_dir = "x"; },
       "hotkey must not be empty"},
      {"blank hotkey in windows mode", [&](AppSettings& s) { windows(s), s.hotkey = " "; },
       "hotkey must not be empty"},
      {"hotkey of Unicode spaces", [](AppSettings& s) { s.hotkey = "\u3000\u00a0\u2028\u0085"; },
       "hotkey must not be empty"},
      {"zero-width space is not white space", [](AppSettings& s) { s.hotkey = "\u200b"; },
       std::nullopt},
      {"windows mode ignores wsl fields",
       [&](AppSettings& s) { windows(s), s.wsl_distro = "", s.wsl_output_dir = "rel/dir"; },
       std::nullopt},
      {"windows mode blank folder",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "  "; },
       "windows_output_dir must not be empty"},
      {"windows mode em-space folder",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "\u2003"; },
       "windows_output_dir must not be empty"},
      {"windows mode relative folder",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "shots"; }, std::nullopt},
      {"wsl mode ignores windows folder", [](AppSettings& s) { s.windows_output_dir = ""; },
       std::nullopt},
      {"empty distro reported before bad dir",
       [](AppSettings& s) { s.wsl_distro = "", s.wsl_output_dir = "x/../y"; },
       "wsl_distro must not be empty"},
      {"blank distro", [](AppSettings& s) { s.wsl_distro = " \r\n"; },
       "wsl_distro must not be empty"},
      {"relative dir", [](AppSettings& s) { s.wsl_output_dir = "home/alice"; }, kAbsolute},
      {"dir after a space", [](AppSettings& s) { s.wsl_output_dir = " /home/alice"; }, kAbsolute},
      {"empty dir", [](AppSettings& s) { s.wsl_output_dir = ""; }, kAbsolute},
      {"dot-dot inside home", [](AppSettings& s) { s.wsl_output_dir = "/home/alice/../bob"; },
       kDotDot},
      {"dot-dot before home rule", [](AppSettings& s) { s.wsl_output_dir = "/opt/../home/x"; },
       kDotDot},
      {"trailing dot-dot", [](AppSettings& s) { s.wsl_output_dir = "/home/.."; }, kDotDot},
      {"three dots", [](AppSettings& s) { s.wsl_output_dir = "/home/alice/..."; }, std::nullopt},
      {"dots inside names", [](AppSettings& s) { s.wsl_output_dir = "/home/..a/b../c"; },
       std::nullopt},
      {"bare /home", [](AppSettings& s) { s.wsl_output_dir = "/home"; }, kHome},
      {"upper-case home", [](AppSettings& s) { s.wsl_output_dir = "/HOME/alice"; }, kHome},
      {"outside home", [](AppSettings& s) { s.wsl_output_dir = "/tmp/x"; }, kHome},
      {"/home/ itself", [](AppSettings& s) { s.wsl_output_dir = "/home/"; }, std::nullopt},
      {"doubled slash", [](AppSettings& s) { s.wsl_output_dir = "/home//alice"; }, std::nullopt},
      {"trailing slash", [](AppSettings& s) { s.wsl_output_dir = "/home/alice/"; }, std::nullopt},
      // The copied path and the written file must be the same file, and the copied
      // path must stay one line.
      {"backslash in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/alice/a\\b"; },
       kBackslash},
      {"home rule before backslash", [](AppSettings& s) { s.wsl_output_dir = "/tmp/a\\b"; }, kHome},
      {"backslash before control", [](AppSettings& s) { s.wsl_output_dir = "/home/a\\\nb"; },
       kBackslash},
      {"line feed in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/a\nrm -rf ~"; },
       kControl},
      {"carriage return in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/a\rb"; }, kControl},
      {"tab in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/a\tb"; }, kControl},
      {"nul in dir", [](AppSettings& s) { s.wsl_output_dir = std::string("/home/a\0b", 9); },
       kControl},
      {"DEL in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/a\x7f"; }, kControl},
      {"C1 next line in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/a\u0085b"; },
       kControl},
      {"C1 CSI in dir", [](AppSettings& s) { s.wsl_output_dir = "/home/a\u009b"; }, kControl},
      {"no-break space is no control", [](AppSettings& s) { s.wsl_output_dir = "/home/a\u00a0"; },
       std::nullopt},
      {"other scripts are fine", [](AppSettings& s) { s.wsl_output_dir = "/home/ä/日本 x"; },
       std::nullopt},
      {"windows folder with a line feed",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "C:\\shots\nx"; }, kWindowsControl},
      {"windows folder with a C1 control",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "C:\\shots\u0080"; },
       kWindowsControl},
      {"windows folder blank before control",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "\t\n"; },
       "windows_output_dir must not be empty"},
      {"windows folder keeps its backslashes",
       [&](AppSettings& s) { windows(s), s.windows_output_dir = "\\\\server\\share\\x"; },
       std::nullopt},
      {"wsl mode ignores control in windows folder",
       [](AppSettings& s) { s.windows_output_dir = "C:\\a\nb"; }, std::nullopt},
      {"windows mode ignores a bad distro",
       [&](AppSettings& s) { windows(s), s.wsl_distro = "../x"; }, std::nullopt},
      // The distribution names a folder of the share: nothing may lead out of it.
      {"distro with slashes", [](AppSettings& s) { s.wsl_distro = "Ubuntu/../../escaped"; },
       kDistro},
      {"distro with backslashes", [](AppSettings& s) { s.wsl_distro = "..\\..\\escaped"; },
       kDistro},
      {"distro dot", [](AppSettings& s) { s.wsl_distro = "."; }, kDistro},
      {"distro dot-dot", [](AppSettings& s) { s.wsl_distro = ".."; }, kDistro},
      {"distro with a space", [](AppSettings& s) { s.wsl_distro = "Ubuntu 22.04"; }, kDistro},
      {"distro after a space", [](AppSettings& s) { s.wsl_distro = " Ubuntu"; }, kDistro},
      {"distro with a line feed", [](AppSettings& s) { s.wsl_distro = "Ubuntu\nx"; }, kDistro},
      {"distro with a non-ASCII letter", [](AppSettings& s) { s.wsl_distro = "Ubuntü"; }, kDistro},
      {"distro rule before dir rules",
       [](AppSettings& s) { s.wsl_distro = "a:b", s.wsl_output_dir = "rel"; }, kDistro},
      {"distro of every allowed kind", [](AppSettings& s) { s.wsl_distro = "openSUSE-Leap_15.6"; },
       std::nullopt},
      {"distro with dots inside", [](AppSettings& s) { s.wsl_distro = "a..b"; }, std::nullopt},
      {"distro of three dots", [](AppSettings& s) { s.wsl_distro = "..."; }, kDistro},
  };
  for (const auto& c : cases) {
    AppSettings record = alice_defaults();
    c.change(record);
    // Copied after the change, to show that validation only reports and does not trim or repair a
    // field.
    const AppSettings before = record;
    EXPECT_EQ(validate_settings(record), c.expected) << c.name;
    EXPECT_EQ(record, before) << c.name;
  }
}

// The folder is the profile text with the subfolders appended and no cleanup: a profile ending in
// a backslash gives a doubled one, and outer spaces stay. Only an unset variable falls back to the
// public profile.
TEST(DefaultWindowsOutputDir, FromUserProfile) {
  struct Case {
    // nullopt leaves the variable unset, which is not the same as setting it to empty text.
    std::optional<std::string> profile;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\alice", "C:\\Users\\alice\\Pictures\\Screenshots"},
      {"", "\\Pictures\\Screenshots"},
      {"C:\\Users\\bob\\", "C:\\Users\\bob\\\\Pictures\\Screenshots"},
      {" D:\\me ", " D:\\me \\Pictures\\Screenshots"},
      {std::nullopt, "C:\\Users\\Public\\Pictures\\Screenshots"},
  };
  for (const auto& c : cases) {
    testing::FakeEnvironment env;
    if (c.profile) env.vars["USERPROFILE"] = *c.profile;
    EXPECT_EQ(default_windows_output_dir(env), c.expected);
  }
}

// Compares the whole text, so a changed member order or indentation fails here even though the
// reader would accept it.
TEST(SettingsJson, FileLayoutIsExact) {
  const std::string expected = testing::kAliceDefaultsFile;
  EXPECT_EQ(settings_to_file_json(alice_defaults()), expected);
}

TEST(SettingsJson, CompactLayoutIsExact) {
  AppSettings record = alice_defaults();
  record.insertion_mode = InsertionMode::TypeOnly;
  record.storage_mode = StorageMode::Windows;
  record.wsl_distro = "";
  // Backslashes are escaped twice, once for JSON and once for C++: one in the folder is two in the
  // JSON and four in this literal.
  EXPECT_EQ(settings_to_compact_json(record),
            "{\"hotkey\":\"ALT+S\",\"wsl_distro\":\"\",\"wsl_output_dir\":\"/home/alice/"
            "screenshots\",\"insertion_mode\":\"type-only\",\"storage_mode\":\"windows\","
            "\"windows_output_dir\":\"C:\\\\Users\\\\alice\\\\Pictures\\\\Screenshots\"}");
}

TEST(SettingsJson, EscapesOnlyWhatJsonRequires) {
  AppSettings record = alice_defaults();
  record.hotkey = "a\"b\\c\nd\x01 é/日本";
  auto json = settings_to_compact_json(record);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(R"("hotkey":"a\"b\\c\nd\u0001 é/日本")"), std::string::npos) << *json;
}

TEST(SettingsJson, TextThatIsNotUtf8CannotBeWritten) {
  AppSettings record = alice_defaults();
  // The byte 0xFF occurs in no valid UTF-8. The writer has to fail, since dropping or replacing
  // the byte would save a different name.
  record.wsl_distro = "bad\xff";
  auto json = settings_to_file_json(record);
  ASSERT_FALSE(json);
  EXPECT_NE(json.error().find("invalid UTF-8"), std::string::npos) << json.error();
}

// Three insertion modes, two storage modes and two layouts make 12 round trips, so a value spelled
// differently by writer and reader is caught.
TEST(SettingsJson, RoundTripsEveryValue) {
  for (InsertionMode insertion :
       {InsertionMode::Paste, InsertionMode::Type, InsertionMode::TypeOnly}) {
    for (StorageMode storage : {StorageMode::Wsl, StorageMode::Windows}) {
      AppSettings record = alice_defaults();
      record.insertion_mode = insertion;
      record.storage_mode = storage;
      // Twelve bytes: two spaces, tab, quote, x, backslash, NUL, y, three for U+2028 and a last
      // space. Without the length the text would stop at the NUL.
      record.hotkey = std::string("  \t\"x\\\u0000y\u2028 ", 12);
      record.windows_output_dir = "";
      // Both writers need the same signature, because the list deduces a single function pointer
      // type.
      for (auto layout : {settings_to_file_json, settings_to_compact_json}) {
        auto json = layout(record);
        ASSERT_TRUE(json);
        // The text carries its own Windows folder, so the default passed here must not show up in
        // the result.
        EXPECT_EQ(settings_from_json(*json, "unused"), record) << *json;
      }
    }
  }
}

constexpr const char* kFull = R"({
  "storage_mode": "windows",
  "windows_output_dir": "D:\\shots",
  "insertion_mode": "type",
  "wsl_output_dir": "/home/bob/x",
  "wsl_distro": "Debian",
  "hotkey": "F9"
})";

// Names count at the top level only: the "hotkey" inside "extra" neither sets the field nor fails
// for being a number. Repeating an unknown member is allowed, unlike repeating a known one.
TEST(SettingsJson, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  // Designated initializers must follow the declaration order of AppSettings, so reordering its
  // fields stops this from compiling.
  const AppSettings full{.hotkey = "F9",
                         .wsl_distro = "Debian",
                         .wsl_output_dir = "/home/bob/x",
                         .insertion_mode = InsertionMode::Type,
                         .storage_mode = StorageMode::Windows,
                         .windows_output_dir = "D:\\shots"};
  // The result when storage_mode and windows_output_dir are absent: WSL storage and the folder
  // handed to settings_from_json.
  AppSettings defaulted = full;
  defaulted.storage_mode = StorageMode::Wsl;
  defaulted.windows_output_dir = "C:\\default";
  struct Case {
    const char* name;
    std::string json;
    AppSettings expected;
  };
  const std::vector<Case> cases = {
      {"any order", kFull, full},
      {"unknown members of every kind",
       R"({"extra": {"hotkey": 1, "a": [1, {"b": null}]}, "hotkey": "F9", "list": [[],[{}]],
           "wsl_distro": "Debian", "n": -1.5e3, "t": true, "wsl_output_dir": "/home/bob/x",
           "insertion_mode": "type", "storage_mode": "windows", "windows_output_dir": "D:\\shots",
           "extra": "twice is fine for unknown members"})",
       full},
      {"defaults for storage mode and windows folder",
       R"({"hotkey":"F9","wsl_distro":"Debian","wsl_output_dir":"/home/bob/x","insertion_mode":"type"})",
       defaulted},
      {"escapes decoded",
       R"({"hotkey":"F\u0039","wsl_distro":"Deb\u0069an","wsl_output_dir":"\/home\/bob\/x",
           "insertion_mode":"type"})",
       defaulted},
      {"white space after the object", std::string(kFull) + " \n\t\r\n", full},
  };
  for (const auto& c : cases) {
    auto read = settings_from_json(c.json, "C:\\default");
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

// The same environment object is changed between two reads of one text, so a folder cached during
// the first read would fail the second check.
TEST(SettingsJson, DefaultWindowsFolderComesFromTheEnvironmentAtReadTime) {
  testing::FakeEnvironment env;
  const std::string json =
      R"({"hotkey":"a","wsl_distro":"b","wsl_output_dir":"/home/c","insertion_mode":"paste"})";
  env.vars["USERPROFILE"] = "C:\\Users\\first";
  EXPECT_EQ(settings_from_json(json, env)->windows_output_dir,
            "C:\\Users\\first\\Pictures\\Screenshots");
  env.vars["USERPROFILE"] = "C:\\Users\\second";
  EXPECT_EQ(settings_from_json(json, env)->windows_output_dir,
            "C:\\Users\\second\\Pictures\\Screenshots");
}

// A position names the last character read when the problem was seen. In {"storage_mode": "WSL"}
// the key fills columns 2 to 15 and the value 18 to 22, so the error is at 22. A duplicate is
// reported at the end of its second key, and a missing member at the closing brace, when it can no
// longer come.
TEST(SettingsJson, ReadingErrorsNameTheProblemAndItsPosition) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  // Both number rows expect column 12, the digit itself, whatever follows it. The second text
  // lacks its closing brace, yet the wrong type is reported, so values have to be checked while
  // reading and not after the whole text has parsed.
  const std::vector<Case> cases = {
      {"duplicate member", "{\"hotkey\": \"a\",\n \"hotkey\": \"b\"}",
       "duplicate field `hotkey` at line 2 column 9"},
      {"duplicate enumeration member", R"({"storage_mode":"wsl","storage_mode":"wsl"})",
       "duplicate field `storage_mode` at line 1 column 36"},
      {"missing insertion mode",
       "{\n  \"hotkey\": \"a\",\n  \"wsl_distro\": \"b\",\n  \"wsl_output_dir\": \"/home/c\"\n}",
       "missing field `insertion_mode` at line 5 column 1"},
      {"missing hotkey reported first", "{}", "missing field `hotkey` at line 1 column 2"},
      {"unknown storage mode", R"({"storage_mode": "WSL"})",
       "unknown variant `WSL`, expected one of `wsl`, `windows` at line 1 column 22"},
      {"unknown insertion mode", R"({"insertion_mode": "type_only"})",
       "unknown variant `type_only`, expected one of `paste`, `type`, `type-only` at line 1 "
       "column 30"},
      {"number for a text", R"({"hotkey": 5, "x": 1})",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"number at end of input", R"({"hotkey": 5)",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"null for a text", R"({"wsl_distro": null})",
       "invalid type: null, expected a string at line 1 column 19"},
      {"boolean for an enumeration", R"({"storage_mode": true})",
       "invalid type: boolean `true`, expected a string at line 1 column 21"},
      {"array for a text", R"({"wsl_output_dir": ["/home"]})",
       "invalid type: array, expected a string at line 1 column 20"},
      {"object for a text", R"({"windows_output_dir": {}})",
       "invalid type: object, expected a string at line 1 column 24"},
      {"array instead of the record", "[]",
       "invalid type: array, expected a settings object at line 1 column 1"},
      {"text instead of the record", "\"x\"",
       "invalid type: string \"x\", expected a settings object at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto read = settings_from_json(c.json, "C:\\default");
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.expected) << c.name;
  }
}

TEST(SettingsJson, MalformedJsonGivesTheCodecReasonAndPosition) {
  struct Case {
    const char* name;
    std::string json;
    std::string position;
  };
  const std::vector<Case> cases = {
      {"empty input", "", "line 1 column 0"},
      {"white space only", "\n\n  ", "line 3 column 2"},
      {"text after the object", std::string(kFull) + "\nx", "line 9 column 1"},
      {"second object", std::string(kFull) + "{}", "line 8 column 2"},
      {"trailing comma", "{\"hotkey\": \"a\",}", "line 1 column 16"},
      {"unterminated string", "{\"hotkey\": \"a", "line 1 column 13"},
      {"lone surrogate escape", R"({"hotkey": "\ud800"})", "line 1 column 19"},
      {"raw control character", "{\"hotkey\": \"a\x01\"}", "line 1 column 14"},
      {"comment", "{\"hotkey\": \"a\" /* c */}", "line 1 column 16"},
      {"invalid UTF-8 in a string", "{\"hotkey\": \"\xff\"}", "line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto read = settings_from_json(c.json, "C:\\default");
    ASSERT_FALSE(read) << c.name;
    // Only the position is matched exactly, because the wording of the reason belongs to the JSON
    // codec.
    EXPECT_TRUE(read.error().ends_with(" at " + c.position)) << c.name << ": " << read.error();
    EXPECT_EQ(read.error().find("json.exception"), std::string::npos) << read.error();
    // A reason must remain once the codec's exception tag is gone; a bare position would begin
    // with " at".
    EXPECT_FALSE(read.error().starts_with(" at")) << c.name << ": " << read.error();
  }
}

}  // namespace
}  // namespace tovik
