// The desktop tests share one GTK display; the `run` wrapper gives them an Xvfb
// server of their own.
#include <gtest/gtest.h>

#include <cstdio>

#include "desktop_env.h"
#include "platform/gtk/event_loop.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (auto ready = tovik::gtk::init_gtk(); !ready) {
    std::fprintf(stderr, "desktop tests need an X display: %s\n", ready.error().c_str());
    return 1;
  }
  tovik::testing::start_window_manager();
  return RUN_ALL_TESTS();
}
