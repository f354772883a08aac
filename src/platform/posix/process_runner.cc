#include "process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tovik::posix {
namespace {

std::string system_error(int code) { return std::strerror(code); }

// The children `run` waits for, by pid (which is also their process group), for a
// signal handler to end: lock-free slots, 0 when free. A program runs a few children
// at once; one beyond the slots is simply not ended early.
constexpr std::size_t kTrackedChildren = 64;
std::array<std::atomic<pid_t>, kTrackedChildren> g_children{};
std::atomic<bool> g_ending{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the slots are read by a signal handler");

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case the child moved itself to another group
}

void track(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) break;
  }
  // A child that started while the program was being ended is ended too.
  if (g_ending.load()) kill_group(pid);
}

void untrack(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// O_CLOEXEC from the start: a child started at the same moment by another thread
// must not inherit our write end, or our read would never see end of file.
std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
    // Own process group, so a time-out can kill the child and whatever it started
    // (wsl.exe runs a shell, which runs the command).
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attr_, 0);
    // The child must not inherit a blocked mask or ignored SIGPIPE from this process.
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  void redirect(int from_fd, int to_fd) {
    ::posix_spawn_file_actions_adddup2(&actions_, from_fd, to_fd);
  }
  void stdin_from_null() {
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  std::expected<pid_t, std::string> spawn(const ProcessSpec& invocation) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(invocation.program.c_str()));
    for (const std::string& arg : invocation.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int code =
        ::posix_spawnp(&pid, invocation.program.c_str(), &actions_, &attr_, argv.data(), environ);
    if (code != 0) return std::unexpected(system_error(code));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads what is available; false once the pipe is at end of file or broken.
bool drain(const Fd& fd, std::string* sink) {
  std::array<char, 8192> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      if (sink) sink->append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string timeout_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? "timed out after " + std::to_string(ms / 1000) + " s and was stopped"
                        : "timed out after " + std::to_string(ms) + " ms and was stopped";
}

class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) { track(pid_); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Whatever path leaves `run`, the child is not left running or unreaped.
  ~Child() {
    if (!reaped_) {
      kill_group();
      wait_blocking();
    }
  }
  bool poll_exit() {
    if (reaped_) return true;
    // Seen ended but not reaped yet: the pid cannot go to another process while the
    // signal handler may still find it in its slot.
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0) return false;
    reap();
    return true;
  }
  void kill_group() { tovik::posix::kill_group(pid_); }
  void wait_blocking() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    reap();
  }
  int status() const { return status_; }

 private:
  void reap() {
    untrack(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = status;
  }

  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

using Clock = std::chrono::steady_clock;

}  // namespace

void end_running_children() noexcept {
  g_ending.store(true);
  for (auto& slot : g_children) {
    if (const pid_t pid = slot.load(); pid > 0) kill_group(pid);
  }
}

std::expected<ProcessResult, std::string> PosixProcessRunner::run(const ProcessSpec& invocation) {
  if (g_ending.load()) return std::unexpected(std::string("the program is ending"));
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnSetup setup;
  setup.stdin_from_null();
  setup.redirect(out->write_end.get(), STDOUT_FILENO);
  setup.redirect(err->write_end.get(), STDERR_FILENO);
  auto pid = setup.spawn(invocation);
  if (!pid) return std::unexpected(pid.error());
  Child child(*pid);
  out->write_end.reset();
  err->write_end.reset();

  ProcessResult result;
  // Capped so that a "forever" limit cannot overflow the clock arithmetic.
  const auto deadline =
      Clock::now() +
      std::min(invocation.timeout, std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  bool out_open = true, err_open = true;
  // Both pipes are read as data comes, so a chatty child never blocks on a full one.
  while (out_open || err_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    std::array<pollfd, 2> fds = {pollfd{out_open ? out->read_end.get() : -1, POLLIN, 0},
                                 pollfd{err_open ? err->read_end.get() : -1, POLLIN, 0}};
    // Bounded wait: a grandchild may keep the pipes open after the child has ended.
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) return std::unexpected(system_error(errno));
    if (out_open && fds[0].revents) out_open = drain(out->read_end, &result.stdout_bytes);
    if (err_open && fds[1].revents) err_open = drain(err->read_end, &result.stderr_bytes);
    if ((out_open || err_open) && child.poll_exit()) {
      if (out_open) drain(out->read_end, &result.stdout_bytes);
      if (err_open) drain(err->read_end, &result.stderr_bytes);
      break;
    }
  }
  while (!child.poll_exit()) {
    if (Clock::now() >= deadline) {
      child.kill_group();
      child.wait_blocking();
      return std::unexpected(timeout_text(invocation.timeout));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.exit_code = exit_code_of(child.status());
  return result;
}

std::expected<void, std::string> PosixProcessRunner::start_detached(const ProcessSpec& invocation) {
  SpawnSetup setup;
  auto pid = setup.spawn(invocation);
  if (!pid) return std::unexpected(pid.error());
  const pid_t child = *pid;
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool PosixProcessRunner::is_running(std::string_view program) {
  // The kernel's TASK_COMM_LEN: a longer name is kept as its first 15 bytes.
  constexpr std::size_t kCommandName = 15;
  const std::string_view wanted = program.substr(0, kCommandName);
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.size() != wanted.size()) continue;
    if (::strncasecmp(name.c_str(), wanted.data(), wanted.size()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace tovik::posix
