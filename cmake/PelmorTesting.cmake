# pelmor_test(NAME SOURCES file... [LIBS target...])
#
# One GoogleTest binary. On the host every test case becomes its own CTest entry; under
# Wine the whole binary is one entry, so it pays for its throwaway prefix only once.
include(GoogleTest)

function(pelmor_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelmor_options ${ARG_LIBS} pelmor_test_support pelmor::gtest)
  target_compile_definitions(${name} PRIVATE PELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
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
