#pragma once
// The application icon, drawn in code so that every size is sharp: an opaque
// dark navy rounded square with, centred on it, an orange half-disc (flat
// side down) above an orange bar. Anti-aliased by 8 x 8 supersampling.
//
// The same drawing serves the tray (32 x 32), the window icon and the icon
// files in zarn-app/icons/ (written by tools/make-icons).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn::desktop {

// size x size pixels, RGBA with 8 bits per channel, rows from the top,
// straight (not premultiplied) alpha: size * size * 4 bytes.
std::vector<std::uint8_t> draw_app_icon(std::uint32_t size);

// ---- icon files ---------------------------------------------------------

// A PNG file (8-bit RGBA, no interlace) of an RGBA image.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
// A Windows .ico of the icon at 16, 24, 32, 48, 64 and 256 px, 32 bits per
// pixel (the 256 px image as PNG, the others as DIBs).
std::vector<std::uint8_t> encode_ico();
// A macOS .icns of the icon from 16 to 512 px (PNG entries, 1x and 2x).
std::vector<std::uint8_t> encode_icns();

// Every file of the icons folder by name: "32x32.png", "128x128.png",
// "128x128@2x.png", "icon.icns", "icon.ico".
std::map<std::string, std::vector<std::uint8_t>> icon_files();

}  // namespace zarn::desktop
