// The screenshot corpus: pictures like the ones the encoder gets from the
// clipboard, painted by our own code (Cairo and Pango) so that nothing is
// downloaded or committed. Each scene lays itself out for any size.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovik::corpus {

enum class Scene { Editor, Terminal, WebPage, DarkInterface, Desktop, Photograph };

inline constexpr std::array<Scene, 6> kScenes = {Scene::Editor,  Scene::Terminal,
                                                 Scene::WebPage, Scene::DarkInterface,
                                                 Scene::Desktop, Scene::Photograph};

/// A short lower-case name: "editor", "terminal", "web-page", "dark-ui", "desktop", "photo".
std::string_view scene_name(Scene scene);

/// The scene painted at `width` x `height`, as straight RGBA bytes, top row
/// first. The same arguments give the same bytes on a given system (fonts and
/// the font renderer's version shape the text).
std::vector<std::uint8_t> render(Scene scene, int width, int height);

}  // namespace tovik::corpus
