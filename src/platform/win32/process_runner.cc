#include "platform/win32/process_runner.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/output_pipe.h"
#include "platform/win32/process_command_line.h"
#include "platform/win32/program_search.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of the time-out of a child that ended while a grandchild still holds its
// output pipe: the pieces already written arrive within this.
constexpr std::chrono::milliseconds kDrainGrace{50};

struct Launch {
  std::wstring application;
  std::wstring command_line;
};

std::expected<Launch, std::string> prepare(const ProcessSpec& invocation) {
  auto program = find_program(invocation.program);
  if (!program) return std::unexpected(program.error());
  auto line = widen(build_command_line(narrow_lossy(*program), invocation.args));
  if (!line) return std::unexpected(std::string("an argument is not valid UTF-8"));
  return Launch{std::move(*program), std::move(*line)};
}

DWORD creation_flags(const ProcessSpec& invocation) {
  return invocation.console == Console::Hidden ? CREATE_NO_WINDOW : 0;
}

std::string timeout_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? "timed out after " + std::to_string(ms / 1000) + " s and was stopped"
                        : "timed out after " + std::to_string(ms) + " ms and was stopped";
}

// The list of handles a child may inherit, and nothing else: a child started at the
// same moment by another thread must not get our pipe's write end, or our read would
// not see the pipe end until that other child had ended too.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::string> build() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return std::unexpected(last_error_message());
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return std::unexpected(last_error_message());
    }
    return list;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A started child in its job. Whatever path leaves `run`, nothing of it is left running.
class Child {
 public:
  Child(UniqueHandle process, UniqueHandle job)
      : process_(std::move(process)), job_(std::move(job)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!ended_) stop();
  }
  HANDLE process() const { return process_.get(); }
  void mark_ended() { ended_ = true; }
  // The job holds the child's own children too; without one (the system refused to
  // assign it) only the child can be ended.
  void stop() {
    if (job_) {
      ::TerminateJobObject(job_.get(), 1);
    } else {
      ::TerminateProcess(process_.get(), 1);
    }
    ::WaitForSingleObject(process_.get(), 5000);
    ended_ = true;
  }
  int exit_code() const {
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  UniqueHandle process_;
  UniqueHandle job_;
  bool ended_ = false;
};

UniqueHandle open_nul() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return UniqueHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                    0, nullptr));
}

// A job whose processes end when its last handle closes: this process holds the only
// one (never inherited), so a child and all it started end with this process however
// it ends (quit, ended from the task manager, signed out), not only on a time-out.
UniqueHandle kill_on_close_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

// Starts the child suspended, puts it into a new job and lets it run, so that nothing it
// starts can escape the job before it is in it.
std::expected<std::unique_ptr<Child>, std::string> spawn_in_job(Launch& launch,
                                                                const ProcessSpec& invocation,
                                                                HANDLE output, HANDLE error,
                                                                HANDLE nul) {
  InheritList inherit({output, error, nul});
  auto attributes = inherit.build();
  if (!attributes) return std::unexpected(attributes.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = *attributes;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(
          launch.application.c_str(), launch.command_line.data(), nullptr, nullptr, TRUE,
          creation_flags(invocation) | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
          nullptr, &startup.StartupInfo, &info)) {
    return std::unexpected(last_error_message());
  }
  UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  UniqueHandle job = kill_on_close_job();
  if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
  auto child = std::make_unique<Child>(std::move(process), std::move(job));
  ::ResumeThread(thread.get());
  return child;
}

DWORD wait_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

// Standard output and standard error, each read while it is open; neither waits for
// the other, so a child that fills one pipe while we wait on the other never blocks.
struct Streams {
  std::unique_ptr<OutputPipe> out;
  std::unique_ptr<OutputPipe> err;
  bool reading_out = false;
  bool reading_err = false;
};

std::expected<Streams, std::string> open_streams() {
  auto out = OutputPipe::create();
  if (!out) return std::unexpected(out.error());
  auto err = OutputPipe::create();
  if (!err) return std::unexpected(err.error());
  return Streams{std::move(*out), std::move(*err)};
}

}  // namespace

std::expected<ProcessResult, std::string> Win32ProcessRunner::run(const ProcessSpec& invocation) {
  auto launch = prepare(invocation);
  if (!launch) return std::unexpected(launch.error());
  auto streams = open_streams();
  if (!streams) return std::unexpected(streams.error());
  const UniqueHandle nul = open_nul();
  if (!nul) return std::unexpected(last_error_message());
  auto child = spawn_in_job(*launch, invocation, streams->out->child_end(),
                            streams->err->child_end(), nul.get());
  if (!child) return std::unexpected(child.error());
  streams->out->close_child_end();
  streams->err->close_child_end();

  ProcessResult result;
  // Capped so that a "forever" limit cannot overflow the clock arithmetic.
  const auto deadline =
      Clock::now() +
      std::min(invocation.timeout, std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  streams->reading_out = streams->out->pump(result.stdout_bytes);
  streams->reading_err = streams->err->pump(result.stderr_bytes);
  for (;;) {
    std::array<HANDLE, 3> waits{(*child)->process()};
    std::array<OutputPipe*, 3> pipes{};
    std::array<std::string*, 3> sinks{};
    DWORD count = 1;
    if (streams->reading_out) {
      waits[count] = streams->out->read_event();
      pipes[count] = streams->out.get();
      sinks[count++] = &result.stdout_bytes;
    }
    if (streams->reading_err) {
      waits[count] = streams->err->read_event();
      pipes[count] = streams->err.get();
      sinks[count++] = &result.stderr_bytes;
    }
    const DWORD woke = ::WaitForMultipleObjects(count, waits.data(), FALSE, wait_ms(deadline));
    if (woke == WAIT_OBJECT_0) break;
    if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
      const DWORD at = woke - WAIT_OBJECT_0;
      const bool open = pipes[at]->pump(*sinks[at]);
      (pipes[at] == streams->out.get() ? streams->reading_out : streams->reading_err) = open;
      continue;
    }
    if (woke == WAIT_TIMEOUT) {
      (*child)->stop();
      return std::unexpected(timeout_text(invocation.timeout));
    }
    return std::unexpected(last_error_message());
  }
  (*child)->mark_ended();
  streams->out->drain(result.stdout_bytes, kDrainGrace);
  streams->err->drain(result.stderr_bytes, kDrainGrace);
  result.exit_code = (*child)->exit_code();
  return result;
}

std::expected<void, std::string> Win32ProcessRunner::start_detached(const ProcessSpec& invocation) {
  auto launch = prepare(invocation);
  if (!launch) return std::unexpected(launch.error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(launch->application.c_str(), launch->command_line.data(), nullptr, nullptr,
                        FALSE, creation_flags(invocation), nullptr, nullptr, &startup, &info)) {
    return std::unexpected(last_error_message());
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

bool Win32ProcessRunner::is_running(std::string_view program) {
  const auto wanted = widen(std::string(program));
  if (!wanted) return false;
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    // Program file names compare as the file system does: ordinal, any case.
    if (::CompareStringOrdinal(entry.szExeFile, -1, wanted->c_str(), -1, TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

}  // namespace tovik::win32
