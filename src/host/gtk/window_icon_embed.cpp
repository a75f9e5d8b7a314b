// Build tool: writes the C++ source that holds icons/32x32.png as raw RGBA pixels.
//
//   corvel_window_icon_embed <32x32.png> <output.cpp>
#include <cstdio>
#include <fstream>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <32x32.png> <output.cpp>\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
  if (image == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  if (gdk_pixbuf_get_width(image) != 32 || gdk_pixbuf_get_height(image) != 32 ||
      gdk_pixbuf_get_bits_per_sample(image) != 8 || gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB) {
    std::fprintf(stderr, "%s: the window icon must be a 32 x 32 RGB(A) image with 8 bits per channel\n", argv[1]);
    return 1;
  }
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);

  std::string out =
      "// Generated from icons/32x32.png by corvel_window_icon_embed; do not edit.\n"
      "#include \"host/gtk/window_icon.hpp\"\n\n"
      "namespace corvel::desktop {\nnamespace {\n\n"
      "constexpr unsigned char kRgba[32 * 32 * 4] = {";
  for (int y = 0; y < 32; ++y) {
    out += "\n   ";
    for (int x = 0; x < 32; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      for (int c = 0; c < 4; ++c) {
        const unsigned value = c < 3 ? p[c] : (alpha ? p[3] : 255u);
        out += ' ' + std::to_string(value) + ',';
      }
    }
  }
  out +=
      "\n};\n\n}  // namespace\n\n"
      "std::span<const unsigned char, 32 * 32 * 4> window_icon_rgba() { return kRgba; }\n\n"
      "}  // namespace corvel::desktop\n";
  g_object_unref(image);

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
