#include "platform/win32/stack_thread.h"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/handles.h"
#include "platform/win32/system_error.h"

namespace tovik::win32 {
namespace {

unsigned __stdcall thread_entry(void* data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // Nothing may unwind out of a thread entry.
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> work) {
  if (stack_bytes > 0xFFFFFFFFu) return std::unexpected(system_message(ERROR_INVALID_PARAMETER));
  // _beginthreadex rather than CreateThread: the C runtime sets up its per-thread state.
  // The size is the reservation, not the first commit, as for the main thread's stack.
  const auto started = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry,
                                        &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) return std::unexpected(std::string(std::strerror(errno)));
  const UniqueHandle thread(reinterpret_cast<HANDLE>(started));
  ::WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace tovik::win32
