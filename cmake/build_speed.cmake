# Build speed: precompiled headers of the heavy header-only libraries and
# unity builds of the test programs and the larger libraries
# (docs/building.md).  Both are on by default and change nothing but the
# time a build takes.
#
#   xelpxi_precompile(<target> <library>...)
#       Precompiles, for <target>, the headers of each <library> named:
#       gtest (GoogleTest), gmock (GoogleMock), json (nlohmann-json), cli11,
#       httplib (cpp-httplib), and the standard headers every file uses.
#       A target whose files use a library only in some of them still gains:
#       the header is parsed once instead of once per file.
#   xelpxi_test_program(<target> [<library>...])
#       A test program: xelpxi_precompile(<target> gtest <library>...), and
#       its own files compiled with light optimisation and line-level debug
#       information (-Og -g1) in the optimised configurations, which halves
#       their compile time; the library and simulator objects it links keep
#       the configuration's flags.  NO_PRECOMPILE: the optimisation only.
#   xelpxi_unity_build(<target>)
#       Compiles <target>'s files in batches of XELPXI_UNITY_BATCH_SIZE.  The
#       files of a batch share one translation unit: names in an anonymous
#       namespace (and file-scope using-declarations) must not clash with
#       another file's; what several files share is defined once in a header.
#       A file that cannot share one is kept apart with the source property
#       SKIP_UNITY_BUILD_INCLUSION.  For targets of many files that parse the
#       same heavy headers (the test programs, the command, the panel, the
#       C++ layer, the simulated chassis, the Python module).
#       -DXELPXI_UNITY_BATCH_SIZE=0 puts each target in one batch: every
#       clash at once.
option(XELPXI_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" ON)
option(XELPXI_UNITY_BUILD "Compile the test programs and the larger libraries in unity batches" ON)
option(XELPXI_LIGHT_TEST_OPTIMISATION "Compile the test programs' own files with -Og -g1 in optimised builds" ON)
set(XELPXI_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch (0: a whole target in one)")
option(XELPXI_LINE_DEBUG_INFO "Line-level debug information only (-g1) in the Debug and RelWithDebInfo configurations" OFF)

# Line tables only: backtraces and sanitizer reports keep their files and
# lines, a debugger loses the variables; the optimised objects take a third
# less time to compile.  The test command's configurations use it.
if(XELPXI_LINE_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<OR:$<CONFIG:Debug>,$<CONFIG:RelWithDebInfo>>:-g1>)
endif()

function(xelpxi_precompile target)
  if(NOT XELPXI_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers <algorithm> <chrono> <cstdint> <cstdio> <cstring> <functional> <map> <memory>
              <optional> <string> <string_view> <thread> <utility> <vector>)
  foreach(library IN LISTS ARGN)
    if(library STREQUAL gtest)
      list(APPEND headers <gtest/gtest.h>)
    elseif(library STREQUAL gmock)
      list(APPEND headers <gmock/gmock.h>)
    elseif(library STREQUAL json)
      list(APPEND headers <nlohmann/json.hpp>)
    elseif(library STREQUAL cli11)
      list(APPEND headers <CLI/CLI.hpp>)
    elseif(library STREQUAL httplib)
      list(APPEND headers <httplib.h>)
    else()
      message(FATAL_ERROR "xelpxi_precompile: no headers known for '${library}'")
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

function(xelpxi_unity_build target)
  if(XELPXI_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${XELPXI_UNITY_BATCH_SIZE})
  endif()
endfunction()

function(xelpxi_test_program target)
  set(libraries ${ARGN})
  if(NOT "NO_PRECOMPILE" IN_LIST libraries)
    xelpxi_precompile(${target} gtest ${libraries})
  endif()
  if(XELPXI_LIGHT_TEST_OPTIMISATION AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      $<$<OR:$<CONFIG:RelWithDebInfo>,$<CONFIG:Release>,$<CONFIG:MinSizeRel>>:-Og -g1>)
  endif()
endfunction()
