# Writes the build-information document and the header that embeds it.
#
#   cmake -DSOURCE_DIR=... -DVERSION=1.2.3 [-DGIT_EXECUTABLE=git] -DOUTPUT_JSON=buildInfo.json
#         -DOUTPUT_HEADER=build_info_document.hpp -P generate_build_info.cmake
#
# The document is a JSON object with "commit_hash", "build_timestamp", "version" and
# "build_number", indented by two spaces. The commit is HEAD of the work tree at SOURCE_DIR,
# with "-dirty" appended when tracked files differ from it, or "unknown" when there is no git
# or SOURCE_DIR is not the top of a git work tree. The timestamp is SOURCE_DATE_EPOCH when
# that is set (reproducible builds), otherwise the moment the document is written; the build
# number is the timestamp.
#
# The files are rewritten only when the commit, the dirty state or the version changed since
# the last run, so running this on every build costs one git call and recompiles nothing.

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR VERSION OUTPUT_JSON OUTPUT_HEADER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "generate_build_info.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9A-Za-z.+-]+$")
  message(FATAL_ERROR "generate_build_info.cmake: version '${VERSION}' is not a version text")
endif()

# git_output(VAR args...): VAR is the command's trimmed output, or empty when it failed.
function(git_output var)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" --no-optional-locks ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(out "")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

set(commit "unknown")
set(dirty FALSE)
if(GIT_EXECUTABLE AND EXISTS "${GIT_EXECUTABLE}")
  # Only the project's own repository counts: sources unpacked inside some other work tree
  # must not take that tree's commit.
  git_output(top rev-parse --show-toplevel)
  if(NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      git_output(head rev-parse --verify --quiet HEAD)
      if(head MATCHES "^[0-9a-f]+$")
        set(commit "${head}")
        git_output(changes status --porcelain --untracked-files=no)
        if(NOT changes STREQUAL "")
          set(dirty TRUE)
        endif()
      endif()
    endif()
  endif()
endif()

set(commit_text "${commit}")
if(dirty)
  string(APPEND commit_text "-dirty")
endif()

# The generator's own hash is part of the identity, so a change of the format rewrites too.
file(SHA1 "${CMAKE_CURRENT_LIST_FILE}" generator_hash)
set(identity "${commit_text} ${VERSION} ${generator_hash}")
if(EXISTS "${OUTPUT_HEADER}" AND EXISTS "${OUTPUT_JSON}")
  file(STRINGS "${OUTPUT_HEADER}" first_line LIMIT_COUNT 1)
  if(first_line STREQUAL "// identity: ${identity}")
    return()
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(timestamp "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP timestamp "%s" UTC)
endif()
# The record holds 32-bit signed seconds; a later time would make a document that the
# program can never read, so the build stops here instead.
if(timestamp GREATER 2147483647)
  message(FATAL_ERROR "generate_build_info.cmake: timestamp ${timestamp} does not fit the "
                      "32-bit build_timestamp of the build information")
endif()

set(document "{
  \"commit_hash\": \"${commit_text}\",
  \"build_timestamp\": ${timestamp},
  \"version\": \"${VERSION}\",
  \"build_number\": ${timestamp}
}")

set(header "// identity: ${identity}
// Generated at build time by src/core/generate_build_info.cmake. Do not edit.
#pragma once

#include <string_view>

namespace pelmor::core::generated {

inline constexpr std::string_view kBuildInfoDocument = R\"build_info(${document})build_info\";

}  // namespace pelmor::core::generated
")

get_filename_component(json_dir "${OUTPUT_JSON}" DIRECTORY)
get_filename_component(header_dir "${OUTPUT_HEADER}" DIRECTORY)
file(MAKE_DIRECTORY "${json_dir}" "${header_dir}")
file(WRITE "${OUTPUT_JSON}" "${document}")
# The header last: its identity line marks both files as complete.
file(WRITE "${OUTPUT_HEADER}.tmp" "${header}")
file(RENAME "${OUTPUT_HEADER}.tmp" "${OUTPUT_HEADER}")
