// The screenshot store against the real file system, the real process runner and
// the fake wsl.exe, with the stored files decoded by libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "core/store.h"
#include "fakes.h"
#include "platform/posix/file_system.h"
#include "platform/posix/process_runner.h"
#include "posix_fixtures.h"

namespace tovik::posix {
namespace {

// Parts are padded with zeros in the stamp: month 1 becomes 01 and 42 milliseconds become 042.
const LocalTime kStampTime{2025, 1, 14, 9, 30, 5, 42};
const std::string kStamp = "20250114-093005-042";

ClipboardImage small_image() {
  // Three by two RGBA pixels are 24 bytes. The values run from 0 to 23 * 7 = 161, so none wraps
  // and all differ, and swapped channels, rows or pixels would show.
  ClipboardImage image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

AppSettings wsl_settings(std::string dir) {
  return {.hotkey = "ALT+S",
          .wsl_distro = "Ubuntu-22.04",
          .wsl_output_dir = std::move(dir),
          .insertion_mode = InsertionMode::Paste,
          .storage_mode = StorageMode::Wsl,
          .windows_output_dir = "C:\\Users\\alice\\Pictures\\Screenshots"};
}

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
  // The fake distribution's root is the folder that the share shows for it, so the folder made by
  // mkdir and the file written through the share meet in one place.
  const std::string distro_root = share_root + "/Ubuntu-22.04";
  const std::string marker = tmp / "pwned";
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", distro_root}});
  PosixFileSystem files({.share_root = share_root});
  PosixProcessRunner runner;
  testing::FakeEnvironment clock_env;
  clock_env.now = kStampTime;
  // Run by a shell, the touch commands would create the marker and the spaces would split the
  // path. Taken literally, the marker's own slashes just become nested folders.
  const std::string dirs[] = {"/home/a/x; touch " + marker, "/home/a/$(touch " + marker + ")",
                              "/home/a/two words", "/home/a/`touch " + marker + "`"};
  for (const std::string& dir : dirs) {
    auto saved = save_screenshot(small_image(), wsl_settings(dir),
                                 {.runner = runner, .files = files, .environment = clock_env});
    ASSERT_TRUE(saved) << dir << ": " << saved.error();
    EXPECT_EQ(saved->reported_path, dir + "/" + kStamp + ".png");
    EXPECT_TRUE(std::filesystem::is_directory(distro_root + dir)) << dir;
    png_uint_32 w = 0, h = 0;
    // Comparing pixels also catches a failed decode, whose empty result cannot match.
    EXPECT_EQ(decode_with_libpng(distro_root + saved->reported_path, w, h), small_image().pixels);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_FALSE(std::filesystem::exists(marker)) << dir;
  }
}

TEST(SaveScreenshotOnDisk, UnreachableShareWritesNothing) {
  testing::TempDir tmp;
  testing::FakeWsl fake({{"FAKE_WSL_ROOT", tmp / "root"}});
  // No share_root is given here, and creating the output folder is expected to fail. Only the
  // prefix is compared, which leaves the reason after it open.
  PosixFileSystem files;
  PosixProcessRunner runner;
  testing::FakeEnvironment clock_env;
  clock_env.now = kStampTime;
  auto saved = save_screenshot(small_image(), wsl_settings("/home/a/x"),
                               {.runner = runner, .files = files, .environment = clock_env});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(
      "failed to create output directory \\\\wsl$\\Ubuntu-22.04\\home\\a\\x: "))
      << saved.error();
}

}  // namespace
}  // namespace tovik::posix
