// Temporary files that a killed writer left behind.
#pragma once

#include <string>

namespace tovik::posix {

/// Removes the temporary files that replacing the file at `native_path` leaves when
/// the writing process is killed mid-write: `.<name>.tmp-<pid>-<n>` beside the file,
/// and beside the file a symbolic link there points to, whose <pid> is not a running
/// process or is this one's (an earlier process had it: call this before writing).
/// Files of other running writers, and anything else, stay. Failures are ignored: a
/// file that stays is only clutter.
void remove_stale_temporaries(const std::string& native_path);

}  // namespace tovik::posix
