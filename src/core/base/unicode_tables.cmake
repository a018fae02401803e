# Writes the Unicode tables of pelmor_base from the Unicode Character Database.
#
#   cmake -DUNICODE_DATA=.../UnicodeData.txt -DPROP_LIST=.../PropList.txt
#         -DSPECIAL_CASING=.../SpecialCasing.txt -DDERIVED_CORE=.../DerivedCoreProperties.txt
#         -DOUTPUT=file.inc -P unicode_tables.cmake
#
# Runs on the build machine at build time (also for the MinGW cross build), so the tables
# follow the database that is installed rather than a copy typed into the tree.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/unicode_ranges.cmake")

foreach(var UNICODE_DATA PROP_LIST SPECIAL_CASING DERIVED_CORE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "unicode_tables.cmake: ${var} is not set")
  endif()
endforeach()
foreach(input "${UNICODE_DATA}" "${PROP_LIST}" "${SPECIAL_CASING}" "${DERIVED_CORE}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "unicode_tables.cmake: ${input} is missing (install Debian's unicode-data)")
  endif()
endforeach()

# The first line of PropList.txt names its version: "# PropList-15.0.0.txt".
file(STRINGS "${PROP_LIST}" version_line LIMIT_COUNT 1)
if(NOT version_line MATCHES "^# PropList-([0-9]+\\.[0-9]+\\.[0-9]+)\\.txt")
  message(FATAL_ERROR "unicode_tables.cmake: cannot read the version from ${PROP_LIST}")
endif()
set(version "${CMAKE_MATCH_1}")

# A table of {first, last} rows of one property's ranges, in the order of its file.
function(collect_property file property out_table out_count)
  read_unicode_ranges("${file}" "${property}" ranges)
  set(table "")
  foreach(range IN LISTS ranges)
    string(REPLACE ".." ", 0x" bounds "${range}")
    string(APPEND table "    {0x${bounds}},\n")
  endforeach()
  list(LENGTH ranges count)
  set(${out_table} "${table}" PARENT_SCOPE)
  set(${out_count} "${count}" PARENT_SCOPE)
endfunction()

collect_property("${PROP_LIST}" White_Space white_table white_count)

# Simple case mappings are fields 12 (uppercase) and 13 (lowercase), counted from 0, of
# UnicodeData.txt. Only lines with at least one of them are read; file(STRINGS) keeps each
# line's semicolons escaped, so a line is itself a CMake list of its fields.
set(field "[^;]*;")
string(REPEAT "${field}" 11 eleven_fields)
file(STRINGS "${UNICODE_DATA}" case_lines
     REGEX "^[0-9A-F]+;${eleven_fields}([0-9A-F]+;[0-9A-F]*|[0-9A-F]*;[0-9A-F]+);")
set(upper_table "")
set(lower_table "")
set(upper_count 0)
set(lower_count 0)
foreach(line IN LISTS case_lines)
  list(GET line 0 code)
  list(GET line 12 upper)
  list(GET line 13 lower)
  if(NOT upper STREQUAL "")
    string(APPEND upper_table "    {0x${code}, 0x${upper}},\n")
    math(EXPR upper_count "${upper_count} + 1")
  endif()
  if(NOT lower STREQUAL "")
    string(APPEND lower_table "    {0x${code}, 0x${lower}},\n")
    math(EXPR lower_count "${lower_count} + 1")
  endif()
endforeach()
if(upper_count EQUAL 0 OR lower_count EQUAL 0)
  message(FATAL_ERROR "unicode_tables.cmake: no case mappings in ${UNICODE_DATA}")
endif()

# Full upper-case mappings of SpecialCasing.txt, the unconditional ones only: a line with a
# condition field (final sigma, Lithuanian, Turkish, Azeri) has a fifth field before its comment.
# "00DF; 00DF; 0053 0073; 0053 0053; # LATIN SMALL LETTER SHARP S" maps sharp s to "SS".
file(STRINGS "${SPECIAL_CASING}" special_lines
     REGEX "^[0-9A-F]+; [0-9A-F ]*; [0-9A-F ]*; [0-9A-F ]+; #")
set(special_table "")
set(special_count 0)
set(special_lower_table "")
set(special_lower_count 0)
foreach(line IN LISTS special_lines)
  if(NOT line MATCHES "^([0-9A-F]+); [0-9A-F ]*; [0-9A-F ]*; ([0-9A-F ]+); #")
    message(FATAL_ERROR "unicode_tables.cmake: unexpected line in ${SPECIAL_CASING}: ${line}")
  endif()
  set(code "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" upper)
  # The lower-case field, the second: kept where it is more than the code point itself.
  string(REGEX MATCH "^[0-9A-F]+; ([0-9A-F ]*);" lower_match "${line}")
  string(STRIP "${CMAKE_MATCH_1}" lower)
  if(NOT lower STREQUAL code AND NOT lower STREQUAL "")
    string(REPLACE " " ";" lower_points "${lower}")
    list(LENGTH lower_points lower_length)
    if(lower_length GREATER 3)
      message(FATAL_ERROR "unicode_tables.cmake: more than three code points for ${code}")
    endif()
    set(points "")
    foreach(point IN LISTS lower_points)
      string(APPEND points "0x${point}, ")
    endforeach()
    string(APPEND special_lower_table "    {0x${code}, ${lower_length}, {${points}}},\n")
    math(EXPR special_lower_count "${special_lower_count} + 1")
  endif()
  string(REPLACE " " ";" upper_points "${upper}")
  list(LENGTH upper_points upper_length)
  if(upper_length GREATER 3)
    message(FATAL_ERROR "unicode_tables.cmake: more than three code points for ${code}")
  endif()
  set(points "")
  foreach(point IN LISTS upper_points)
    string(APPEND points "0x${point}, ")
  endforeach()
  string(APPEND special_table "    {0x${code}, ${upper_length}, {${points}}},\n")
  math(EXPR special_count "${special_count} + 1")
endforeach()
if(special_count EQUAL 0)
  message(FATAL_ERROR "unicode_tables.cmake: no unconditional mappings in ${SPECIAL_CASING}")
endif()

if(special_lower_count EQUAL 0)
  message(FATAL_ERROR "unicode_tables.cmake: no unconditional lower-case mappings in ${SPECIAL_CASING}")
endif()

# Cased and Case_Ignorable of DerivedCoreProperties.txt decide where a capital sigma ends a
# word. Each list is sorted in the file.
collect_property("${DERIVED_CORE}" Cased cased_table cased_count)
collect_property("${DERIVED_CORE}" Case_Ignorable ignorable_table ignorable_count)

get_filename_component(unicode_data_name "${UNICODE_DATA}" NAME)
get_filename_component(prop_list_name "${PROP_LIST}" NAME)
get_filename_component(special_casing_name "${SPECIAL_CASING}" NAME)
set(text "// Generated at build time by src/core/base/unicode_tables.cmake from
// ${unicode_data_name}, ${prop_list_name} and ${special_casing_name} (Unicode ${version}).
// Do not edit.

inline constexpr std::string_view kUnicodeVersion = \"${version}\";

inline constexpr CodePointRange kWhiteSpaceRanges[${white_count}] = {
${white_table}};

inline constexpr CaseMapping kSimpleUppercase[${upper_count}] = {
${upper_table}};

inline constexpr CaseMapping kSimpleLowercase[${lower_count}] = {
${lower_table}};

inline constexpr FullCaseMapping kSpecialUppercase[${special_count}] = {
${special_table}};

inline constexpr FullCaseMapping kSpecialLowercase[${special_lower_count}] = {
${special_lower_table}};

inline constexpr CodePointRange kCasedRanges[${cased_count}] = {
${cased_table}};

inline constexpr CodePointRange kCaseIgnorableRanges[${ignorable_count}] = {
${ignorable_table}};
")

# Write through a temporary file and copy only on change, so an unchanged database does not
# rebuild the library.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
