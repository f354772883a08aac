/*
 * Carries out file operations with POSIX calls on paths that may be in Windows form. Each
 * operation first passes its path through reachable_path, which maps it with native_path and
 * checks that a mapped distribution's folder exists. The writers share write_to_new_fd, which
 * takes over the descriptor, writes, optionally syncs and closes. write_new_file and move_new_file
 * each refuse a taken name, while replace_file goes through its own temporary file and rename.
 * Failures carry the system's error text, read from errno right after the failing call.
 */
#include "file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/utf8.h"
#include "core/settings/wsl.h"

namespace tovik::posix {
namespace {

// The default argument is evaluated at each call, so a bare system_error() must come before any
// other call that could change errno.
std::string system_error(int code = errno) { return std::strerror(code); }

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // close() can report a failed write-back (NFS, full disk); it must not be lost.
  std::expected<void, std::string> close() {
    // Gives up the descriptor before closing it, so the destructor sees -1 and cannot close a
    // number reused since. EINTR counts as closed: Linux has already released the descriptor by
    // then.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(system_error());
    return {};
  }

 private:
  int fd_;
};

// write may take fewer bytes than asked: if 4 of 10 are taken, the next call gets the last 6.
// Empty input succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Takes ownership of fd and closes it on every path, so callers must not use it afterwards. A
// failed close counts as a failed write.
std::expected<void, std::string> write_to_new_fd(int fd, std::string_view bytes, bool sync) {
  OpenFile file(fd);
  if (auto written = write_all(fd, bytes); !written) return written;
  if (sync && ::fsync(fd) != 0) return std::unexpected(system_error());
  return file.close();
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary name beside the target, unique within the process and across
// processes (pid), so concurrent writers never share one.
std::string temporary_name(const std::string& native) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = native.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : native.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  // With pid 71, /a/b.json gives /a/.b.json.tmp-71-0 on the first call. It stays in the target's
  // folder because rename cannot cross file systems, and remove_stale_temporaries documents this
  // same form, so keep the two in step.
  return dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Syncing a file does not cover its name, which the folder holds, so the folder is synced after a
// move. Failures are not reported.
void sync_folder_of(const std::string& native) {
  if (const int dir = ::open(parent_of(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Follows a chain of symbolic links to the path it ends in (which need not exist).
// Replacing a linked file must replace the file the link points to and keep the
// link, or dotfile setups that link settings.json from a repository break.
std::expected<std::string, std::string> follow_links(std::string path) {
  constexpr int kMaxHops = 40;  // the kernel's own limit for one lookup
  for (int hop = 0; hop < kMaxHops; ++hop) {
    struct stat info {};
    // Stops at the first path that is not a link. A failed lstat stops it too, which lets a caller
    // create a file that does not exist yet.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    // One byte more than the reported length: readlink cuts silently and adds no terminator, so a
    // completely filled buffer is the sign of a possible cut.
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(system_error());
    // A link that grew since lstat is read again on the next hop.
    if (static_cast<std::size_t>(length) == target.size()) continue;
    target.resize(static_cast<std::size_t>(length));
    // A relative target counts from the link's folder, not the working directory: /home/u/s.json
    // linking to ../d/s.json becomes /home/u/../d/s.json.
    if (!target.starts_with('/')) target = parent_of(path).append("/").append(target);
    path = std::move(target);
  }
  return std::unexpected(system_error(ELOOP));
}

}  // namespace

std::expected<std::string, std::string> PosixFileSystem::reachable_path(
    const std::string& path) const {
  auto native = native_path(path);
  if (!native) return native;
  // Windows answers for a distribution that does not exist as for a share it cannot
  // reach; the mapping does the same rather than create the distribution's folder.
  const auto& root = paths_.share_root;
  if (auto share = split_wsl_share_path(path); share && root && !root->empty()) {
    const std::string folder = *root + "/" + share->distro;
    struct stat info {};
    // Zero stands for a usable folder. stat succeeds on a plain file, so that case needs its own
    // ENOTDIR.
    const int error = ::stat(folder.c_str(), &info) != 0 ? errno
                      : S_ISDIR(info.st_mode)            ? 0
                                                         : ENOTDIR;
    if (error != 0) {
      return std::unexpected("the WSL share \\\\wsl$\\" + share->distro + " is not reachable (" +
                             folder + ": " + system_error(error) + ")");
    }
  }
  return native;
}

// A share root takes precedence over the running distribution: with root /srv, the path /home/u in
// Ubuntu becomes /srv/Ubuntu/home/u even inside Ubuntu. Without a root it is /home/u there and an
// error elsewhere.
std::expected<std::string, std::string> PosixFileSystem::native_path(
    const std::string& path) const {
  if (auto share = split_wsl_share_path(path)) {
    const auto& [distro, linux_path] = *share;
    if (distro.empty()) return std::unexpected("no WSL distribution named in " + path);
    // The distribution alone stands for its root, as Windows lists it.
    const std::string inside = linux_path.value_or("/");
    if (const auto& root = paths_.share_root; root && !root->empty()) {
      return *root + "/" + distro + inside;
    }
    // Windows compares distribution names without regard to case.
    if (const auto& running = paths_.running_distro;
        running && equals_ignoring_ascii_case(*running, distro)) {
      return inside;
    }
    return std::unexpected("the WSL share of " + distro +
                           " is not reachable from here (set TOVIK_WSL_SHARE_ROOT or run "
                           "inside that distribution)");
  }
  if (auto mounted = wsl_drive_path(path); mounted && paths_.running_distro) return *mounted;
  return path;
}

std::expected<void, std::string> PosixFileSystem::create_directories(const std::string& path) {
  auto native = reachable_path(path);
  if (!native) return std::unexpected(native.error());
  const std::string& target = *native;
  if (target.empty()) return std::unexpected(system_error(ENOENT));
  // Makes each prefix in turn, parents first: /a/b gives /a at index 2 and /a/b at index 4.
  // Starting at 1 skips the leading slash, which would yield an empty name.
  for (std::size_t at = 1; at <= target.size(); ++at) {
    if (at != target.size() && target[at] != '/') continue;
    if (::mkdir(target.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(system_error());
    }
  }
  // mkdir also answers EEXIST for a plain file, so the full path is checked here. stat follows
  // links, so a link to a folder passes.
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(system_error());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error(ENOTDIR));
  return {};
}

// Follows symbolic links, so a link to a folder reports a folder, unlike list_folder, which
// describes the link itself.
std::expected<FileInfo, std::string> PosixFileSystem::metadata(const std::string& path) {
  auto native = reachable_path(path);
  if (!native) return std::unexpected(native.error());
  struct stat info {};
  if (::stat(native->c_str(), &info) != 0) return std::unexpected(system_error());
  return FileInfo{.is_directory = S_ISDIR(info.st_mode),
                  .size = static_cast<std::uint64_t>(info.st_size)};
}

// Truncates an existing file in place and does not sync, so a reader can meet partial content;
// replace_file is for content that must change whole.
std::expected<void, std::string> PosixFileSystem::write_file(const std::string& path,
                                                             std::string_view bytes) {
  auto native = reachable_path(path);
  if (!native) return std::unexpected(native.error());
  const int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error());
  return write_to_new_fd(fd, bytes, false);
}

std::expected<void, Error> PosixFileSystem::write_new_file(const std::string& path,
                                                           std::string_view bytes) {
  auto native = reachable_path(path);
  if (!native) return fail(ErrorKind::Other, native.error());
  // O_EXCL makes the test for an existing name and the creation one step, so two writers cannot
  // both succeed.
  const int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
    return fail(ErrorKind::Other, system_error());
  }
  // On the disk before the file is moved to its name: otherwise a crash soon after
  // can leave the name holding an empty file.
  if (auto written = write_to_new_fd(fd, bytes, true); !written) {
    return fail(ErrorKind::Other, written.error());
  }
  return {};
}

std::expected<void, Error> PosixFileSystem::move_new_file(const std::string& from,
                                                          const std::string& to) {
  auto source = reachable_path(from);
  if (!source) return fail(ErrorKind::Other, source.error());
  auto target = reachable_path(to);
  if (!target) return fail(ErrorKind::Other, target.error());
  // The kernel refuses an existing target within the rename itself, so a file that appears at the
  // last moment is not overwritten.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
    // EINVAL means the file system does not support the flag, ENOSYS that the kernel lacks the
    // call; other errors end the move here.
    if (errno != EINVAL && errno != ENOSYS) return fail(ErrorKind::Other, system_error());
    // Network shares, 9p and drvfs refuse RENAME_NOREPLACE. A hard link cannot
    // replace anything either; the temporary name then goes.
    if (::link(source->c_str(), target->c_str()) != 0) {
      if (errno == EEXIST) return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
      return fail(ErrorKind::Other, system_error());
    }
    ::unlink(source->c_str());
  }
  sync_folder_of(*target);
  return {};
}

// unlink does not follow a symbolic link: the link goes and its target stays. A missing file is an
// error.
std::expected<void, std::string> PosixFileSystem::remove_file(const std::string& path) {
  auto native = reachable_path(path);
  if (!native) return std::unexpected(native.error());
  if (::unlink(native->c_str()) != 0) return std::unexpected(system_error());
  return {};
}

// The content goes to a temporary file that is synced and then renamed over the target, so readers
// see the old file or the new one whole. Links are resolved first, because rename would replace
// the link itself.
std::expected<void, std::string> PosixFileSystem::replace_file(const std::string& path,
                                                               std::string_view bytes) {
  auto reachable = reachable_path(path);
  if (!reachable) return std::unexpected(reachable.error());
  auto native = follow_links(*reachable);
  if (!native) return std::unexpected(native.error());
  const std::string temporary = temporary_name(*native);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error());
  // The new file keeps the old one's permissions (the user may have narrowed them).
  struct stat old {};
  // The umask narrows the mode given to open, so fchmod sets the old bits exactly; 07777 drops the
  // file type from st_mode. Without an old file, open's result stands.
  if (::stat(native->c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  auto written = write_to_new_fd(fd, bytes, true);
  if (written && ::rename(temporary.c_str(), native->c_str()) != 0) {
    // Taken before the unlink below, which may change errno.
    written = std::unexpected(system_error());
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // Makes the rename itself durable; a failure here loses nothing already written.
  sync_folder_of(*native);
  return {};
}

std::expected<std::string, std::string> PosixFileSystem::read_file(const std::string& path) {
  auto native = reachable_path(path);
  if (!native) return std::unexpected(native.error());
  const int fd = ::open(native->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error());
  OpenFile file(fd);
  std::string content;
  std::array<char, 16384> buffer;
  // Reads until read returns 0 rather than relying on a size, so short reads are harmless. An
  // empty file gives an empty string, not an error.
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error());
    }
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace tovik::posix

namespace tovik::posix {

std::expected<std::vector<FolderEntry>, std::string> PosixFileSystem::list_folder(
    const std::string& path) {
  auto native = reachable_path(path);
  if (!native) return std::unexpected(native.error());
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(native->c_str()), ::closedir);
  if (!folder) return std::unexpected(system_error());
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // A name removed since readdir is simply not listed.
    if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The entry itself is examined, so a symbolic link is Other whatever it points to, as are
    // sockets and devices.
    const auto kind = S_ISREG(info.st_mode)   ? FolderEntry::Kind::File
                      : S_ISDIR(info.st_mode) ? FolderEntry::Kind::Folder
                                              : FolderEntry::Kind::Other;
    const auto since_epoch =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    entries.push_back(
        {.name = std::string(name),
         .kind = kind,
         .modified = std::chrono::system_clock::time_point(
             std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))});
    errno = 0;
  }
  if (errno != 0) return std::unexpected(system_error());
  return entries;
}

}  // namespace tovik::posix
