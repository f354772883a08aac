// settings.json on the real disk, with the real process runner and the fake wsl.exe:
// what a crash, a full disk, the system's own error texts and concurrent writers
// leave in the folder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "concurrent_settings_test.h"
#include "core/settings/settings_file.h"
#include "fakes.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "posix_fixtures.h"
#include "records.h"
#include "settings_file_cases.h"

namespace tovik::posix {
namespace {

using testing::alice_defaults;
using testing::read_bytes;
using testing::write_bytes;

// Delegates to the real file system, failing replace_file on demand.
class SwitchableFileSystem final : public FileSystem {
 public:
  explicit SwitchableFileSystem(FileSystem& real) : real_(real) {}
  std::atomic<bool> fail_writes{false};
  // Widens the gap between a file write and what its writer does next, so
  // interleavings of concurrent writers actually happen in tests.
  std::atomic<bool> pause_after_writes{false};

  std::expected<void, std::string> create_directories(const std::string& p) override {
    return real_.create_directories(p);
  }
  std::expected<FileInfo, std::string> metadata(const std::string& p) override {
    return real_.metadata(p);
  }
  std::expected<void, std::string> write_file(const std::string& p, std::string_view b) override {
    return real_.write_file(p, b);
  }
  std::expected<void, Error> write_new_file(const std::string& p, std::string_view b) override {
    return real_.write_new_file(p, b);
  }
  std::expected<void, Error> move_new_file(const std::string& from,
                                           const std::string& to) override {
    return real_.move_new_file(from, to);
  }
  std::expected<void, std::string> remove_file(const std::string& p) override {
    return real_.remove_file(p);
  }
  std::expected<void, std::string> replace_file(const std::string& p, std::string_view b) override {
    if (fail_writes) return std::unexpected(std::string("No space left on device"));
    auto written = real_.replace_file(p, b);
    if (pause_after_writes)
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (++writes_ % 4)));
    return written;
  }
  std::expected<std::string, std::string> read_file(const std::string& p) override {
    return real_.read_file(p);
  }

 private:
  FileSystem& real_;
  std::atomic<int> writes_{0};
};

class SettingsFileOnDiskTest : public ::testing::Test {
 protected:
  SettingsFileOnDiskTest()
      : fake_({{"FAKE_WSL_DISTROS", "Ubuntu-22.04,Debian"}, {"FAKE_WSL_USER", "alice"}}) {
    env_.vars["USERPROFILE"] = "C:\\Users\\alice";
    env_.config = dir_;
  }

  std::expected<std::unique_ptr<SettingsState>, std::string> load() {
    return load_or_create_settings(services_);
  }
  // Takes only records that serialize: the result is dereferenced unchecked, so text that is not
  // UTF-8 must not come in here.
  std::string file_text(const AppSettings& record) { return *settings_to_file_json(record); }

  testing::TempDir temp_;
  const std::string dir_ = temp_ / "config/com.orvanstead.tovik";
  const std::string path_ = dir_ + "/settings.json";
  testing::FakeWsl fake_;
  testing::FakeEnvironment env_;
  PosixProcessRunner runner_;
  PosixFileSystem real_files_;
  SwitchableFileSystem files_{real_files_};
  SettingsServices services_{files_, runner_, env_};
};

// A replace keeps the file's permissions (the file may be kept private on purpose).
TEST_F(SettingsFileOnDiskTest, WriteSettingsFileKeepsThePermissions) {
  std::filesystem::create_directories(dir_);
  write_bytes(path_, "old");
  std::filesystem::permissions(
      path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  AppSettings record = alice_defaults();
  record.hotkey = "F1";
  ASSERT_TRUE(write_settings_file(path_, record, files_));
  EXPECT_EQ(read_bytes(path_), file_text(record));
  EXPECT_EQ(std::filesystem::status(path_).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Dotfile setups keep settings.json in a repository and link it into place.
TEST_F(SettingsFileOnDiskTest, SymbolicallyLinkedFileStaysALinkAndItsTargetIsWritten) {
  const std::string target = temp_ / "dotfiles/tovik.json";
  std::filesystem::create_directories(temp_ / "dotfiles");
  std::filesystem::create_directories(dir_);
  write_bytes(target, R"({"hotkey":"Ctrl+Alt+S","wsl_distro":"Debian",
    "wsl_output_dir":"/home/user/shots","insertion_mode":"paste"})");
  // A relative link resolves from the folder holding it, so the two steps up from dir_ lead to the
  // temporary root.
  std::filesystem::create_symlink("../../dotfiles/tovik.json", path_);

  auto state = load();
  ASSERT_TRUE(state) << state.error();
  // Loading also normalizes: Ctrl+Alt+S becomes ALT+S, /home/user becomes /home/alice, the absent
  // storage_mode and windows_output_dir get defaults, and the result is written back through the
  // link. The distribution is kept as the file had it.
  AppSettings expected = alice_defaults();
  expected.wsl_distro = "Debian";
  expected.wsl_output_dir = "/home/alice/shots";
  EXPECT_EQ((*state)->get(), expected);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(read_bytes(target), file_text(expected));

  // A second write, now from a loaded state: a plain rename over path_ would turn the link into a
  // regular file, so the checks are repeated.
  auto toggled = (*state)->toggle_storage_mode();
  ASSERT_TRUE(toggled) << toggled.error();
  expected.storage_mode = StorageMode::Windows;
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(read_bytes(target), file_text(expected));
  EXPECT_EQ(testing::folder_entries(dir_), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(testing::folder_entries(temp_ / "dotfiles"), std::vector<std::string>{"tovik.json"});
}

// The real disk under the shared settings cases and the concurrent ones, in a folder
// of their own, with the real process runner and the fake wsl.exe.
struct DiskFiles {
  FileSystem& files() { return switchable; }
  ProcessRunner& runner() { return processes; }
  std::string root() const { return temp.path(); }
  std::string config_dir() const { return root() + "/config/com.orvanstead.tovik"; }
  std::string read(const std::string& path) const { return read_bytes(path); }
  void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_bytes(path, bytes);
  }
  void make_directories(const std::string& path) { std::filesystem::create_directories(path); }
  void remove(const std::string& path) { std::filesystem::remove(path); }
  std::vector<std::string> names_in(const std::string& dir) const {
    return testing::folder_entries(dir);
  }
  void fail_writes() { switchable.fail_writes = true; }
  void pause_after_writes() { switchable.pause_after_writes = true; }

  testing::TempDir temp;
  testing::FakeWsl fake{{{"FAKE_WSL_DISTROS", "Ubuntu-22.04,Debian"}, {"FAKE_WSL_USER", "alice"}}};
  PosixProcessRunner processes;
  PosixFileSystem real;
  SwitchableFileSystem switchable{real};
};
}  // namespace
}  // namespace tovik::posix

namespace tovik::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Disk, SettingsFileCases, posix::DiskFiles);
INSTANTIATE_TYPED_TEST_SUITE_P(Disk, ConcurrentSettingsTest, posix::DiskFiles);
}  // namespace tovik::testing
