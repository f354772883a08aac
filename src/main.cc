/*
 * Hands the command line to run_linux_program and returns its exit code.
 */
#include "linux_program.h"

int main(int argc, char** argv) { return tovik::run_linux_program(argc, argv); }
