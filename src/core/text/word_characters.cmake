# Writes the table of Unicode word characters (what "\w" and "\b" of a regular expression
# mean in Unicode mode): Alphabetic, the marks Mn, Mc and Me, the decimal digits Nd, the
# connector punctuation Pc, and Join_Control.
#
#   cmake -DDERIVED_CORE=.../DerivedCoreProperties.txt
#         -DGENERAL_CATEGORY=.../extracted/DerivedGeneralCategory.txt
#         -DPROP_LIST=.../PropList.txt -DOUTPUT=file.inc [-DTABLE=alphanumeric]
#         -P word_characters.cmake
#
# With TABLE=alphanumeric it writes the alphanumeric characters instead (Alphabetic and the
# numbers Nd, Nl and No), as kAlphanumericRanges.
#
# Runs at build time, so the table follows the installed Unicode database (Debian's
# unicode-data). The output is one sorted list of disjoint ranges for a binary search.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../base/unicode_ranges.cmake")

foreach(var DERIVED_CORE GENERAL_CATEGORY PROP_LIST OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "word_characters.cmake: ${var} is not set")
  endif()
endforeach()
foreach(input "${DERIVED_CORE}" "${GENERAL_CATEGORY}" "${PROP_LIST}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "word_characters.cmake: ${input} is missing (install Debian's unicode-data)")
  endif()
endforeach()

file(STRINGS "${PROP_LIST}" version_line LIMIT_COUNT 1)
if(NOT version_line MATCHES "^# PropList-([0-9]+\\.[0-9]+\\.[0-9]+)\\.txt")
  message(FATAL_ERROR "word_characters.cmake: cannot read the version from ${PROP_LIST}")
endif()
set(version "${CMAKE_MATCH_1}")

# Each range is kept as "FIRST..LAST" with six hexadecimal digits, so that sorting the text
# sorts the numbers.
set(ranges "")
function(collect_ranges file property_regex)
  read_unicode_ranges("${file}" "${property_regex}" read)
  set(found "")
  foreach(range IN LISTS read)
    string(REPLACE ".." ";" bounds "${range}")
    set(padded "")
    foreach(bound IN LISTS bounds)
      string(LENGTH "${bound}" n)
      math(EXPR pad "6 - ${n}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND padded "${zeros}${bound}")
    endforeach()
    list(JOIN padded ".." range)
    list(APPEND found "${range}")
  endforeach()
  set(ranges ${ranges} ${found} PARENT_SCOPE)
endfunction()

if(DEFINED TABLE AND TABLE STREQUAL "alphanumeric")
  set(table_name "kAlphanumericRanges")
  set(version_name "kAlphanumericUnicodeVersion")
  collect_ranges("${DERIVED_CORE}" "Alphabetic")
  collect_ranges("${GENERAL_CATEGORY}" "Nd|Nl|No")
else()
  set(table_name "kWordCharacterRanges")
  set(version_name "kWordCharacterUnicodeVersion")
  collect_ranges("${DERIVED_CORE}" "Alphabetic")
  collect_ranges("${GENERAL_CATEGORY}" "Mn|Mc|Me|Nd|Pc")
  collect_ranges("${PROP_LIST}" "Join_Control")
endif()
list(SORT ranges)

# Merge overlapping and adjacent ranges.
set(table "")
set(count 0)
set(open_first -1)
set(open_last -1)
macro(emit_open)
  if(open_first GREATER_EQUAL 0)
    math(EXPR f "${open_first}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR l "${open_last}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND table "    {${f}, ${l}},\n")
    math(EXPR count "${count} + 1")
  endif()
endmacro()
foreach(range IN LISTS ranges)
  string(SUBSTRING "${range}" 0 6 first_hex)
  string(SUBSTRING "${range}" 8 6 last_hex)
  math(EXPR first "0x${first_hex}")
  math(EXPR last "0x${last_hex}")
  math(EXPR next_after_open "${open_last} + 1")
  if(open_first GREATER_EQUAL 0 AND first LESS_EQUAL next_after_open)
    if(last GREATER open_last)
      set(open_last ${last})
    endif()
  else()
    emit_open()
    set(open_first ${first})
    set(open_last ${last})
  endif()
endforeach()
emit_open()

get_filename_component(core_name "${DERIVED_CORE}" NAME)
get_filename_component(category_name "${GENERAL_CATEGORY}" NAME)
get_filename_component(prop_list_name "${PROP_LIST}" NAME)
set(text "// Generated at build time by src/core/text/word_characters.cmake from ${core_name},
// ${category_name} and ${prop_list_name} (Unicode ${version}). Do not edit.

inline constexpr std::string_view ${version_name} = \"${version}\";

inline constexpr WordCharacterRange ${table_name}[${count}] = {
${table}};
")

file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
