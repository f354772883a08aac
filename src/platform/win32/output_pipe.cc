/*
 * Reads a child's output through a named pipe with at most one overlapped read outstanding.
 * create() opens both ends and the event; pump() then appends a finished read to the caller's sink
 * and starts the next, until one stays pending or the pipe ends. While pending_ is set the system
 * may still write to buffer_ and overlapped_, so neither may be reused before that read has
 * completed or been cancelled.
 */
#include "platform/win32/output_pipe.h"

#include <atomic>
#include <string>

#include "platform/win32/system_error.h"

namespace tovik::win32 {
namespace {

std::wstring unique_pipe_name() {
  static std::atomic<unsigned> counter{0};
  return L"\\\\.\\pipe\\tovik-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter.fetch_add(1));
}

}  // namespace

std::expected<std::unique_ptr<OutputPipe>, std::string> OutputPipe::create() {
  std::unique_ptr<OutputPipe> owner(new OutputPipe());
  OutputPipe& pipe = *owner;
  const std::wstring name = unique_pipe_name();
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes this fail if the name is already taken, and the limit of
  // one instance leaves room for a single client: the end opened below.
  pipe.ours_.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
  if (!pipe.ours_) return std::unexpected(last_error_message());
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  pipe.child_end_.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.child_end_) return std::unexpected(last_error_message());
  // Manual reset: a completion stays signalled, however often it is waited for, until pump()
  // resets the event before the next read.
  pipe.event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.event_) return std::unexpected(last_error_message());
  pipe.overlapped_.hEvent = pipe.event_.get();
  return owner;
}

OutputPipe::~OutputPipe() { cancel(nullptr); }

bool OutputPipe::complete_pending(std::string& sink, bool wait) {
  DWORD got = 0;
  if (::GetOverlappedResult(ours_.get(), &overlapped_, &got, wait ? TRUE : FALSE)) {
    pending_ = false;
    sink.append(buffer_.data(), got);
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return false;
  pending_ = false;
  if (error == ERROR_MORE_DATA) {
    sink.append(buffer_.data(), got);
    return true;
  }
  ended_ = true;  // ERROR_BROKEN_PIPE: every writer has gone; anything else ends it too
  return true;
}

bool OutputPipe::pump(std::string& sink) {
  if (pending_ && !complete_pending(sink, false)) return true;
  while (!ended_) {
    ::ResetEvent(event_.get());
    if (::ReadFile(ours_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                   &overlapped_)) {
      pending_ = true;
      // The read finished at once, but its byte count is still fetched through overlapped_, so
      // both kinds of completion share one path.
      complete_pending(sink, true);
      continue;
    }
    if (::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return true;
    }
    ended_ = true;
  }
  return false;
}

void OutputPipe::drain(std::string& sink, std::chrono::milliseconds grace) {
  while (pump(sink)) {
    if (::WaitForSingleObject(event_.get(), static_cast<DWORD>(grace.count())) != WAIT_OBJECT_0) {
      break;
    }
  }
  cancel(&sink);
}

void OutputPipe::cancel(std::string* sink) {
  if (!pending_) return;
  ::CancelIoEx(ours_.get(), &overlapped_);
  // CancelIoEx only requests the cancellation; waiting here is what ensures the system has
  // finished with buffer_ and overlapped_.
  DWORD got = 0;
  // A read that completed before the cancel reached it still delivered its bytes.
  if (::GetOverlappedResult(ours_.get(), &overlapped_, &got, TRUE) && sink) {
    sink->append(buffer_.data(), got);
  }
  pending_ = false;
  ended_ = true;
}

}  // namespace tovik::win32
