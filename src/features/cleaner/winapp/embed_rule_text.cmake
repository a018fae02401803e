# Writes the C++ source that holds the rule text's bytes.
#
#   cmake -DINPUT=.../winapp2.ini -DOUTPUT=rule_text_bytes.cpp -P embed_rule_text.cmake
#
# The bytes become an array of numbers (not a string literal: the text is 1.4 MB and compilers
# cap literals well below that), sized by the file itself; rule_text.hpp states the length the
# program was written against and the generated source checks the two agree.

cmake_minimum_required(VERSION 3.25)

foreach(var INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_rule_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "embed_rule_text.cmake: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

get_filename_component(input_name "${INPUT}" NAME)
set(text "// Generated at build time by src/features/cleaner/winapp/embed_rule_text.cmake from
// ${input_name}. Do not edit.
#include \"features/cleaner/winapp/rule_text.hpp\"

namespace pelmor::cleaner {

static_assert(${size} == kWinapp2RuleTextSize,
              \"the rule text's length differs from the one the program was written against\");

alignas(16) extern const unsigned char kWinapp2RuleBytes[kWinapp2RuleTextSize];
alignas(16) const unsigned char kWinapp2RuleBytes[kWinapp2RuleTextSize] = {${bytes}};

}  // namespace pelmor::cleaner
")

file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
