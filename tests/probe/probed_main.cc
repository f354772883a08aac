// build/tovik_probed: the program with the page probe, for the end-to-end tests.
#include "linux_program.h"
#include "page_probe.h"

int main(int argc, char** argv) {
  return tovik::run_linux_program(argc, argv, tovik::start_page_probe);
}
