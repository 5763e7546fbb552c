// The executable's resources, linked into this test: the icon group loads at
// the system's sizes, the version record reads back, and the manifest asks
// for common controls 6.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "desktop/facilities/single_instance.hpp"
#include "platform/executable.hpp"

namespace {

// Loads the icon group at each listed size and checks that the colour bitmap has that width and
// height. GetIconInfo hands back two bitmaps, which are deleted here along with the icon.
TEST(WindowsResources, IconGroup32512LoadsAtEverySize) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  EXPECT_NE(::FindResourceW(self, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
  for (int size : {16, 24, 32, 48, 64, 256}) {
    // LoadImageW with these dimensions asks for that size from the group.
    HICON icon = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bm{};
    ASSERT_TRUE(::GetObjectW(info.hbmColor, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, size);
    EXPECT_EQ(bm.bmHeight, size);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
}

TEST(WindowsResources, VersionRecordNamesZarn015) {
  // The version record is read from this test's own executable file, where the resources are
  // linked.
  auto exe = zarn::platform::current_executable().value().wstring();
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource, so the rest can't run.
  DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The root path "\\" gives the fixed-size block. Each DWORD packs two 16-bit parts, the high
  // word first.
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00050000u);  // .5.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00050000u);

  for (auto [key, value] : {std::pair{L"ProductName", L"Zarn"}, {L"FileDescription", L"Zarn"}, {L"FileVersion", L"0.1.5"},
                            {L"ProductVersion", L"0.1.5"}, {L"CompanyName", L"vantolquesmire"}}) {
    wchar_t* text = nullptr;
    // String values are looked up under the named string table block, one path per key.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    ASSERT_TRUE(::VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&text), &len)) << key;
    EXPECT_EQ(std::wstring(text), value);
  }
}

TEST(WindowsResources, ManifestDependsOnCommonControls6) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC res = ::FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(res, nullptr);
  // The manifest resource is not null-terminated, so its length comes from SizeofResource.
  const char* text = static_cast<const char*>(::LockResource(::LoadResource(self, res)));
  std::string manifest(text, ::SizeofResource(self, res));
  // Plain substring searches, so the exact attribute order and quoting in the manifest matter.
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
}

}  // namespace
