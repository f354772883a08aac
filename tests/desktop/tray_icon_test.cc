/*
 * Tests GtkTray against a real notification area, from creation and its failures to clicks and
 * menu choices. create() connects the tray's callbacks to an Events object, click_icon() sends
 * real pointer input, and the tests pump the GTK loop until the callbacks have run. A
 * NotificationArea is declared before the tray, so it is running when the icon is created and goes
 * only after the tray has gone. The first test needs the opposite, a display without any such
 * area.
 */
#include "platform/gtk/tray_icon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "desktop_env.h"

namespace tovik::gtk {
namespace {

using namespace testing;

const std::vector<TrayMenuItem> kItems = {
    {"first", "First Item"}, {"second", "Second Item"}, {"third", "Third Item"}};

// Four bytes per pixel, so 32 by 32 gives 4096 bytes. The fourth byte is the alpha value; left at
// 0 the square would be invisible.
RgbaImage square_icon() {
  RgbaImage icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
    icon.pixels[i] = 30;
    icon.pixels[i + 1] = 140;
    icon.pixels[i + 2] = 230;
    icon.pixels[i + 3] = 255;
  }
  return icon;
}

// The tray's callbacks hold a reference to this object, so it must stay alive while the loop can
// deliver events.
struct Events {
  std::vector<std::string> menu;
  std::vector<TrayClick> clicks;
};

std::expected<void, std::string> create(GtkTray& tray, Events& events,
                                        const RgbaImage& icon = square_icon()) {
  return tray.create(
      "tovik-tray", kItems, icon, "",
      [&events](const std::string& id) { events.menu.push_back(id); },
      [&events](TrayClick click) { events.clicks.push_back(click); });
}

// Clicks the icon once the notification area shows it: being embedded comes a
// little before being mapped and placed.
std::string click_icon(const GtkTray& tray, int button) {
  const std::string xid = std::to_string(tray.x11_window());
  EXPECT_TRUE(pump_until(
      [&] { return run_command("xwininfo -id " + xid).find("IsViewable") != std::string::npos; }));
  // A viewable window may still be moved by the panel, and the click position is relative to it.
  pump_for(200ms);
  return run_command("xdotool mousemove --window " + xid + " 6 6 click " + std::to_string(button));
}

TEST(TrayTest, CreationFailsWithoutANotificationArea) {
  // An area that is already running would let creation succeed and make this test meaningless.
  ASSERT_FALSE(selection_owned("_NET_SYSTEM_TRAY_S0"));
  GtkTray tray(std::chrono::milliseconds(500));
  Events events;
  auto created = create(tray, events);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "no notification area (system tray) runs on this display");
  EXPECT_EQ(tray.x11_window(), 0u);
}

TEST(TrayTest, LeftClickIsDeliveredAsPressThenRelease) {
  NotificationArea area;
  ASSERT_TRUE(area.running());
  GtkTray tray;
  Events events;
  auto created = create(tray, events);
  ASSERT_TRUE(created.has_value()) << created.error();
  ASSERT_NE(tray.x11_window(), 0u);

  click_icon(tray, 1);
  // Waits for both halves of the click; the exact comparison then rejects a wrong order or an
  // extra event.
  ASSERT_TRUE(pump_until([&] { return events.clicks.size() >= 2; }));
  EXPECT_EQ(events.clicks, (std::vector{TrayClick::LeftDown, TrayClick::LeftUp}));
  EXPECT_FALSE(gtk_widget_get_visible(tray.menu())) << "a left click must not open the menu";
  EXPECT_TRUE(events.menu.empty());
}

TEST(TrayTest, RightClickOpensTheMenuWithTheItemsInOrder) {
  NotificationArea area;
  ASSERT_TRUE(area.running());
  GtkTray tray;
  Events events;
  ASSERT_TRUE(create(tray, events).has_value());

  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  for (GList* child = children; child; child = child->next) {
    labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
  }
  // Frees only the list; the menu items still belong to the menu.
  g_list_free(children);
  EXPECT_EQ(labels, (std::vector<std::string>{"First Item", "Second Item", "Third Item"}));

  click_icon(tray, 3);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(tray.menu()); }));
  ASSERT_FALSE(events.clicks.empty());
  // Only the first event is checked, so others may follow the right click.
  EXPECT_EQ(events.clicks.front(), TrayClick::Right);

  // The open menu has the keyboard: the third item is three steps down.
  run_command("xdotool key Down Down Down Return");
  ASSERT_TRUE(pump_until([&] { return !events.menu.empty(); }));
  // The callback gets the item's id, not its label "Third Item".
  EXPECT_EQ(events.menu, (std::vector<std::string>{"third"}));
}

TEST(TrayTest, RejectsAnIconWhosePixelsDoNotMatchItsSize) {
  NotificationArea area;
  ASSERT_TRUE(area.running());
  GtkTray tray;
  Events events;
  RgbaImage broken = square_icon();
  // Leaves 100 bytes where 32 by 32 pixels need 4096. The area is running, so the error can only
  // come from the picture.
  broken.pixels.resize(100);
  auto created = create(tray, events, broken);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "unusable tray image: the picture is not 32x32 RGBA pixels");
}

TEST(TrayTest, BuildsWithoutAnImage) {
  NotificationArea area;
  ASSERT_TRUE(area.running());
  GtkTray tray;
  Events events;
  // An empty image counts as no picture and is accepted, unlike one whose size and pixels
  // disagree.
  auto created = create(tray, events, RgbaImage{});
  EXPECT_TRUE(created.has_value()) << created.error();
}

}  // namespace
}  // namespace tovik::gtk
