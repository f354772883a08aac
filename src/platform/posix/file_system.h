// Files on POSIX systems, with the product's Windows-form paths mapped to native
// ones: `\\wsl$\<distro>\<path>` goes to $TOVIK_WSL_SHARE_ROOT/<distro>/<path>
// when that is set, or to /<path> inside that very distribution (WSL_DISTRO_NAME);
// otherwise the share is unreachable. `C:\...` goes to /mnt/c/... inside WSL and
// is used as it stands elsewhere; any other path is native already.
#pragma once

#include "core/services.h"

namespace tovik {

class PosixFileSystem final : public FileSystem {
 public:
  /// `env` is read at every call, so the mapping follows the variables.
  explicit PosixFileSystem(const Environment& env) : env_(env) {}

  /// The native path for a product path, or why it cannot be reached.
  std::expected<std::string, std::string> native_path(const std::string& path) const;

  std::expected<void, std::string> create_directories(const std::string& path) override;
  std::expected<FileInfo, std::string> metadata(const std::string& path) override;
  std::expected<void, std::string> write_file(const std::string& path,
                                              std::string_view bytes) override;
  std::expected<void, std::string> write_new_file(const std::string& path,
                                                  std::string_view bytes) override;
  std::expected<void, std::string> replace_file(const std::string& path,
                                                std::string_view bytes) override;
  std::expected<std::string, std::string> read_file(const std::string& path) override;

 private:
  const Environment& env_;
};

}  // namespace tovik
