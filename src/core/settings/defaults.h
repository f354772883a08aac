// Finding a working configuration without asking the user: the WSL distribution
// and Linux user come from wsl.exe, with fixed fallbacks when WSL is missing,
// failing, silent or hung. Nothing here fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/services.h"
#include "settings/settings.h"
#include "settings/wsl.h"

namespace tovik {

/// `USER`, else the account name printed by the local `whoami` (after the last
/// backslash), else "user". Never empty.
std::string fallback_user(ProcessRunner& runner, const Environment& env,
                          std::chrono::milliseconds timeout = kDetectionTimeout);

/// The record of a first start for a distribution and user already known (not
/// validated here); runs nothing.
AppSettings default_settings_for(std::string distro, std::string_view user, const Environment& env);

/// The record of a first start (not validated here).
AppSettings default_settings(ProcessRunner& runner, const Environment& env,
                             std::chrono::milliseconds timeout = kDetectionTimeout);

}  // namespace tovik
