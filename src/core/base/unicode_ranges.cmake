# Reads the code-point ranges of one property from a file of the Unicode database, whose lines
# look like "0041..005A    ; Alphabetic # L&  [26] ..." or "00AA          ; Alphabetic".
# `property_regex` may name several values ("Mn|Mc"). Sets `out_var` to a list of
# "FIRST..LAST" in hexadecimal as the file writes them (LAST is FIRST for a single code point),
# in the file's order. A property with no lines fails the build: the file is not what we read.
function(read_unicode_ranges file property_regex out_var)
  set(line_regex "^([0-9A-F]+)(\\.\\.([0-9A-F]+))? *; (${property_regex}) ")
  file(STRINGS "${file}" lines REGEX "${line_regex}")
  if(NOT lines)
    message(FATAL_ERROR "no lines for ${property_regex} in ${file}")
  endif()
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${line_regex}" matched "${line}")
    set(first "${CMAKE_MATCH_1}")
    set(last "${CMAKE_MATCH_3}")
    if(last STREQUAL "")
      set(last "${first}")
    endif()
    list(APPEND found "${first}..${last}")
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
