# pelmor_test(NAME SOURCES file... [LIBS target...])
#
# One GoogleTest binary. On the host every test case becomes its own CTest entry; under
# Wine the whole binary is one entry, so it pays for its throwaway prefix only once.
include(GoogleTest)

function(pelmor_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelmor_options ${ARG_LIBS} pelmor::gtest)
  target_compile_definitions(${name} PRIVATE PELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
