// Ending the program on SIGTERM or SIGINT without leaving children behind: the
// children `run` waits for live in process groups of their own (so Ctrl+C in a
// terminal does not reach them), and would otherwise outlive the program.
#pragma once

namespace tovik::posix {

/// From now on SIGTERM and SIGINT end the children that runs wait for (see
/// end_running_children), then the process, with exit code 128 + the signal's
/// number, as a shell reports a program that a signal ended. Nothing else needs
/// finishing: log lines are flushed one by one and settings.json is only ever
/// replaced whole.
void end_on_termination_signals();

}  // namespace tovik::posix
