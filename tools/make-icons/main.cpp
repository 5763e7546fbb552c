// Writes the application's icon files into a folder:
//   zarn-make-icons <folder>        (the repository keeps them in zarn-app/icons)
// The drawing lives in desktop/facilities/app_icon.cpp, the file formats in
// icon_files.cpp; a test checks that the committed files equal this output.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "icon_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarn-make-icons <folder>\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const auto& [name, bytes] : zarn::icons::icon_files()) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "zarn-make-icons: cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
