// The record of the window "main" in ".window-state.json": size, position and maximized state. Free of
// any toolkit, so that every platform's window keeps the same file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovek::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";
// The page zoom the window keeps, in percent.
inline constexpr int kSmallestZoomPercent = 30;
inline constexpr int kLargestZoomPercent = 300;

struct WindowGeometry {
  int width = 0;  // inner size, logical pixels
  int height = 0;
  std::optional<int> x;  // position of the window's origin on the screen, when known
  std::optional<int> y;
  bool maximized = false;
  int zoom_percent = 100;  // the page zoom

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The file's text: {"main":{"height":...,"maximized":...,"width":...,"x":...,"y":...}}, with
// "zoomPercent" in it when the zoom is not 100.
std::string serialize_window_state(const WindowGeometry& geometry);
// The geometry of "main" from the file's text; nullopt for text that is not such a record or has
// sizes that make no sense.
std::optional<WindowGeometry> parse_window_state(std::string_view text);

}  // namespace tovek::shell
