/*
 * Pins the program's identity strings and the main window's starting description to literal
 * values, so a change to either must be made here too.
 */
#include "core/app_identity.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/main_window.h"

namespace tovik {
namespace {

TEST(AppIdentity, IdentityAndWindowAreTheProgramsOwn) {
  const AppIdentity& app = app_identity();
  EXPECT_EQ(app.product_name, "tovik");
  EXPECT_EQ(app.version, TOVIK_VERSION);
  EXPECT_EQ(app.identifier, "com.orvanstead.tovik");
  EXPECT_EQ(app.description, "Screenshot to WSL path inserter");
  EXPECT_EQ(app.author, "orvanstead");

  const WindowDescription& w = main_window_description();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "tovik");
  // Comparing as a pair makes a failure print width and height together.
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(320, 156));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(280, 116));
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  // The flags are joined with ||, so one that turns true fails the line without saying which.
  EXPECT_FALSE(w.decorations || w.transparent || w.always_on_top);
  EXPECT_TRUE(w.shadow && w.skip_taskbar && w.visible && w.focused);
  EXPECT_FALSE(w.drag_drop_handling || w.zoom_hotkeys);
}

}  // namespace
}  // namespace tovik
