// Files on Windows through the wide (W) functions. Drive paths and UNC share paths
// (\\wsl$\<distro>\...) are used as they are; a path too long for the plain functions
// goes through its extended-length form (\\?\...).
#pragma once

#include <string>

#include "core/base/services.h"

namespace tovik::win32 {

class Win32FileSystem final : public FileSystem {
 public:
  /// The UTF-16 path handed to the system for a product path, or why there is none.
  static std::expected<std::wstring, std::string> native_path(const std::string& path);

  std::expected<void, std::string> create_directories(const std::string& path) override;
  std::expected<FileInfo, std::string> metadata(const std::string& path) override;
  std::expected<void, std::string> write_file(const std::string& path,
                                              std::string_view bytes) override;
  /// CREATE_NEW: anything already at the path, a folder included, is `kAlreadyExists`.
  /// The bytes are flushed to the device (FlushFileBuffers) before it returns.
  std::expected<void, Error> write_new_file(const std::string& path,
                                            std::string_view bytes) override;
  /// MoveFileExW without MOVEFILE_REPLACE_EXISTING (write through): anything at `to`,
  /// a folder included, is `kAlreadyExists` and both stay as they were.
  std::expected<void, Error> move_new_file(const std::string& from, const std::string& to) override;
  /// DeleteFileW, never a folder.
  std::expected<void, std::string> remove_file(const std::string& path) override;
  /// A temporary file in the same folder, flushed to the disk, then moved over the path
  /// with MoveFileExW (replace existing, write through). A symbolic link at the path
  /// is followed to the file it ends in, which is replaced; the link stays.
  std::expected<void, std::string> replace_file(const std::string& path,
                                                std::string_view bytes) override;
  std::expected<std::string, std::string> read_file(const std::string& path) override;
  /// FindFirstFileExW; a reparse point (a link, a junction) is listed as Other.
  std::expected<std::vector<FolderEntry>, std::string> list_folder(
      const std::string& path) override;
};

}  // namespace tovik::win32
