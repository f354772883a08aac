// File work that may not take longer than a limit. A write through the \\wsl$ share
// can stall for minutes or never return; the caller must be able to give up on it,
// and whatever the stuck work still makes once the share answers again must not stay.
// The threads such work runs on belong to BackgroundWork (background_work.h).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locks.h"
#include "base/services.h"

namespace tovik {

/// The files of one piece of work that its caller may give up on, and the one place
/// where the work and its caller agree on how it ended: either the work hands its
/// result over in time, or the caller gives up, after which every call but
/// remove_file fails and what the work created can be taken away again.
class AbandonableFiles final : public FileSystem {
 public:
  explicit AbandonableFiles(FileSystem& files) : files_(files) {}

  /// For the work, once it has its result: runs `hand_over` under the lock unless the
  /// caller has given up; false when it had (the result then goes to nobody).
  bool end_work(const std::function<void()>& hand_over);
  /// For the caller: waits until the work has handed its result over (true) or until
  /// `deadline`; then gives the work up (false) unless it handed over just before.
  bool wait_or_give_up(std::chrono::steady_clock::time_point deadline);
  /// Removes the files this object created or moved into place, newest first; errors
  /// are dropped (a temporary that was moved is gone already).
  void remove_created();

  std::expected<void, std::string> create_directories(const std::string& path) override;
  std::expected<FileInfo, std::string> metadata(const std::string& path) override;
  std::expected<void, std::string> write_file(const std::string& path,
                                              std::string_view bytes) override;
  std::expected<void, Error> write_new_file(const std::string& path,
                                            std::string_view bytes) override;
  std::expected<void, Error> move_new_file(const std::string& from, const std::string& to) override;
  std::expected<void, std::string> remove_file(const std::string& path) override;
  std::expected<void, std::string> replace_file(const std::string& path,
                                                std::string_view bytes) override;
  std::expected<std::string, std::string> read_file(const std::string& path) override;
  std::expected<std::vector<FolderEntry>, std::string> list_folder(
      const std::string& path) override;

  static constexpr std::string_view kAbandoned = "the caller stopped waiting for this file work";

 private:
  enum class Ending { Running, HandedOver, Abandoned };

  bool abandoned() const;
  void created(const std::string& path);

  FileSystem& files_;
  mutable Mutex mutex_;
  CondVar ended_;
  Ending ending_ TOVIK_GUARDED_BY(mutex_) = Ending::Running;
  std::vector<std::string> created_ TOVIK_GUARDED_BY(mutex_);
};

/// "30 s", or "250 ms" for a limit that is not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

/// What stalls together with `path`: the share of "\\server\share\..." (so
/// "\\wsl$\<distro>" for a distribution's files), the drive of "C:\..." or "C:...",
/// each in lower case as Windows compares them and with a "\\?\" prefix seen
/// through; a Linux path as it is (which mount holds it is not known here); "" for a
/// relative path (the current folder's drive).
std::string file_work_root(std::string_view path);

}  // namespace tovik
