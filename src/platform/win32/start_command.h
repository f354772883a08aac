// Opening a file with its default application the way Windows users know it:
// `cmd /C start "" <path>`. Pure: it only builds the invocation, so it is tested everywhere.
#pragma once

#include <expected>
#include <string>

#include "core/base/services.h"

namespace tovik::win32 {

/// The invocation of cmd that opens `path`, console hidden, with exactly the arguments
/// "/C", "start", "" and the path. cmd parses its line once more, so the path must reach
/// it in quotes (the process runner quotes any argument holding a character cmd acts
/// on) and must hold nothing cmd still changes inside quotes: a double quote or a line
/// break would end the quoted part, and two % signs make a %NAME% that cmd replaces
/// by an environment variable. Such a path is refused, with this error.
std::expected<ProcessSpec, std::string> start_command(const std::string& path);

/// Starts `start_command(path)` and releases it at once.
std::expected<void, std::string> open_with_default_app(ProcessRunner& runner,
                                                       const std::string& path);

}  // namespace tovik::win32
