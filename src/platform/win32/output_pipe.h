// A child's standard output, read while the child runs: a named pipe whose end in this
// process reads with overlapped I/O, so that one thread can wait for output and for
// the child's end (or a time limit) at once. Anonymous pipes cannot do that.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/win32/handles.h"

namespace tovik::win32 {

class OutputPipe {
 public:
  /// Both ends; the child's end is inheritable. On the heap: the system holds the
  /// address of the read state while a read is pending.
  static std::expected<std::unique_ptr<OutputPipe>, std::string> create();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  /// Cancels a read still pending, so the system never writes into freed memory.
  ~OutputPipe();

  HANDLE child_end() const { return child_end_.get(); }
  /// Drops this process's copy of the child's end once the child holds its own, so that
  /// the pipe ends when every writer has gone.
  void close_child_end() { child_end_.reset(); }

  /// Signalled when the pending read has completed (with data or with the end).
  HANDLE read_event() const { return event_.get(); }
  /// Collects what has arrived and starts the next read; false once the pipe has ended.
  bool pump(std::string& sink);
  /// After the child has ended: takes what is already in the pipe, waiting at most
  /// `grace` for each piece, then stops reading. A grandchild that still holds the pipe
  /// open does not keep the caller waiting.
  void drain(std::string& sink, std::chrono::milliseconds grace);

 private:
  OutputPipe() = default;
  bool complete_pending(std::string& sink, bool wait);
  void cancel(std::string* sink);

  UniqueHandle ours_;
  UniqueHandle child_end_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  std::array<char, 64 * 1024> buffer_{};
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace tovik::win32
