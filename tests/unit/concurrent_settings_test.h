// Settings writers and readers at the same moment, run over each file system: the
// core's tests instantiate the suite with the in-memory one, the posix tests with
// the real disk.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/settings_file.h"
#include "fakes.h"

namespace tovik::testing {

// `Files` gives the file system (told to pause after each replace, so that writers
// interleave), the configuration folder on it, and for a path on it the file's text
// and the names in a folder.
template <class Files>
class ConcurrentSettingsTest : public ::testing::Test {
 protected:
  ConcurrentSettingsTest() {
    files_.pause_after_writes();
    env_.vars["USERPROFILE"] = "C:\\Users\\alice";
    env_.config = files_.config_dir();
    auto loaded = load_or_create_settings(services_);
    EXPECT_TRUE(loaded) << loaded.error();
    if (loaded) state_ = std::move(*loaded);
  }

  void run_together(std::vector<std::function<void()>> jobs) {
    std::vector<std::thread> threads;
    for (auto& job : jobs) threads.emplace_back(job);
    for (auto& t : threads) t.join();
  }

  std::function<void()> toggles(int count) {
    return [this, count] {
      for (int i = 0; i < count; ++i) {
        if (!state_->toggle_storage_mode()) ++failures_;
      }
    };
  }

  void expect_file_matches_record() {
    const std::string dir = files_.config_dir();
    auto in_file = settings_from_json(files_.read(dir + "/settings.json"), "unused");
    ASSERT_TRUE(in_file) << in_file.error();
    EXPECT_EQ(state_->get(), *in_file);
    EXPECT_EQ(files_.names_in(dir), std::vector<std::string>{"settings.json"});
  }

  Files files_;
  FakeEnvironment env_;
  // In-process answers keep the threads busy with the settings, not with wsl.exe.
  ScriptedRunner runner_{
      [](const ProcessSpec& invocation) -> std::expected<ProcessResult, std::string> {
        if (invocation.args.size() == 4) return ProcessResult{0, "alice\n"};
        return ProcessResult{0, "Ubuntu-22.04\n"};
      }};
  SettingsServices services_{files_.files(), runner_, env_};
  std::unique_ptr<SettingsState> state_;
  std::atomic<int> failures_{0};
};

TYPED_TEST_SUITE_P(ConcurrentSettingsTest);

// Two toggles at the same moment flip twice: none is lost.
TYPED_TEST_P(ConcurrentSettingsTest, ConcurrentTogglesAreNotLost) {
  ASSERT_TRUE(this->state_);
  this->run_together({this->toggles(25), this->toggles(24)});
  EXPECT_EQ(this->failures_, 0);
  EXPECT_EQ(this->state_->storage_mode(), StorageMode::Windows);  // 49 flips from wsl
  this->expect_file_matches_record();
}

// A reload, toggles and readers at the same moment: no torn record, and once they
// are done the record in memory is the one in the file.
TYPED_TEST_P(ConcurrentSettingsTest, ConcurrentReloadAndTogglesLeaveFileAndRecordInAgreement) {
  ASSERT_TRUE(this->state_);
  auto& state = *this->state_;
  auto& failures = this->failures_;
  auto reloads = [&] {
    for (int i = 0; i < 40; ++i) {
      if (!state.reload()) ++failures;
    }
  };
  auto reads = [&] {
    for (int i = 0; i < 400; ++i) {
      const AppSettings seen = state.get();
      if (seen.hotkey != "ALT+S" || seen.wsl_output_dir != "/home/alice/screenshots") ++failures;
    }
  };
  this->run_together({this->toggles(40), this->toggles(40), reloads, reloads, reads});
  EXPECT_EQ(failures, 0);
  this->expect_file_matches_record();
}

REGISTER_TYPED_TEST_SUITE_P(ConcurrentSettingsTest, ConcurrentTogglesAreNotLost,
                            ConcurrentReloadAndTogglesLeaveFileAndRecordInAgreement);

}  // namespace tovik::testing
