# The WebView2 SDK that scripts/setup restores from NuGet
# (cmake/webview2/webview2-sdk.csproj names the version). Defines
# ZARN_WEBVIEW2_FOUND, the interface target zarn_webview2_sdk (its headers,
# with our EventToken.h) and ZARN_WEBVIEW2_LOADER (the loader DLL, x64).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/webview2/webview2-sdk.csproj" _line REGEX "Microsoft.Web.WebView2")
string(REGEX MATCH "Version=\"\\[([^]]+)\\]\"" _ "${_line}")
set(ZARN_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
if(DEFINED ENV{NUGET_PACKAGES})
  set(_packages "$ENV{NUGET_PACKAGES}")
else()
  set(_packages "$ENV{HOME}/.nuget/packages")
endif()
set(ZARN_WEBVIEW2_DIR "${_packages}/microsoft.web.webview2/${ZARN_WEBVIEW2_VERSION}/build/native"
  CACHE PATH "The WebView2 SDK's build/native folder")
set(ZARN_WEBVIEW2_LOADER "${ZARN_WEBVIEW2_DIR}/x64/WebView2Loader.dll")
if(EXISTS "${ZARN_WEBVIEW2_DIR}/include/WebView2.h" AND EXISTS "${ZARN_WEBVIEW2_DIR}/include/WebView2EnvironmentOptions.h"
   AND EXISTS "${ZARN_WEBVIEW2_LOADER}")
  set(ZARN_WEBVIEW2_FOUND TRUE)
  if(NOT TARGET zarn_webview2_sdk)
    add_library(zarn_webview2_sdk INTERFACE)
    target_include_directories(zarn_webview2_sdk SYSTEM INTERFACE
      "${PROJECT_SOURCE_DIR}/zarn-app/src/desktop/win32/sdk" "${ZARN_WEBVIEW2_DIR}/include")
  endif()
else()
  set(ZARN_WEBVIEW2_FOUND FALSE)
endif()
