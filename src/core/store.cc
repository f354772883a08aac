/*
 * Saves a clipboard picture as a PNG named after the local time, either inside a WSL distribution
 * or in a Windows folder. save_screenshot checks the buffer and picks the branch; each branch
 * makes its folder, takes one stamp and hands write_unique a function that turns a file name into
 * paths. write_unique then looks for a free name, encodes, writes and reads the file back. Nothing
 * is kept between calls, and every failure comes back as text.
 */
#include "store.h"

#include <fmt/format.h>

#include <optional>

#include "png_encoder.h"

namespace tovik {
namespace {

// Counters run from 0 to 999, so one stamp offers 1000 names.
constexpr int kMaxCounter = 999;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// True for "C:" but not for "C:\". Windows reads "C:name" as relative to the current directory of
// that drive, so adding a separator would point to the drive's root instead.
bool is_bare_drive(std::string_view folder) {
  return folder.size() == 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

// Cuts at the last separator of either kind and drops it; a path without one gives an empty
// string.
std::string parent_of_windows_path(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut));
}

// Checks the size first, so an empty file is reported without being read. Only the eight signature
// bytes are compared, not the picture data. A failure here leaves the file in place.
std::expected<void, std::string> verify_png_file(FileSystem& files, const std::string& path) {
  auto info = files.metadata(path);
  if (!info)
    return std::unexpected(fmt::format("failed to read metadata for {}: {}", path, info.error()));
  if (info->size == 0) return std::unexpected("saved file is empty: " + path);
  auto bytes = files.read_file(path);
  if (!bytes) return std::unexpected(fmt::format("failed to read {}: {}", path, bytes.error()));
  if (bytes->size() < kPngSignature.size()) {
    return std::unexpected("saved file is too small to be PNG: " + path);
  }
  if (std::string_view(*bytes).substr(0, kPngSignature.size()) != kPngSignature) {
    return std::unexpected("saved file does not match PNG signature: " + path);
  }
  return {};
}

// One candidate name: where it is written, and what the user is told.
struct Candidate {
  // The two differ for WSL, where the file is written through the share but reported by its Linux
  // path; for Windows they are equal.
  std::string file_path;
  std::string reported_path;
};

// Finds a free name and writes the picture there. The write creates the file
// exclusively: a writer that took the same name between our look-up and our write
// is not overwritten; we move on to the next counter instead.
template <typename MakeCandidate, typename BeforeWrite>
std::expected<SavedScreenshot, std::string> write_unique(const ClipboardImage& image,
                                                         FileSystem& files, std::string_view stamp,
                                                         MakeCandidate make_candidate,
                                                         BeforeWrite before_first_write) {
  // Encoded once, when the first free name turns up, and reused if that name is lost to another
  // writer.
  std::optional<std::string> png;
  bool prepared = false;
  for (int n = 0; n <= kMaxCounter; ++n) {
    Candidate candidate = make_candidate(screenshot_name(stamp, n));
    // Any metadata error counts as "free" here; the exclusive write below has the final say.
    if (files.metadata(candidate.file_path)) continue;
    // Runs once at most: candidates differ only in file name, so they share the folder prepared
    // for the first.
    if (!prepared) {
      if (auto ready = before_first_write(candidate.file_path); !ready)
        return std::unexpected(ready.error());
      prepared = true;
    }
    if (!png) {
      auto encoded = encode_png(image.width, image.height, image.pixels);
      if (!encoded) return std::unexpected("failed to encode PNG: " + encoded.error());
      png = std::move(*encoded);
    }
    auto written = files.write_new_file(candidate.file_path, *png);
    if (!written) {
      // Only a taken name moves on to the next counter; other write errors would end the save.
      if (written.error() == FileSystem::kAlreadyExists) continue;
      return std::unexpected(
          fmt::format("failed to write screenshot {}: {}", candidate.file_path, written.error()));
    }
    if (auto verified = verify_png_file(files, candidate.file_path); !verified) {
      return std::unexpected(verified.error());
    }
    return SavedScreenshot{std::move(candidate.file_path), std::move(candidate.reported_path)};
  }
  return std::unexpected("unable to allocate unique screenshot filename");
}

std::expected<SavedScreenshot, std::string> save_to_wsl(const ClipboardImage& image,
                                                        const AppSettings& settings,
                                                        const StoreServices& services) {
  // `--exec` runs mkdir directly instead of through the distribution's shell, so
  // a folder name with spaces, `;` or `$(...)` stays one literal argument.
  auto mkdir = services.runner.run(
      {.program = "wsl.exe",
       .args = {"-d", settings.wsl_distro, "--exec", "mkdir", "-p", settings.wsl_output_dir},
       .console = Console::Hidden});
  // Two separate failures: wsl.exe could not be run, or mkdir ran and reported an error.
  if (!mkdir) return std::unexpected("failed to execute mkdir through wsl.exe: " + mkdir.error());
  if (mkdir->exit_code != 0) return std::unexpected("failed to create output directory in WSL");

  // "/home/a/shots/" becomes "/home/a/shots", and "/" becomes empty, so the join below yields a
  // single slash either way.
  std::string_view dir = settings.wsl_output_dir;
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  const std::string stamp = screenshot_stamp(services.environment.local_now());
  return write_unique(
      image, services.files, stamp,
      [&](const std::string& name) {
        std::string linux_path = fmt::format("{}/{}", dir, name);
        // Braced initialisers are evaluated left to right, so the share path is built before
        // `linux_path` is moved from. Swapping the two fields would break this.
        return Candidate{wsl_share_path(settings.wsl_distro, linux_path), std::move(linux_path)};
      },
      [&](const std::string& share_path) -> std::expected<void, std::string> {
        const std::string parent = parent_of_windows_path(share_path);
        if (auto made = services.files.create_directories(parent); !made) {
          return std::unexpected(
              fmt::format("failed to create output directory {}: {}", parent, made.error()));
        }
        return {};
      });
}

std::expected<SavedScreenshot, std::string> save_to_windows(const ClipboardImage& image,
                                                            const AppSettings& settings,
                                                            const StoreServices& services) {
  const std::string& folder = settings.windows_output_dir;
  // The folder is made here, before any name is tried, so the preparation step passed to
  // write_unique does nothing.
  if (auto made = services.files.create_directories(folder); !made) {
    return std::unexpected(
        fmt::format("failed to create Windows output directory {}: {}", folder, made.error()));
  }
  const std::string stamp = screenshot_stamp(services.environment.local_now());
  return write_unique(
      image, services.files, stamp,
      [&](const std::string& name) {
        std::string path = join_output_path(folder, name);
        return Candidate{path, path};
      },
      [](const std::string&) -> std::expected<void, std::string> { return {}; });
}

}  // namespace

// Leading slashes go because the format supplies its own separator: "Ubuntu" and "/home/a/x.png"
// give "\\wsl$\Ubuntu\home\a\x.png".
std::string wsl_share_path(std::string_view distro, std::string_view linux_path) {
  while (!linux_path.empty() && linux_path.front() == '/') linux_path.remove_prefix(1);
  std::string rest(linux_path);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return fmt::format("\\\\wsl$\\{}\\{}", distro, rest);
}

// Zero padding keeps the width fixed, so names sort by time: 5 March 2024, 07:08:09.042 gives
// "20240305-070809-042".
std::string screenshot_stamp(const LocalTime& t) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.millisecond);
}

// Counter 0 adds no suffix: "20240305-070809-042.png" comes first, then
// "20240305-070809-042-1.png".
std::string screenshot_name(std::string_view stamp, int counter) {
  return counter == 0 ? fmt::format("{}.png", stamp) : fmt::format("{}-{}.png", stamp, counter);
}

std::string join_output_path(std::string_view folder, std::string_view name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/' || is_bare_drive(folder)) {
    return fmt::format("{}{}", folder, name);
  }
  // The first character decides: "/mnt/shots" is joined with a slash, "D:\shots" with a backslash.
  // An empty folder has already returned above, so front() has a character to read.
  const char separator = folder.front() == '/' ? '/' : '\\';
  return fmt::format("{}{}{}", folder, separator, name);
}

// A 2x2 picture must carry 16 bytes. The product is taken in 64 bits, since 65536 x 65536 x 4
// would wrap to 0 in 32.
std::expected<SavedScreenshot, std::string> save_screenshot(const ClipboardImage& image,
                                                            const AppSettings& settings,
                                                            const StoreServices& services) {
  // Refused before anything touches the disk: such a buffer cannot be a picture of
  // the stated size, and encoding it would read past its end or drop pixels.
  if (std::uint64_t{image.width} * image.height * 4 != image.pixels.size()) {
    return std::unexpected(
        fmt::format("clipboard image has {} bytes, expected {} for {}x{} RGBA", image.pixels.size(),
                    std::uint64_t{image.width} * image.height * 4, image.width, image.height));
  }
  return settings.storage_mode == StorageMode::Windows ? save_to_windows(image, settings, services)
                                                       : save_to_wsl(image, settings, services);
}

}  // namespace tovik
