// Build-time writer of the installed desktop files, from the same code and the same logo the program
// uses for its per-user entry, so the two cannot drift apart.
//   tovek_desktop_files entry OUT EXEC   the desktop entry launching EXEC (a bare name is looked up on PATH)
//   tovek_desktop_files png SIZE OUT     the icon drawn at SIZE x SIZE pixels
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "shell/app/desktop_entry.h"
#include "shell_icon_data.h"

namespace {

bool write_text(const char* path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

bool write_png(int size, const char* path) {
  const std::string_view svg = tovek::shell::assets::app_icon_svg();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return false;
  gdk_pixbuf_loader_set_size(loader, size, size);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  ok = pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == size && gdk_pixbuf_get_height(pixbuf) == size &&
       gdk_pixbuf_save(pixbuf, path, "png", nullptr, nullptr);
  return ok;
}

int usage() {
  std::fprintf(stderr, "usage: tovek_desktop_files entry OUT EXEC | png SIZE OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view what = argv[1];
  bool ok = false;
  if (what == "entry" && argc == 4) {
    ok = write_text(argv[2], tovek::shell::desktop_entry_text(argv[3]));
  } else if (what == "png" && argc == 4) {
    const int size = std::atoi(argv[2]);
    if (size < 8 || size > 1024) return usage();
    ok = write_png(size, argv[3]);
  } else {
    return usage();
  }
  if (!ok) std::fprintf(stderr, "tovek_desktop_files: could not write %s\n", argv[argc - 1]);
  return ok ? 0 : 1;
}
