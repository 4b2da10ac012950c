// Build-time tool, built for the build machine: renders the product logo (SVG) at the sizes Windows uses
// and writes them as one icon file, each size a PNG entry (the form Windows reads since Vista).
// usage: make_icon LOGO.svg OUT.ico
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool render_png(const char* svg_path, int size, std::string& png) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(svg_path, size, size, FALSE, &error);
  if (pixbuf == nullptr) {
    if (error != nullptr) {
      std::fprintf(stderr, "make_icon: %s\n", error->message);
      g_error_free(error);
    }
    return false;
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  if (ok) png.assign(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return ok;
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icon LOGO.svg OUT.ico\n");
    return 2;
  }
  const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
  std::vector<std::string> images;
  for (int size : sizes) {
    std::string png;
    if (!render_png(argv[1], size, png)) return 1;
    images.push_back(std::move(png));
  }
  const std::size_t count = images.size();
  std::string ico;
  put16(ico, 0);  // reserved
  put16(ico, 1);  // an icon
  put16(ico, static_cast<std::uint16_t>(count));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const int size = sizes[i];
    ico.push_back(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    ico.push_back(static_cast<char>(size >= 256 ? 0 : size));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<std::uint32_t>(images[i].size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& png : images) ico += png;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make_icon: could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
