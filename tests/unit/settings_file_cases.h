// The settings file's start-up and write cases, run over each file system: the core's
// tests instantiate the suite with the in-memory one, the posix tests with the real
// disk (and the real process runner with the fake wsl.exe), so one table states
// what both must do.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_file.h"
#include "fakes.h"

namespace tovik::testing {

// `Place` gives the file system and the process runner (wsl.exe lists Ubuntu-22.04 and
// Debian, with user alice in each), a folder `root()` on it for the test, and for a
// path on it: the file's text, writing one (with its folder), making folders,
// removing a file or folder, the names in a folder, and failing every replace
// with "No space left on device".
template <class Place>
class SettingsFileCases : public ::testing::Test {
 protected:
  SettingsFileCases() {
    env_.vars["USERPROFILE"] = "C:\\Users\\alice";
    env_.config = dir_;
  }

  std::expected<std::unique_ptr<SettingsState>, std::string> load() {
    return load_or_create_settings(services_);
  }
  std::string file_text(const AppSettings& record) { return *settings_to_file_json(record); }
  std::vector<std::string> only_settings() const { return {"settings.json"}; }

  static AppSettings alice_defaults() {
    return AppSettings{.hotkey = "ALT+S",
                       .wsl_distro = "Ubuntu-22.04",
                       .wsl_output_dir = "/home/alice/screenshots",
                       .insertion_mode = InsertionMode::Paste,
                       .storage_mode = StorageMode::Wsl,
                       .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
  }

  Place place_;
  const std::string dir_ = place_.root() + "/config/com.orvanstead.tovik";
  const std::string path_ = dir_ + "/settings.json";
  FakeEnvironment env_;
  SettingsServices services_{place_.files(), place_.runner(), env_};
};

TYPED_TEST_SUITE_P(SettingsFileCases);

TYPED_TEST_P(SettingsFileCases, FirstStartWritesDefaultRecordAndSecondStartReadsItBack) {
  auto& place = this->place_;
  auto first = this->load();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->path(), this->path_);
  EXPECT_EQ((*first)->get(), this->alice_defaults());
  const std::string written = place.read(this->path_);
  EXPECT_EQ(written,
            "{\n"
            "  \"hotkey\": \"ALT+S\",\n"
            "  \"wsl_distro\": \"Ubuntu-22.04\",\n"
            "  \"wsl_output_dir\": \"/home/alice/screenshots\",\n"
            "  \"insertion_mode\": \"paste\",\n"
            "  \"storage_mode\": \"wsl\",\n"
            "  \"windows_output_dir\": \"C:\\\\Users\\\\alice\\\\Pictures\\\\Screenshots\"\n"
            "}");

  auto second = this->load();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->get(), this->alice_defaults());
  EXPECT_EQ(place.read(this->path_), written);
  EXPECT_EQ(place.names_in(this->dir_), this->only_settings());
}

TYPED_TEST_P(SettingsFileCases, BadFilesFailStartUpAndStayByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  auto& place = this->place_;
  const std::string& path = this->path_;
  const std::string read_prefix = "failed to read settings file " + path + ": ";
  const std::string parse_prefix = "failed to parse settings file " + path + ": ";
  const std::vector<Case> cases = {
      {"broken JSON", "{\"hotkey\": \"ALT+S\",\n", parse_prefix},
      {"missing member", R"({"hotkey":"a","wsl_distro":"b","wsl_output_dir":"/home/c"})",
       parse_prefix + "missing field `insertion_mode` at line 1 column 58"},
      {"duplicate member", R"({"hotkey":"a","hotkey":"b"})",
       parse_prefix + "duplicate field `hotkey` at line 1 column 22"},
      {"rule broken",
       R"({"hotkey":"ALT+S","wsl_distro":"Debian","wsl_output_dir":"/tmp/x","insertion_mode":"paste"})",
       "wsl_output_dir must be under /home/ for MVP safety"},
      {"blank hotkey",
       R"({"hotkey":" ","wsl_distro":"Debian","wsl_output_dir":"/home/a","insertion_mode":"paste"})",
       "hotkey must not be empty"},
      {"not UTF-8", "{\"hotkey\":\"\xff\"}", read_prefix + "stream did not contain valid UTF-8"},
      {"empty file", "", parse_prefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place.write(path, c.bytes);
    auto state = this->load();
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().starts_with(c.error)) << state.error();
    if (c.error == parse_prefix) {
      EXPECT_NE(state.error(), parse_prefix);
    }
    EXPECT_EQ(place.read(path), c.bytes);
    EXPECT_EQ(place.names_in(this->dir_), this->only_settings());
  }
}

TYPED_TEST_P(SettingsFileCases, StartUpErrorsNameTheStep) {
  auto& place = this->place_;
  auto& env = this->env_;
  const std::string& path = this->path_;
  {
    env.config = std::unexpected(std::string("no roaming folder"));
    auto state = this->load();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "failed to resolve config dir: no roaming folder");
  }
  {
    const std::string blocked = place.root() + "/blocker/com.orvanstead.tovik";
    place.write(place.root() + "/blocker", "x");
    env.config = blocked;
    auto state = this->load();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "failed to create config directory " + blocked + ": Not a directory");
  }
  {
    env.config = this->dir_;
    place.make_directories(path);  // a folder where the file should be
    auto state = this->load();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "failed to read settings file " + path + ": Is a directory");
  }
  {
    place.remove(path);
    place.fail_writes();
    auto state = this->load();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "failed to write settings file " + path + ": No space left on device");
  }
}

TYPED_TEST_P(SettingsFileCases, WriteSettingsFileReplacesTheFileWithoutLeftovers) {
  auto& place = this->place_;
  const std::string& path = this->path_;
  place.write(path, "old");
  AppSettings record = this->alice_defaults();
  record.hotkey = "F1";
  ASSERT_TRUE(write_settings_file(path, record, place.files()));
  EXPECT_EQ(place.read(path), this->file_text(record));
  EXPECT_EQ(place.names_in(this->dir_), this->only_settings());

  const std::string kept = place.read(path);
  record.wsl_distro = "\xff";
  auto failed = write_settings_file(path, record, place.files());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to serialize settings: ")) << failed.error();
  EXPECT_EQ(place.read(path), kept);
}

REGISTER_TYPED_TEST_SUITE_P(SettingsFileCases,
                            FirstStartWritesDefaultRecordAndSecondStartReadsItBack,
                            BadFilesFailStartUpAndStayByteForByte, StartUpErrorsNameTheStep,
                            WriteSettingsFileReplacesTheFileWithoutLeftovers);

}  // namespace tovik::testing
