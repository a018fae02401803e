# pelmor_test(NAME SOURCES file... [LIBS target...])
#
# One GoogleTest binary. On the host every test case becomes its own CTest entry. Under Wine a
# run pays some seconds for its throwaway prefix, so a binary runs as a few shards instead
# (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), each its own entry with its own time
# limit: a crash or a time-out loses one shard, not the rest of the binary. The number of shards
# grows with the test cases written in the sources, one per PELMOR_WINE_SHARD_CASES.
include(GoogleTest)

set(PELMOR_WINE_SHARD_CASES 60 CACHE STRING "Test cases per shard of a test binary under Wine")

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

function(pelmor_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelmor_options ${ARG_LIBS} pelmor_test_support pelmor::gtest)
  target_compile_definitions(${name} PRIVATE PELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    pelmor_count_test_cases(_cases ${ARG_SOURCES})
    math(EXPR _shards "(${_cases} + ${PELMOR_WINE_SHARD_CASES} - 1) / ${PELMOR_WINE_SHARD_CASES}")
    if(_shards LESS_EQUAL 1)
      add_test(NAME ${name} COMMAND ${name})
      set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    else()
      math(EXPR _last "${_shards} - 1")
      foreach(_index RANGE ${_last})
        math(EXPR _number "${_index} + 1")
        set(_test ${name}.shard-${_number}-of-${_shards})
        add_test(NAME ${_test} COMMAND ${name})
        set_tests_properties(${_test} PROPERTIES TIMEOUT 600 ENVIRONMENT
                             "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_index}")
      endforeach()
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# pelmor_uses_pelmorctl(TEST)
#
# For tests that run the built pelmorctl as a person would (support/pelmorctl_run.hpp). Under
# Wine the test is a Windows program, so it gets the tool's path as Windows sees it (the root
# of the file system is drive Z:).
function(pelmor_uses_pelmorctl name)
  set(_pelmorctl ${CMAKE_BINARY_DIR}/bin/pelmorctl${CMAKE_EXECUTABLE_SUFFIX})
  if(WIN32)
    string(REPLACE "/" "\\\\" _pelmorctl "Z:${_pelmorctl}")
  endif()
  target_compile_definitions(${name} PRIVATE PELMORCTL_PATH="${_pelmorctl}")
  add_dependencies(${name} pelmorctl)
endfunction()

# pelmor_test_on_display(NAME)
#
# Under Wine, the runs of test binary NAME (every shard) get an X server of their own: for tests
# that make real windows.
function(pelmor_test_on_display name)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    if(_test STREQUAL name OR _test MATCHES "^${name}\\.shard-")
      set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT PELMOR_WINE_DISPLAY=xvfb)
    endif()
  endforeach()
endfunction()
