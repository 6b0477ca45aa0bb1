#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace mk::shell {

// The product icon for the window and the taskbar; null if it cannot be decoded.
GdkPixbuf* window_icon();

}  // namespace mk::shell
