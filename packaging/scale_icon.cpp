// Build-time tool: the window's one icon image scaled to the sizes a desktop
// icon theme asks for.
//   scale_icon <source.png> <theme folder> <name> <size>...
// writes <theme folder>/<N>x<N>/apps/<name>.png for each size N.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <source.png> <theme folder> <name> <size>...\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!source) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const std::string edge = std::to_string(size);
    const std::string dir = std::string(argv[2]) + "/" + edge + "x" + edge + "/apps";
    const std::string path = dir + "/" + argv[3] + ".png";
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
      std::perror(dir.c_str());
      return 1;
    }
    // HYPER filters over every source pixel a target pixel covers: a 16 px
    // icon from 1024 px keeps its shape instead of aliasing.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    if (!scaled || !gdk_pixbuf_save(scaled, path.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error ? error->message : "cannot scale");
      return 1;
    }
    g_object_unref(scaled);
  }
  g_object_unref(source);
  return 0;
}
