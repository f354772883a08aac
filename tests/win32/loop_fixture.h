// The fixture of every test that needs this thread's event loop: its message-only
// window owns the clipboard, receives the hotkey and the tray's messages, and the
// shell posts its work to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/event_loop.h"

namespace tovik::win32::testing {

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    loop_ = std::move(*loop);
  }

  std::unique_ptr<EventLoop> loop_;
};

}  // namespace tovik::win32::testing
