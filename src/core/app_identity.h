// The program's identity, the same in every build: its name, the version the build
// gives it, the identifier its settings folder is named after, and what it is.
#pragma once

#include <string_view>

namespace tovik {

struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view author;
};
const AppIdentity& app_identity();

}  // namespace tovik
