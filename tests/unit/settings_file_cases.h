// The settings file's start-up and write cases, run over each file system: the core's
// tests instantiate the suite with the in-memory one, the posix tests with the real
// disk (and the real process runner with the fake wsl.exe), so one table states
// what both must do.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/settings/settings_file.h"
#include "fakes.h"
#include "records.h"

namespace tovik::testing {

// `Place` gives the file system and the process runner (wsl.exe lists Ubuntu-22.04 and
// Debian, with user alice in each), a folder `root()` on it for the test, and for a
// path on it: the file's text, writing one (with its folder), making folders,
// removing a file or folder, the names in a folder, and failing every replace
// with "No space left on device".
// The place's runner, with a hook run once at the next `whoami` inside a
// distribution: the user's edit made while wsl.exe runs (as it runs while the
// overlay is open, or while a toggle reads the file).
class EditingRunner final : public ProcessRunner {
 public:
  explicit EditingRunner(ProcessRunner& real) : real_(real) {}
  std::function<void()> at_next_whoami;

  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override {
    if (invocation.args.size() == 4 && invocation.args[3] == "whoami" && at_next_whoami) {
      std::exchange(at_next_whoami, nullptr)();
    }
    return real_.run(invocation);
  }
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override {
    return real_.start_detached(invocation);
  }

 private:
  ProcessRunner& real_;
};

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
  // A start that must succeed.
  std::unique_ptr<SettingsState> started() {
    auto state = load();
    EXPECT_TRUE(state) << state.error();
    return state ? std::move(*state) : nullptr;
  }
  std::string file_text(const AppSettings& record) { return *settings_to_file_json(record); }
  std::vector<std::string> only_settings() const { return {"settings.json"}; }

  // A file in the user's own layout: every member on one line.
  static std::string users_file(const std::string& distro, const std::string& dir,
                                const std::string& mode = "wsl") {
    return R"({"hotkey":"ALT+S","wsl_distro":")" + distro + R"(","wsl_output_dir":")" + dir +
           R"(","insertion_mode":"paste","storage_mode":")" + mode +
           R"(","windows_output_dir":"D:\\shots"})";
  }

  // What the program makes of `users_file` with user alice.
  static AppSettings users_record(const std::string& distro, const std::string& dir,
                                  StorageMode mode = StorageMode::Wsl) {
    AppSettings record = alice_defaults();
    record.wsl_distro = distro;
    record.wsl_output_dir = dir;
    record.storage_mode = mode;
    record.windows_output_dir = "D:\\shots";
    return record;
  }

  // The user's edit, at the next whoami inside a distribution.
  void edit_at_next_whoami(std::string text) {
    runner_.at_next_whoami = [this, text = std::move(text)] { place_.write(path_, text); };
  }

  Place place_;
  const std::string dir_ = place_.root() + "/config/com.orvanstead.tovik";
  const std::string path_ = dir_ + "/settings.json";
  FakeEnvironment env_;
  EditingRunner runner_{place_.runner()};
  SettingsServices services_{place_.files(), runner_, env_};
};

TYPED_TEST_SUITE_P(SettingsFileCases);

TYPED_TEST_P(SettingsFileCases, FirstStartWritesDefaultRecordAndSecondStartReadsItBack) {
  auto& place = this->place_;
  auto first = this->load();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->path(), this->path_);
  EXPECT_EQ((*first)->get(), alice_defaults());
  const std::string written = place.read(this->path_);
  EXPECT_EQ(written, kAliceDefaultsFile);

  auto second = this->load();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->get(), alice_defaults());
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
  AppSettings record = alice_defaults();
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

// A capture reads the file before its overlay and writes it back once the picture
// is there; what the user saved meanwhile stays, and the next read uses it.
TYPED_TEST_P(SettingsFileCases, EditDuringACaptureStaysInTheFileAndTheNextReadUsesIt) {
  auto& place = this->place_;
  const std::string& path = this->path_;
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Case {
    const char* name;
    std::string edit;
    std::string file_after;   // normalised from the edit, or the edit itself
    std::string next_reload;  // the next reload's error, or empty: it gives `current`
    AppSettings current;      // the record current after the capture's write-back
  };
  const AppSettings read_first = Self::users_record("Debian", "/home/alice/old");
  const std::vector<Case> cases = {
      {"another folder", Self::users_file("Debian", "/home/alice/new"),
       this->file_text(Self::users_record("Debian", "/home/alice/new")), "",
       Self::users_record("Debian", "/home/alice/new")},
      // The detected names go into the fields the edit left to the program.
      {"distribution left empty, placeholder user", Self::users_file("", "/home/user/new"),
       this->file_text(Self::users_record("Ubuntu-22.04", "/home/alice/new")), "",
       Self::users_record("Ubuntu-22.04", "/home/alice/new")},
      {"another distribution, placeholder user", Self::users_file("Ubuntu-22.04", "/home/user/x"),
       this->file_text(Self::users_record("Ubuntu-22.04", "/home/alice/x")), "",
       Self::users_record("Ubuntu-22.04", "/home/alice/x")},
      // Half saved, or breaking a rule: left as it is, for the next read to report.
      {"broken JSON",
       "{\"hotkey\":", "{\"hotkey\":", "failed to parse settings file " + path + ": ", read_first},
      {"rule broken", Self::users_file("Debian", "/tmp/x"), Self::users_file("Debian", "/tmp/x"),
       "wsl_output_dir must be under /home/ for MVP safety", read_first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place.write(path, Self::users_file("Debian", "/home/alice/old"));
    auto state = this->started();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->get(), read_first);

    auto pending = state->begin_reload();
    ASSERT_TRUE(pending) << pending.error();
    this->edit_at_next_whoami(c.edit);
    TaskPool workers(1);
    pending->start_detection(workers);
    auto captured = pending->finish();
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(*captured, read_first) << "the capture stores where its own read said";
    EXPECT_EQ(place.read(path), c.file_after);
    EXPECT_EQ(state->get(), c.current);
    EXPECT_EQ(place.names_in(this->dir_), this->only_settings());

    auto next = state->reload();
    if (c.next_reload.empty()) {
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(*next, c.current);
    } else {
      ASSERT_FALSE(next);
      EXPECT_TRUE(next.error().starts_with(c.next_reload)) << next.error();
    }
  }
}

// A toggle reads the file, runs wsl.exe, then writes: an edit saved in between keeps
// its content and gets the flipped mode; one the flipped mode cannot apply to is kept
// as it is and the toggle fails.
TYPED_TEST_P(SettingsFileCases, ToggleRacingAnEditKeepsBoth) {
  auto& place = this->place_;
  const std::string& path = this->path_;
  using Self = std::remove_reference_t<decltype(*this)>;
  place.write(path, Self::users_file("Debian", "/home/alice/old"));
  auto state = this->started();
  ASSERT_TRUE(state);

  this->edit_at_next_whoami(Self::users_file("Debian", "/home/user/edited"));
  auto toggled = state->toggle_storage_mode();
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_EQ(*toggled, StorageMode::Windows);
  const AppSettings both = Self::users_record("Debian", "/home/alice/edited", StorageMode::Windows);
  EXPECT_EQ(place.read(path), this->file_text(both));
  EXPECT_EQ(state->get(), both);

  // Back to WSL mode while the edit makes the folder relative: refused, edit kept.
  const std::string relative = Self::users_file("Debian", "rel", "windows");
  this->edit_at_next_whoami(relative);
  toggled = state->toggle_storage_mode();
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error(), "wsl_output_dir must be an absolute Linux path");
  EXPECT_EQ(place.read(path), relative);
  EXPECT_EQ(state->get(), both);
}

// A file the user saves while a first start detects the defaults is theirs.
TYPED_TEST_P(SettingsFileCases, FileSavedDuringAFirstStartIsKept) {
  auto& place = this->place_;
  using Self = std::remove_reference_t<decltype(*this)>;
  this->edit_at_next_whoami(Self::users_file("Debian", "/home/user/mine"));
  auto state = this->load();
  ASSERT_TRUE(state) << state.error();
  const AppSettings mine = Self::users_record("Debian", "/home/alice/mine");
  EXPECT_EQ(place.read(this->path_), this->file_text(mine));
  EXPECT_EQ((*state)->get(), mine);
}

// The bound on the file's size, at the edge: a file of exactly that many bytes is
// read, one byte more is refused before it is read, and left as it is.
TYPED_TEST_P(SettingsFileCases, SettingsFileOfTheBoundIsReadAndOneByteMoreIsRefused) {
  auto& place = this->place_;
  const std::string& path = this->path_;
  const std::string record = this->file_text(alice_defaults());
  std::string at_bound = record + std::string(kMaxSettingsFileBytes - record.size(), ' ');
  ASSERT_EQ(at_bound.size(), kMaxSettingsFileBytes);
  place.write(path, at_bound);
  auto state = this->load();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->get(), alice_defaults());
  EXPECT_EQ(place.read(path), record);

  const std::string over = at_bound + " ";
  place.write(path, over);
  auto refused = this->load();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to read settings file " + path +
                                 ": the file has 1048577 bytes, more than the 1048576 a "
                                 "settings file may have");
  auto reloaded = (*state)->reload();
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error(), refused.error());
  EXPECT_EQ(place.read(path), over);
}

REGISTER_TYPED_TEST_SUITE_P(SettingsFileCases,
                            FirstStartWritesDefaultRecordAndSecondStartReadsItBack,
                            BadFilesFailStartUpAndStayByteForByte, StartUpErrorsNameTheStep,
                            WriteSettingsFileReplacesTheFileWithoutLeftovers,
                            EditDuringACaptureStaysInTheFileAndTheNextReadUsesIt,
                            ToggleRacingAnEditKeepsBoth, FileSavedDuringAFirstStartIsKept,
                            SettingsFileOfTheBoundIsReadAndOneByteMoreIsRefused);

}  // namespace tovik::testing
