# Warnings, sanitizers and the header-only dependencies, shared by every target.

add_library(zarn_options INTERFACE)
target_compile_options(zarn_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers -Wno-mismatched-new-delete)

if(ZARN_SANITIZE)
  target_compile_options(zarn_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zarn_options INTERFACE -fsanitize=address,undefined)
endif()

# Fuzzing: every library is instrumented for coverage; the fuzzers' own
# executables add libFuzzer's main. Clang 14 cannot emit UBSan's function-type
# check in coroutines ("cannot represent a difference across sections").
if(ZARN_FUZZ)
  target_compile_options(zarn_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zarn_options INTERFACE -fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# Header-only libraries. In the Windows cross-build /usr/include must not be on
# the include path (it drags Linux headers in), so each one gets a folder of
# its own made of links.
add_library(zarn_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_hdr "${CMAKE_BINARY_DIR}/third-party-include")
  file(MAKE_DIRECTORY "${_hdr}")
  foreach(_item asio asio.hpp nlohmann tl)
    if(NOT EXISTS "${_hdr}/${_item}")
      file(CREATE_LINK "/usr/include/${_item}" "${_hdr}/${_item}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(zarn_headers SYSTEM INTERFACE "${_hdr}")
  target_compile_definitions(zarn_headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_libraries(zarn_headers INTERFACE ws2_32 mswsock)
endif()
target_compile_definitions(zarn_headers INTERFACE ASIO_NO_DEPRECATED)
# Under clang Asio looks for coroutines in libc++ only; libstdc++ has them too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_CROSSCOMPILING)
  target_compile_definitions(zarn_headers INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
target_link_libraries(zarn_headers INTERFACE Threads::Threads)

# The version, from project(): one generated header for code and resources.
set(ZARN_GENERATED_INCLUDE "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.hpp.in" "${ZARN_GENERATED_INCLUDE}/zarn/version.hpp" @ONLY)
target_include_directories(zarn_headers INTERFACE "${ZARN_GENERATED_INCLUDE}")

# zarn_library(<name> <sources...>): a static library built with the
# project's options.
function(zarn_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE zarn_options)
endfunction()

# Platform-specific files end in _posix or _windows before their extension.
function(zarn_platform_filter out)
  set(_kept)
  foreach(f ${ARGN})
    if(WIN32 AND f MATCHES "_posix(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_windows(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND _kept ${f})
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

