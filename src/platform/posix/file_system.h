// Files on POSIX systems, with the product's Windows-form paths mapped to native
// ones: a share path (`\\wsl$\<distro>\<path>`, `\\wsl.localhost\...`) goes to
// <share root>/<distro>/<path> when a share root is given, or to /<path> inside that
// very distribution; otherwise the share is unreachable. `C:\...` goes to /mnt/c/...
// inside WSL and is used as it stands elsewhere; any other path is native already.
#pragma once

#include "core/base/services.h"

namespace tovik::posix {

/// Where the WSL shares and drive letters lead on this machine.
struct WslPaths {
  /// The folder holding one folder per distribution ($TOVIK_WSL_SHARE_ROOT for the
  /// program); absent or empty: none.
  std::optional<std::string> share_root;
  /// The distribution this process runs in ($WSL_DISTRO_NAME); absent outside WSL.
  std::optional<std::string> running_distro;
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(WslPaths paths = {}) : paths_(std::move(paths)) {}

  /// The native path for a product path, or why it cannot be reached.
  std::expected<std::string, std::string> native_path(const std::string& path) const;

  std::expected<void, std::string> create_directories(const std::string& path) override;
  std::expected<FileInfo, std::string> metadata(const std::string& path) override;
  std::expected<void, std::string> write_file(const std::string& path,
                                              std::string_view bytes) override;
  std::expected<void, Error> write_new_file(const std::string& path,
                                            std::string_view bytes) override;
  std::expected<void, Error> move_new_file(const std::string& from, const std::string& to) override;
  std::expected<void, std::string> remove_file(const std::string& path) override;
  /// Follows a symbolic link at the path to the file it names, and replaces that.
  std::expected<void, std::string> replace_file(const std::string& path,
                                                std::string_view bytes) override;
  std::expected<std::string, std::string> read_file(const std::string& path) override;
  std::expected<std::vector<FolderEntry>, std::string> list_folder(
      const std::string& path) override;

 private:
  /// `native_path`, and on the share-root mapping the distribution's folder must
  /// exist: a missing one is an unreachable share, never created.
  std::expected<std::string, std::string> reachable_path(const std::string& path) const;

  WslPaths paths_;
};

}  // namespace tovik::posix
