# pelmor_test(NAME SOURCES file... [LIBS target...])
#
# One GoogleTest binary, run as a few shards (GoogleTest's GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), each its own CTest entry with its own time limit: a crash or a time-out
# loses one shard, not the rest of the binary. The number of shards grows with the test cases
# written in the sources. Under Wine a run pays some seconds for its throwaway prefix, so a shard
# holds PELMOR_WINE_SHARD_CASES cases; on the host a run of a sanitized program of some hundreds
# of megabytes pays about half a second to start, which one process per case paid over two
# thousand times, so a shard holds PELMOR_HOST_SHARD_CASES. One case by name:
# `build/host/bin/NAME --gtest_filter=Suite.Case`.
set(PELMOR_WINE_SHARD_CASES 60 CACHE STRING "Test cases per shard of a test binary under Wine")
set(PELMOR_HOST_SHARD_CASES 24 CACHE STRING "Test cases per shard of a host test binary")

# pelmor_count_test_cases(OUT file...): the TEST, TEST_F, TEST_P and TYPED_TEST lines of the
# files (a parameterised test counts once, however many cases it makes).
function(pelmor_count_test_cases out)
  set(_count 0)
  foreach(_source IN LISTS ARGN)
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${_path} _lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    list(LENGTH _lines _found)
    math(EXPR _count "${_count} + ${_found}")
  endforeach()
  set(${out} ${_count} PARENT_SCOPE)
endfunction()

# The Windows test programs' own compile options (see pelmor_test).
set(PELMOR_WINDOWS_TEST_OPTIONS -Og -g0 -Wno-maybe-uninitialized)

# pelmor_test_precompiled_header()
#
# With PELMOR_PRECOMPILED_HEADERS, the test programs' units start from
# tests/support/precompiled.hpp, compiled once for all of them by this object library (of one
# empty source): most of a test unit's time was the parse of those headers (a unit of three files
# of the feature flags' tests 40.6 -> 31.3 s on the host; a unit that uses none of them pays some
# 3.7 s for the header). g++ takes the header only where every definition it was made under is
# defined the same way, so the library is compiled as a test program is (the support library
# brings Asio's and fmt's definitions to every one, and on Windows the test programs' own
# options). A test program compiled otherwise sets PELMOR_TEST_PRECOMPILED to OFF; without that
# its build stops at g++'s "-Winvalid-pch" report. Named with angle brackets, so the generated
# header that includes it holds no checkout path and the compiler cache serves it, and each unit
# after it, to a clone at another path.
function(pelmor_test_precompiled_header)
  if(NOT PELMOR_PRECOMPILED_HEADERS)
    return()
  endif()
  # CMake makes a target's precompiled header only for a target with a source of its own.
  set(_anchor ${CMAKE_CURRENT_BINARY_DIR}/pelmor_test_precompiled.cpp)
  file(CONFIGURE OUTPUT ${_anchor} CONTENT "// The test programs' precompiled header is made here.\n")
  add_library(pelmor_test_precompiled OBJECT ${_anchor})
  target_link_libraries(pelmor_test_precompiled PRIVATE pelmor_options pelmor_context pelmor_windows
                        pelmor_test_support pelmor::gtest)
  if(WIN32)
    target_compile_options(pelmor_test_precompiled PRIVATE ${PELMOR_WINDOWS_TEST_OPTIONS})
  endif()
  target_precompile_headers(pelmor_test_precompiled PRIVATE <support/precompiled.hpp>)
endfunction()

function(pelmor_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelmor_options ${ARG_LIBS} pelmor_test_support pelmor::gtest)
  set_property(TARGET ${name} PROPERTY PELMOR_UNITY_BATCH ${PELMOR_UNITY_TEST_BATCH})
  if(WIN32)
    # Nothing reads a test program's debug information under Wine, and the MinGW linker spent
    # three quarters of each link writing it (a test program of some 290 MB instead of 40).
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
    # And LLD links them, with the start-up files and libraries the compiler's own linker would
    # take (cmake/mingw-lld-link.sh): a test program in 0.3 s instead of 3 to 5, eighty of them
    # in every build. The programs that ship keep the MinGW linker.
    if(PELMOR_MINGW_LLD)
      set_property(TARGET ${name} PROPERTY RULE_LAUNCH_LINK
                   "${PROJECT_SOURCE_DIR}/cmake/mingw-lld-link.sh ${PELMOR_MINGW_LLD}")
    endif()
    # The tests' own sources are compiled with light optimisation and, as their debug
    # information is dropped at the link anyway, without it: over a quarter less compile time
    # than the product's settings. The libraries under test are compiled as they ship. At -O1
    # g++ 12 takes optional shared pointers for maybe uninitialized where -O2 and the host's -O0
    # do not; the product's code keeps that warning.
    target_compile_options(${name} PRIVATE ${PELMOR_WINDOWS_TEST_OPTIONS})
  endif()
  # The shards are counted once the folder has added every source (target_sources after this);
  # a deferred call's arguments are read when it runs, so the name goes in as text now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _pelmor_add_test_shards [[${name}]])")
endfunction()

# _pelmor_add_test_shards(NAME): the CTest entries of test binary NAME, from its sources' cases;
# and its units' precompiled header (pelmor_test_precompiled_header), unless it asks for none.
function(_pelmor_add_test_shards name)
  get_target_property(_precompiled ${name} PELMOR_TEST_PRECOMPILED)
  if(TARGET pelmor_test_precompiled AND NOT _precompiled STREQUAL "OFF")
    target_precompile_headers(${name} REUSE_FROM pelmor_test_precompiled)
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(_per_shard ${PELMOR_WINE_SHARD_CASES})
  else()
    set(_per_shard ${PELMOR_HOST_SHARD_CASES})
  endif()
  # A test program whose run takes long says so (its PELMOR_TEST_COST, in seconds), so that CTest
  # starts its entries first instead of last in a fresh clone, where it has no times of its own.
  get_target_property(_cost ${name} PELMOR_TEST_COST)
  if(_cost)
    set(_cost COST ${_cost})
  else()
    set(_cost "")
  endif()
  get_target_property(_sources ${name} SOURCES)
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  pelmor_count_test_cases(_cases ${_sources})
  math(EXPR _shards "(${_cases} + ${_per_shard} - 1) / ${_per_shard}")
  if(_shards LESS_EQUAL 1)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ${_cost})
  else()
    math(EXPR _last "${_shards} - 1")
    foreach(_index RANGE ${_last})
      math(EXPR _number "${_index} + 1")
      set(_test ${name}.shard-${_number}-of-${_shards})
      add_test(NAME ${_test} COMMAND ${name})
      set_tests_properties(${_test} PROPERTIES TIMEOUT 600 ${_cost} ENVIRONMENT
                           "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_index}")
    endforeach()
  endif()
endfunction()

# pelmor_uses_pelmorctl(TEST)
#
# For tests that run the built pelmorctl as a person would (support/pelmorctl_run.hpp): the tool
# is built first. Its path comes from pelmor_checkout_paths.
function(pelmor_uses_pelmorctl name)
  add_dependencies(${name} pelmorctl)
endfunction()

# pelmor_checkout_paths_library()
#
# pelmor_checkout_paths (tests/support/checkout_paths.hpp): where the checkout, what the build
# made (the programs and libraries in its bin folder, pelmorctl, the compiled front end) are, for
# the tests and benchmarks. The paths go into this
# one library's command line only: a test unit's command line holding the checkout's path would
# miss the compiler cache in every clone at another path. Under Wine the tests are Windows
# programs, so they get the paths of what the build made as Windows sees them (the root of the
# file system is drive Z:).
function(pelmor_checkout_paths_library)
  get_property(_frontend_build GLOBAL PROPERTY PELMOR_FRONTEND_BUILD_DIR)
  add_library(pelmor_checkout_paths STATIC ${CMAKE_SOURCE_DIR}/tests/support/checkout_paths.cpp)
  target_include_directories(pelmor_checkout_paths PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(pelmor_checkout_paths PRIVATE pelmor_options pelmor_base)
  if(WIN32)
    set(_on_drive_z 1)
  else()
    set(_on_drive_z 0)
  endif()
  target_compile_definitions(pelmor_checkout_paths PRIVATE
    PELMOR_CHECKOUT_DIR="${CMAKE_SOURCE_DIR}" PELMOR_EXECUTABLE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}"
    PELMOR_FRONTEND_DIR="${_frontend_build}" PELMOR_BUILD_DIR="${CMAKE_BINARY_DIR}"
    PELMOR_TEST_PATHS_ON_DRIVE_Z=${_on_drive_z})
endfunction()

# pelmor_test_on_display(NAME)
#
# Under Wine, the runs of test binary NAME (every shard) get an X server of their own: for tests
# that make real windows.
function(pelmor_test_on_display name)
  # After the binary's shards exist (they are added at the end of the folder).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _pelmor_test_on_display [[${name}]])")
endfunction()

function(_pelmor_test_on_display name)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    if(_test STREQUAL name OR _test MATCHES "^${name}\\.shard-")
      set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT PELMOR_WINE_DISPLAY=xvfb)
    endif()
  endforeach()
endfunction()
