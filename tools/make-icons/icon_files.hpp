#pragma once
// The icon files of zarn-app/icons, encoded from the application icon's
// drawing (desktop/facilities/app_icon.hpp). Build-time only: the program
// itself bundles the files and never encodes them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn::icons {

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

}  // namespace zarn::icons
