# zarn_test(<target> LABEL <part> SOURCES <files...> [LIBS <libs...>])
# Builds one GoogleTest executable; every test in it carries the part's label,
# and "windows" too in the Windows build, so `ctest -L <part>` runs exactly it.

if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest's sources; build them with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set(ZARN_GTEST_MAIN GTest::gtest_main)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

function(zarn_test target)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock zarn_options)
  set(_labels ${T_LABEL})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND _labels windows)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # ZARN_TEST_WRAPPER_<target>: a command that runs the test program (and
  # its listing) for it, e.g. to set up fixtures around it.
  if(DEFINED ZARN_TEST_WRAPPER_${target})
    get_target_property(_emulator ${target} CROSSCOMPILING_EMULATOR)
    if(NOT _emulator)
      set(_emulator)
    endif()
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ZARN_TEST_WRAPPER_${target}};${_emulator}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are lists, which gtest_discover_tests flattens: set them after the
  # discovered tests have been included.
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  # ZARN_TEST_PROPERTIES_<target>: more test properties, e.g. a RESOURCE_LOCK.
  set(_more "")
  if(DEFINED ZARN_TEST_PROPERTIES_${target})
    set(_more " ${ZARN_TEST_PROPERTIES_${target}}")
  endif()
  file(WRITE "${_script}" "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${_labels}\"${_more})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()

# Everything a test may need to find: the source tree (test data included),
# and the binaries folder (tests, the test engine and the app all land in one
# folder, so "the engine beside our executable" holds for tests too).
add_library(zarn_test_support INTERFACE)
target_compile_definitions(zarn_test_support INTERFACE
  ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZARN_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")

# zarn_test_dir(<dir> <label> [PATTERN <glob>] [MAIN <file>] [LIBS ...]): one
# test executable per *_test.cpp (or per file matching PATTERN). MAIN is the
# entry point when GoogleTest's own won't do (its archive member is then
# not linked).
function(zarn_test_dir dir label)
  cmake_parse_arguments(T "" "TIMEOUT;PATTERN;MAIN" "LIBS" ${ARGN})
  if(NOT T_PATTERN)
    set(T_PATTERN "*_test.cpp")
  endif()
  file(GLOB _files CONFIGURE_DEPENDS "${dir}/${T_PATTERN}")
  zarn_platform_filter(_files ${_files})
  foreach(f ${_files})
    get_filename_component(n ${f} NAME_WE)
    zarn_test(${label}_${n} LABEL ${label} TIMEOUT ${T_TIMEOUT} SOURCES ${f} ${T_MAIN} LIBS ${T_LIBS} zarn_test_support)
    add_dependencies(${label}_${n} zarn-test-engine)
  endforeach()
endfunction()
