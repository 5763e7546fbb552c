#pragma once
// An RGBA picture (rows from the top, straight alpha) as a wx image.

#include <wx/image.h>

#include <cstdint>
#include <vector>

namespace zarn::desktop::wx {

// `rgba` holds width * height * 4 bytes.
wxImage rgba_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

}  // namespace zarn::desktop::wx
