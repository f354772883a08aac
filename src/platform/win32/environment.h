// The process environment, the roaming application-data folder and the local clock.
#pragma once

#include "core/base/services.h"

namespace tovik::win32 {

class Win32Environment final : public Environment {
 public:
  /// Absent when unset, or when the value holds an unpaired surrogate (not Unicode).
  std::optional<std::string> get(const std::string& name) const override;
  /// FOLDERID_RoamingAppData + "\com.orvanstead.tovik".
  std::expected<std::string, std::string> config_dir() const override;
  LocalTime local_now() const override;
};

}  // namespace tovik::win32
