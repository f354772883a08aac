// The process environment, the XDG configuration folder and the local clock.
#pragma once

#include "core/base/services.h"

namespace tovik::posix {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  /// $XDG_CONFIG_HOME (else $HOME/.config) + "/" + the application's identifier.
  std::expected<std::string, std::string> config_dir() const override;
  LocalTime local_now() const override;
};

}  // namespace tovik::posix
