#include "app_identity.h"

namespace tovik {

const AppIdentity& app_identity() {
  static constexpr AppIdentity identity{
      .product_name = "tovik",
      // From the build: CMake's project() version.
      .version = TOVIK_VERSION,
      .identifier = "com.orvanstead.tovik",
      .description = "Screenshot to WSL path inserter",
      .author = "orvanstead",
  };
  return identity;
}

}  // namespace tovik
