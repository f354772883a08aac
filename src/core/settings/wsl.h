// What the program knows of WSL, in one place: where a distribution's files appear
// on the Windows side (the \\wsl$ share), how wsl.exe's output is decoded and
// cleaned, the commands that name the default distribution and its user, and the
// mkdir that makes the screenshots' folder inside a distribution.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/services.h"

namespace tovik {

/// Used when wsl.exe names no distribution.
inline constexpr std::string_view kFallbackDistro = "Ubuntu-22.04";

/// How long one run of wsl.exe or whoami may take before it is killed and counts
/// as failed: a distribution that is starting or broken can leave wsl.exe hanging,
/// and a start-up runs up to two of them before the HUD says "Ready".
inline constexpr std::chrono::milliseconds kDetectionTimeout = std::chrono::seconds(10);

/// How long creating the WSL folder may take: the first call into a distribution
/// that is not running starts it, which takes longer than a detection may.
inline constexpr std::chrono::milliseconds kMkdirTimeout = std::chrono::seconds(30);

/// "\\wsl$\<distro>\<path with backslashes>" for a Linux path inside `distro`.
std::string wsl_share_path(std::string_view distro, std::string_view linux_path);

/// A path on a distribution's share taken apart: "\\wsl$\<distro>\<rest>" or
/// "\\wsl.localhost\<distro>\<rest>", the server's name in any case, either slash
/// as a separator after the leading "\\" ("//wsl$/..." is a Linux path, "/wsl$/..."),
/// and the same behind the extended-length "\\?\UNC\".
struct WslSharePath {
  std::string distro;  ///< empty when the path names none ("\\wsl$\\x")
  /// "/" and the rest with slashes; nothing for the distribution alone ("\\wsl$\Ubuntu"),
  /// "/" for its root ("\\wsl$\Ubuntu\").
  std::optional<std::string> linux_path;
  bool operator==(const WslSharePath&) const = default;
};

/// The parts of a share path; nothing for any other path.
std::optional<WslSharePath> split_wsl_share_path(std::string_view path);

/// Where WSL mounts a Windows drive path: "C:\x\y" (or "C:/x", or "\\?\C:\x") is
/// "/mnt/c/x/y", and the drive alone ("C:") its mount point "/mnt/c". Nothing for any
/// other path, "C:x" included: it is relative to the drive's current folder, which
/// WSL cannot know.
std::optional<std::string> wsl_drive_path(std::string_view path);

/// Removes every U+0000, then every carriage return, then trims Unicode White_Space.
std::string clean_text(std::string_view text);

/// wsl.exe may answer in UTF-16LE or UTF-8: a 0 byte at any even offset from 2 on
/// means UTF-16LE. Ill-formed input becomes U+FFFD; U+0000 and CR are kept.
std::string decode_command_output(std::string_view bytes);

/// The first plain distribution name listed by `wsl.exe -l -q`, or nothing.
std::optional<std::string> detect_default_distro(
    ProcessRunner& runner, std::chrono::milliseconds timeout = kDetectionTimeout);

/// The first word printed by `whoami` inside the distribution, or nothing (without
/// running anything when the name is blank).
std::optional<std::string> detect_wsl_user(ProcessRunner& runner, const std::string& distro,
                                           std::chrono::milliseconds timeout = kDetectionTimeout);

/// `wsl.exe -d <distro> --exec mkdir -p <dir>`. Errors: "failed to execute mkdir
/// through wsl.exe: {error}", "failed to create output directory in WSL" (why wsl.exe
/// refused goes to a DEBUG line).
std::expected<void, std::string> make_folder_in_wsl(ProcessRunner& runner,
                                                    const std::string& distro,
                                                    const std::string& dir,
                                                    std::uint64_t operation_id);

}  // namespace tovik
