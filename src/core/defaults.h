// Finding a working configuration without asking the user: the WSL distribution
// and Linux user come from wsl.exe, with fixed fallbacks when WSL is missing,
// failing, silent or hung. Nothing here fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services.h"
#include "settings.h"

namespace tovik {

/// Used when wsl.exe names no distribution.
inline constexpr std::string_view kFallbackDistro = "Ubuntu-22.04";

/// How long one run of wsl.exe or whoami may take before it is killed and counts
/// as failed: a distribution that is starting or broken can leave wsl.exe hanging.
inline constexpr std::chrono::milliseconds kDetectionTimeout = std::chrono::seconds(30);

/// Removes every U+0000, then every carriage return, then trims Unicode White_Space.
std::string clean_text(std::string_view text);

/// wsl.exe may answer in UTF-16LE or UTF-8: a 0 byte at any even offset from 2 on
/// means UTF-16LE. Ill-formed input becomes U+FFFD; U+0000 and CR are kept.
std::string decode_command_output(std::string_view bytes);

/// The first name listed by `wsl.exe -l -q`, or nothing.
std::optional<std::string> detect_default_distro(
    ProcessRunner& runner, std::chrono::milliseconds timeout = kDetectionTimeout);

/// The first word printed by `whoami` inside the distribution, or nothing (without
/// running anything when the name is blank).
std::optional<std::string> detect_wsl_user(ProcessRunner& runner, const std::string& distro,
                                           std::chrono::milliseconds timeout = kDetectionTimeout);

/// `USER`, else the output of the local `whoami`, else "user". Never empty.
std::string fallback_user(ProcessRunner& runner, const Environment& env,
                          std::chrono::milliseconds timeout = kDetectionTimeout);

/// The record of a first start (not validated here).
AppSettings default_settings(ProcessRunner& runner, const Environment& env,
                             std::chrono::milliseconds timeout = kDetectionTimeout);

}  // namespace tovik
