// The screenshot store against the real file system, the real process runner and
// the fake wsl.exe, with the stored files decoded by libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "core/capture/store.h"
#include "fakes.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "posix_fixtures.h"
#include "records.h"

namespace tovik::posix {
namespace {

using testing::kStamp;
using testing::kStampTime;
using testing::small_image;
using testing::wsl_settings;

// Reads a PNG file back with libpng, as RGBA.
std::vector<std::uint8_t> decode_with_libpng(const std::string& path, png_uint_32& w,
                                             png_uint_32& h) {
  // libpng's simplified reader needs a zeroed struct with the version set. The format must be
  // chosen before PNG_IMAGE_SIZE, which depends on it. On failure the result is empty, and if the
  // header cannot be read w and h keep the caller's values.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return pixels;
}

// The whole store against the real file system and the fake wsl.exe: folder names
// that a shell would split or run must reach mkdir as one literal argument.
TEST(SaveScreenshotOnDisk, WslFolderNamesNeverReachAShell) {
  testing::TempDir tmp;
  const std::string share_root = tmp / "share";
  const std::string distro_root = share_root + "/Ubuntu-22.04";
  const std::string marker = tmp / "pwned";
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", distro_root}});
  PosixFileSystem files({.share_root = share_root});
  BackgroundWork background(files, 1);
  PosixProcessRunner runner;
  testing::FakeEnvironment clock_env;
  clock_env.now = kStampTime;
  const std::string dirs[] = {"/home/a/x; touch " + marker, "/home/a/$(touch " + marker + ")",
                              "/home/a/two words", "/home/a/`touch " + marker + "`"};
  for (const std::string& dir : dirs) {
    auto saved =
        save_screenshot(small_image(), wsl_settings(dir),
                        {.runner = runner, .background = background, .environment = clock_env});
    ASSERT_TRUE(saved) << dir << ": " << saved.error();
    EXPECT_EQ(saved->reported_path, dir + "/" + kStamp + ".png");
    EXPECT_TRUE(std::filesystem::is_directory(distro_root + dir)) << dir;
    png_uint_32 w = 0, h = 0;
    EXPECT_EQ(decode_with_libpng(distro_root + saved->reported_path, w, h), small_image().pixels);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_FALSE(std::filesystem::exists(marker)) << dir;
  }
}

// Files of this process may not grow past `bytes` while it lives; a write beyond
// fails with EFBIG instead of raising SIGXFSZ. Stands in for a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

ClipboardImage noisy_image(std::uint32_t width, std::uint32_t height) {
  ClipboardImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t state = 12345;
  for (auto& byte : image.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

// A write that fails part-way (the disk full) leaves neither a half-written picture
// under the screenshot's name nor the temporary file, in both modes.
TEST(SaveScreenshotOnDisk, WriteFailingPartWayLeavesNothingInTheFolder) {
  testing::TempDir tmp;
  const std::string share_root = tmp / "share";
  const std::string distro_root = share_root + "/Ubuntu-22.04";
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", distro_root}});
  PosixFileSystem files({.share_root = share_root});
  BackgroundWork background(files, 1);
  PosixProcessRunner runner;
  testing::FakeEnvironment clock_env;
  clock_env.now = kStampTime;
  AppSettings windows = wsl_settings("/home/a/shots");
  windows.storage_mode = StorageMode::Windows;
  windows.windows_output_dir = tmp / "windows shots";
  const std::pair<AppSettings, std::string> cases[] = {
      {wsl_settings("/home/a/shots"), distro_root + "/home/a/shots"},
      {windows, tmp / "windows shots"},
  };
  for (const auto& [settings, folder] : cases) {
    std::expected<SavedScreenshot, std::string> saved;
    {
      ScopedFileSizeLimit disk_full(8 * 1024);
      saved =
          save_screenshot(noisy_image(200, 100), settings,
                          {.runner = runner, .background = background, .environment = clock_env});
    }
    ASSERT_FALSE(saved) << folder;
    EXPECT_TRUE(saved.error().starts_with("failed to write screenshot ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(kStamp + ".png: File too large")) << saved.error();
    EXPECT_TRUE(testing::folder_entries(folder).empty())
        << ::testing::PrintToString(testing::folder_entries(folder));
  }
}

TEST(SaveScreenshotOnDisk, UnreachableShareWritesNothing) {
  testing::TempDir tmp;
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", tmp / "root"}});
  PosixFileSystem files;
  BackgroundWork background(files, 1);
  PosixProcessRunner runner;
  testing::FakeEnvironment clock_env;
  clock_env.now = kStampTime;
  auto saved =
      save_screenshot(small_image(), wsl_settings("/home/a/x"),
                      {.runner = runner, .background = background, .environment = clock_env});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(
      "failed to create output directory \\\\wsl$\\Ubuntu-22.04\\home\\a\\x: "))
      << saved.error();
}

}  // namespace
}  // namespace tovik::posix
