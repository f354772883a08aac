#include "capture/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "base/file_deadline.h"
#include "base/logging.h"
#include "base/time_left.h"
#include "base/utf8.h"
#include "png/png_encoder.h"
#include "settings/wsl.h"

namespace tovik {
namespace {

constexpr int kMaxCounter = 999;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

bool is_bare_drive(std::string_view folder) {
  return folder.size() == 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

// A folder comes from the settings, and a failure quotes it: whole when it is a real
// path, cut when it is a value of any length.
std::string quoted_path(std::string_view path) { return quoted_value(path, kQuotedPathChars); }

std::string parent_of_windows_path(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut));
}

// The first position where two byte strings differ (the shorter one's size when one
// is the start of the other).
std::size_t first_difference(std::string_view a, std::string_view b) {
  const auto [at, _] = std::ranges::mismatch(a, b);
  return static_cast<std::size_t>(at - a.begin());
}

// What was read back must be what was written, byte for byte: a share can cut a file
// short or damage it on its way and still report the write as done. The read that
// checks the signature serves the comparison too.
std::expected<void, std::string> check_read_back(std::string_view read, std::string_view written,
                                                 const std::string& path) {
  if (read.size() < kPngSignature.size()) {
    return std::unexpected("saved file is too small to be PNG: " + quoted_path(path));
  }
  if (read.substr(0, kPngSignature.size()) != kPngSignature) {
    return std::unexpected("saved file does not match PNG signature: " + quoted_path(path));
  }
  if (read.size() != written.size()) {
    return std::unexpected(fmt::format("saved file has {} bytes, {} were written: {}", read.size(),
                                       written.size(), quoted_path(path)));
  }
  if (read != written) {
    return std::unexpected(fmt::format("saved file differs from what was written at byte {}: {}",
                                       first_difference(read, written), quoted_path(path)));
  }
  return {};
}

// A file that fails the check is removed: a damaged picture under a screenshot's
// name would be opened later as if it were the capture.
std::expected<void, std::string> verify_png_file(FileSystem& files, const std::string& path,
                                                 std::string_view written) {
  auto info = files.metadata(path);
  if (!info)
    return std::unexpected(
        fmt::format("failed to read metadata for {}: {}", quoted_path(path), info.error()));
  std::expected<void, std::string> checked;
  if (info->size == 0) {
    checked = std::unexpected("saved file is empty: " + quoted_path(path));
  } else {
    auto bytes = files.read_file(path);
    if (!bytes)
      return std::unexpected(
          fmt::format("failed to read {}: {}", quoted_path(path), bytes.error()));
    checked = check_read_back(*bytes, written, path);
  }
  if (!checked) (void)files.remove_file(path);
  return checked;
}

// One candidate name: where it is written, and what the user is told.
struct Candidate {
  std::string file_path;
  std::string reported_path;
};

// A file written beside the screenshot, removed unless it became the screenshot.
class TemporaryFile {
 public:
  TemporaryFile(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) (void)files_.remove_file(path_);
  }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  FileSystem& files_;
  std::string path_;
};

// ".<stamp>.tmp", then ".<stamp>-1.tmp" ...: hidden, and never a screenshot's name.
std::string temporary_name(std::string_view stamp, int attempt) {
  return attempt == 0 ? fmt::format(".{}.tmp", stamp) : fmt::format(".{}-{}.tmp", stamp, attempt);
}

constexpr int kMaxTemporaryAttempts = 100;

// The first counter from `n` on whose name nothing holds.
template <typename MakeCandidate>
int next_free(FileSystem& files, std::string_view stamp, int n, MakeCandidate& make_candidate) {
  while (n <= kMaxCounter && files.metadata(make_candidate(screenshot_name(stamp, n)).file_path)) {
    ++n;
  }
  return n;
}

// Writes the PNG under a temporary name in the screenshot's folder. On failure the
// partial file is gone and the error names the screenshot the user would have got.
template <typename MakeCandidate>
std::expected<std::unique_ptr<TemporaryFile>, std::string> write_temporary(
    FileSystem& files, std::string_view stamp, const std::string& png,
    const std::string& final_path, MakeCandidate& make_candidate) {
  std::string error;
  for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
    auto temporary = std::make_unique<TemporaryFile>(
        files, make_candidate(temporary_name(stamp, attempt)).file_path);
    auto written = files.write_new_file(temporary->path(), png);
    if (written) return temporary;
    error = written.error().text;
    // Somebody else's file (another writer, or one left by a killed run): not ours
    // to remove.
    if (written.error().kind == ErrorKind::AlreadyExists) {
      temporary->release();
      continue;
    }
    break;
  }
  return std::unexpected(
      fmt::format("failed to write screenshot {}: {}", quoted_path(final_path), error));
}

// Finds a free name and stores the picture there. The PNG goes to a temporary file
// first and is then moved to the name without replacing anything: a full disk or a
// crash never leaves a half-written picture under a screenshot's name, and a writer
// that took the name between our look-up and our move keeps its file; we move on
// to the next counter instead.
template <typename MakeCandidate, typename BeforeWrite>
std::expected<SavedScreenshot, std::string> write_unique(const std::string& png, FileSystem& files,
                                                         std::string_view stamp,
                                                         MakeCandidate make_candidate,
                                                         BeforeWrite before_first_write) {
  int n = next_free(files, stamp, 0, make_candidate);
  if (n > kMaxCounter) return std::unexpected("unable to allocate unique screenshot filename");
  Candidate candidate = make_candidate(screenshot_name(stamp, n));
  if (auto ready = before_first_write(candidate.file_path); !ready) {
    return std::unexpected(ready.error());
  }
  auto temporary = write_temporary(files, stamp, png, candidate.file_path, make_candidate);
  if (!temporary) return std::unexpected(temporary.error());

  for (;;) {
    auto moved = files.move_new_file((*temporary)->path(), candidate.file_path);
    if (moved) {
      (*temporary)->release();
      if (auto verified = verify_png_file(files, candidate.file_path, png); !verified) {
        return std::unexpected(verified.error());
      }
      return SavedScreenshot{std::move(candidate.file_path), std::move(candidate.reported_path)};
    }
    if (moved.error().kind != ErrorKind::AlreadyExists) {
      return std::unexpected(fmt::format("failed to write screenshot {}: {}",
                                         quoted_path(candidate.file_path), moved.error().text));
    }
    n = next_free(files, stamp, n + 1, make_candidate);
    if (n > kMaxCounter) return std::unexpected("unable to allocate unique screenshot filename");
    candidate = make_candidate(screenshot_name(stamp, n));
  }
}

// `wsl_output_dir` without its trailing slashes, which mkdir still gets as stored.
std::string_view trimmed_wsl_dir(const AppSettings& settings) {
  std::string_view trimmed = settings.wsl_output_dir;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return trimmed;
}

// Starting wsl.exe costs far more than one metadata query through the share (on
// Windows it may even boot the distribution's utility VM), so a folder that the
// share already shows is taken as made. Anything else, a failed query included,
// leaves the decision to mkdir inside the distribution, which knows best.
std::expected<void, std::string> make_wsl_folder(const AppSettings& settings,
                                                 const std::string& share_dir, bool shown,
                                                 const StoreServices& services) {
  if (shown) {
    log_debug("save.mkdir.skip", services.operation_id,
              "output directory exists, wsl.exe mkdir skipped: " + quoted_path(share_dir));
    return {};
  }
  return make_folder_in_wsl(services.runner, settings.wsl_distro, settings.wsl_output_dir,
                            services.operation_id);
}

// The file work runs apart from the caller and within `services.file_time_limit`
// (wsl.exe's mkdir has a limit of its own and does not count); what the work uses is
// copied into it, since a share that stopped answering keeps it running after the
// call has returned.
std::expected<SavedScreenshot, std::string> save_to_wsl(std::string png,
                                                        const AppSettings& settings,
                                                        const StoreServices& services) {
  const std::string share_dir = wsl_share_path(settings.wsl_distro, trimmed_wsl_dir(settings));
  const std::string late =
      fmt::format("the share of WSL distribution {} did not answer within {}: {}",
                  quoted_value(settings.wsl_distro), describe_limit(services.file_time_limit),
                  quoted_path(share_dir));
  const auto start = std::chrono::steady_clock::now();
  // The distribution's share: when it hangs, every folder of the distribution does.
  const std::string root = file_work_root(share_dir);
  auto shown = services.background.run_with_limit<bool>(
      services.file_time_limit,
      [share_dir](FileSystem& files) -> std::expected<bool, std::string> {
        auto info = files.metadata(share_dir);
        return info && info->is_directory;
      },
      late, root);
  if (!shown) return std::unexpected(shown.error());
  const auto share_time = std::chrono::steady_clock::now() - start;
  if (auto made = make_wsl_folder(settings, share_dir, *shown, services); !made)
    return std::unexpected(made.error());
  // The share's time is counted, mkdir's is not.
  const auto counted_from = std::chrono::steady_clock::now() - share_time;
  const std::string stamp = screenshot_stamp(services.environment.local_now());
  return services.background.run_with_limit<SavedScreenshot>(
      time_left(services.file_time_limit, std::chrono::steady_clock::now() - counted_from),
      [png = std::move(png), stamp, settings](FileSystem& files) {
        return write_unique(
            png, files, stamp,
            [&](const std::string& name) {
              std::string linux_path = reported_path_for(settings, name);
              return Candidate{wsl_share_path(settings.wsl_distro, linux_path),
                               std::move(linux_path)};
            },
            [&](const std::string& share_path) -> std::expected<void, std::string> {
              const std::string parent = parent_of_windows_path(share_path);
              if (auto made = files.create_directories(parent); !made) {
                return std::unexpected(fmt::format("failed to create output directory {}: {}",
                                                   quoted_path(parent), made.error()));
              }
              return {};
            });
      },
      late, root);
}

std::expected<SavedScreenshot, std::string> save_to_windows(std::string png,
                                                            const AppSettings& settings,
                                                            const StoreServices& services) {
  const std::string& folder = settings.windows_output_dir;
  const std::string stamp = screenshot_stamp(services.environment.local_now());
  return services.background.run_with_limit<SavedScreenshot>(
      services.file_time_limit,
      [png = std::move(png), stamp,
       settings](FileSystem& files) -> std::expected<SavedScreenshot, std::string> {
        if (auto made = files.create_directories(settings.windows_output_dir); !made) {
          return std::unexpected(fmt::format("failed to create Windows output directory {}: {}",
                                             quoted_path(settings.windows_output_dir),
                                             made.error()));
        }
        return write_unique(
            png, files, stamp,
            [&](const std::string& name) {
              std::string path = reported_path_for(settings, name);
              return Candidate{path, path};
            },
            [](const std::string&) -> std::expected<void, std::string> { return {}; });
      },
      fmt::format("the output folder did not answer within {}: {}",
                  describe_limit(services.file_time_limit), quoted_path(folder)),
      // The drive or share, not the folder: a server that does not answer stalls every
      // folder on it, and a folder elsewhere is not held up by it.
      file_work_root(folder));
}

}  // namespace

std::string screenshot_stamp(const LocalTime& t) {
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.millisecond);
}

std::string screenshot_name(std::string_view stamp, int counter) {
  return counter == 0 ? fmt::format("{}.png", stamp) : fmt::format("{}-{}.png", stamp, counter);
}

std::string reported_path_for(const AppSettings& settings, std::string_view name) {
  if (settings.storage_mode == StorageMode::Windows) {
    return join_output_path(settings.windows_output_dir, name);
  }
  return fmt::format("{}/{}", trimmed_wsl_dir(settings), name);
}

std::string join_output_path(std::string_view folder, std::string_view name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/' || is_bare_drive(folder)) {
    return fmt::format("{}{}", folder, name);
  }
  const char separator = folder.front() == '/' ? '/' : '\\';
  return fmt::format("{}{}{}", folder, separator, name);
}

std::expected<std::string, std::string> encode_screenshot(const ClipboardImage& image,
                                                          const SideBySide& side_by_side) {
  // Refused before anything touches the disk: such a buffer cannot be a picture of
  // the stated size, and encoding it would read past its end or drop pixels.
  if (std::uint64_t{image.width} * image.height * 4 != image.pixels.size()) {
    return std::unexpected(
        fmt::format("clipboard image has {} bytes, expected {} for {}x{} RGBA", image.pixels.size(),
                    std::uint64_t{image.width} * image.height * 4, image.width, image.height));
  }
  auto png =
      png::encode_png(image.width, image.height, image.pixels, {.side_by_side = side_by_side});
  if (!png) return std::unexpected("failed to encode PNG: " + png.error());
  return std::move(*png);
}

std::expected<SavedScreenshot, std::string> save_screenshot(const ClipboardImage& image,
                                                            const AppSettings& settings,
                                                            const StoreServices& services) {
  auto png = encode_screenshot(image, services.background.side_by_side());
  if (!png) return std::unexpected(png.error());
  return settings.storage_mode == StorageMode::Windows
             ? save_to_windows(std::move(*png), settings, services)
             : save_to_wsl(std::move(*png), settings, services);
}

}  // namespace tovik
