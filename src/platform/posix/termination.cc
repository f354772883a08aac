#include "termination.h"

#include <signal.h>
#include <unistd.h>

#include "process_runner.h"

namespace tovik::posix {
namespace {

extern "C" void on_termination_signal(int signal_number) {
  end_running_children();
  ::_exit(128 + signal_number);
}

}  // namespace

void end_on_termination_signals() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  // The other signal waits while one is handled: the children are ended once.
  ::sigemptyset(&action.sa_mask);
  ::sigaddset(&action.sa_mask, SIGTERM);
  ::sigaddset(&action.sa_mask, SIGINT);
  for (int signal_number : {SIGTERM, SIGINT}) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace tovik::posix
