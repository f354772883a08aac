#include "core/operations.h"

#include <gtest/gtest.h>

#include "core/tray.h"

namespace tovik {
namespace {

// The tray's items and the page's commands that do the same thing are one row: the
// same work, whichever of them asks.
TEST(Operations, TheTrayAndThePageShareOneRowPerOperation) {
  const std::pair<std::string_view, std::string_view> shared[] = {
      {"trigger_capture", "trigger_capture"},
      {"toggle_storage_mode", "toggle_storage_mode"},
      {"reload_settings", "reload_settings"},
      {"open_config", "open_config"},
      {"quit_app", "quit"},
  };
  for (const auto& [command, item] : shared) {
    SCOPED_TRACE(command);
    const Operation* by_command = operation_for_command(command);
    ASSERT_NE(by_command, nullptr);
    EXPECT_EQ(by_command, operation_for_menu_item(item));
  }
  for (const TrayMenuItem& item : tray_menu_items()) {
    EXPECT_NE(operation_for_menu_item(item.id), nullptr) << item.id;
  }
  EXPECT_EQ(operation_for_command("toggle_window"), nullptr) << "the tray's own item";
  EXPECT_EQ(operation_for_menu_item("hide_app"), nullptr) << "the page's own command";
  EXPECT_EQ(operation_for_command(""), nullptr);
  EXPECT_EQ(operation_for_menu_item(""), nullptr);
}

}  // namespace
}  // namespace tovik
