/*
 * Converts a window geometry to JSON text and back. Reading is strict about the size and lenient
 * about the rest: a missing or bad width or height rejects the record, while position, maximized
 * state and zoom fall back to their defaults. What the writer leaves out, the reader fills in with
 * those same defaults.
 */
#include "shell/window/window_state_record.h"

#include <boost/json.hpp>

#include "core/json.h"

namespace tovek::shell {
namespace {

constexpr std::string_view kWindowKey = "main";
// Sizes outside this range come from a broken file, not from a real screen.
constexpr int kMaxDimension = 32768;

// A fraction, a string or a number beyond 32768 either way counts as missing; the range is checked
// before the cast, so the cast cannot truncate.
std::optional<int> int_member(const boost::json::object& obj, std::string_view key) {
  const boost::json::value* v = core::json::find(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) {
    const auto n = v->as_int64();
    if (n < -kMaxDimension || n > kMaxDimension) return std::nullopt;
    return static_cast<int>(n);
  }
  return std::nullopt;
}

}  // namespace

std::string serialize_window_state(const WindowGeometry& geometry) {
  boost::json::object main;
  main["width"] = geometry.width;
  main["height"] = geometry.height;
  // The position is written and read only as a pair; one coordinate alone is dropped.
  if (geometry.x && geometry.y) {
    main["x"] = *geometry.x;
    main["y"] = *geometry.y;
  }
  main["maximized"] = geometry.maximized;
  if (geometry.zoom_percent != 100) main["zoomPercent"] = geometry.zoom_percent;
  boost::json::object root;
  root[kWindowKey] = std::move(main);
  return core::json::canonical_json(root);
}

std::optional<WindowGeometry> parse_window_state(std::string_view text) {
  auto parsed = core::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const boost::json::value* main = core::json::find(parsed->as_object(), kWindowKey);
  if (main == nullptr || !main->is_object()) return std::nullopt;
  const auto& obj = main->as_object();
  WindowGeometry g;
  auto width = int_member(obj, "width");
  auto height = int_member(obj, "height");
  // Zero and negative numbers pass int_member, which serves positions too, so they are refused for
  // sizes here.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  g.width = *width;
  g.height = *height;
  auto x = int_member(obj, "x");
  auto y = int_member(obj, "y");
  if (x && y) {
    g.x = x;
    g.y = y;
  }
  if (const boost::json::value* m = core::json::find(obj, "maximized"); m != nullptr && m->is_bool()) {
    g.maximized = m->as_bool();
  }
  // A zoom out of range is left at 100 rather than refusing the geometry with it.
  if (auto zoom = int_member(obj, "zoomPercent");
      zoom && *zoom >= kSmallestZoomPercent && *zoom <= kLargestZoomPercent) {
    g.zoom_percent = *zoom;
  }
  return g;
}

}  // namespace tovek::shell
