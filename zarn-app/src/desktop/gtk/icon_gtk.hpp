#pragma once
// RGBA pictures as GdkPixbufs, for the window icon and the tray icon.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace zarn::desktop::gtk {

// A new pixbuf holding a copy of `rgba` (width * height * 4 bytes, rows from
// the top, straight alpha); the caller unrefs it. Null when the size is wrong.
GdkPixbuf* pixbuf_from_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

}  // namespace zarn::desktop::gtk
