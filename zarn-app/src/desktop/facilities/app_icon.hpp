#pragma once
// The application icon, drawn in code so that every size is sharp: an opaque
// dark navy rounded square with, centred on it, an orange half-disc (flat
// side down) above an orange bar. Anti-aliased by 8 x 8 supersampling.
//
// The same drawing serves the tray (32 x 32) and the icon files in
// zarn-app/icons/ (written by tools/make-icons), which give the window icon.

#include <cstdint>
#include <vector>

namespace zarn::desktop {

// size x size pixels, RGBA with 8 bits per channel, rows from the top,
// straight (not premultiplied) alpha: size * size * 4 bytes.
std::vector<std::uint8_t> draw_app_icon(std::uint32_t size);

}  // namespace zarn::desktop
