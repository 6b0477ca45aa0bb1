/*
 * Decodes the window icon from PNG bytes built into the program; the caller owns the returned
 * reference and must release it.
 */
#include "shell/gtk/icon.hpp"

#include <gio/gio.h>

#include "window_icon_png.hpp"

namespace mk::shell {

GdkPixbuf* window_icon() {
  GInputStream* stream = g_memory_input_stream_new_from_data(
      build::kWindowIconPng, static_cast<gssize>(sizeof build::kWindowIconPng), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return icon;
}

}  // namespace mk::shell
