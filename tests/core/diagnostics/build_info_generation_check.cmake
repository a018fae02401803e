# Checks the build-information generator on a folder without a repository of its own and on a
# small repository made here: the document's exact form, the commit and dirty state, the
# fallback, and that an unchanged state leaves the files alone.
#
#   cmake -DGENERATOR=.../generate_build_info.cmake -DGIT_EXECUTABLE=git -DWORK_DIR=dir
#         -P build_info_generation_check.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var GENERATOR WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(check condition_text)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "check failed: ${condition_text}")
  endif()
endfunction()

# generate(SOURCE OUT EPOCH [NO_GIT]): runs the generator; OUT names the folder of its files.
function(generate source out epoch)
  set(git "${GIT_EXECUTABLE}")
  if("NO_GIT" IN_LIST ARGN)
    set(git "")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${source} -DVERSION=0.2.4
                          -DGIT_EXECUTABLE=${git} -DOUTPUT_JSON=${out}/buildInfo.json
                          -DOUTPUT_HEADER=${out}/core/build_info_document.hpp -P "${GENERATOR}"
                  RESULT_VARIABLE rc)
  check("generator succeeds" rc EQUAL 0)
endfunction()

function(read_document out var)
  file(READ "${out}/buildInfo.json" text)
  set(${var} "${text}" PARENT_SCOPE)
  file(READ "${out}/core/build_info_document.hpp" header)
  string(FIND "${header}" "R\"build_info(${text})build_info\"" at)
  check("the header embeds the document" NOT at EQUAL -1)
endfunction()

# A time beyond the 32-bit seconds of the record stops the build instead of writing a
# document the program could never read.
set(ENV{SOURCE_DATE_EPOCH} 2147483648)
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK_DIR} -DVERSION=0.2.4
                        -DOUTPUT_JSON=${WORK_DIR}/out-late/buildInfo.json
                        -DOUTPUT_HEADER=${WORK_DIR}/out-late/build_info_document.hpp
                        -P "${GENERATOR}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
check("a timestamp past 2038 fails" NOT rc EQUAL 0)
check("and writes nothing" NOT EXISTS "${WORK_DIR}/out-late/buildInfo.json")

# A folder that is no repository's top: the commit is "unknown", with or without git.
set(plain "${WORK_DIR}/plain")
file(MAKE_DIRECTORY "${plain}")
set(expected_unknown "{
  \"commit_hash\": \"unknown\",
  \"build_timestamp\": 1775572462,
  \"version\": \"0.2.4\",
  \"build_number\": 1775572462
}")
generate("${plain}" "${WORK_DIR}/out-plain" 1775572462)
read_document("${WORK_DIR}/out-plain" doc)
check("unknown commit outside a repository" doc STREQUAL expected_unknown)
generate("${plain}" "${WORK_DIR}/out-nogit" 1775572462 NO_GIT)
read_document("${WORK_DIR}/out-nogit" doc)
check("unknown commit without git" doc STREQUAL expected_unknown)

if(NOT GIT_EXECUTABLE OR NOT EXISTS "${GIT_EXECUTABLE}")
  message(STATUS "git not found: the repository cases are not checked")
  return()
endif()

set(repo "${WORK_DIR}/repo")
file(MAKE_DIRECTORY "${repo}")
file(WRITE "${repo}/file.txt" "one\n")
function(git)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${repo}" -c user.name=pelmor
                          -c user.email=build@localhost -c commit.gpgsign=false ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  check("git ${ARGN} succeeds (${err})" rc EQUAL 0)
  set(git_out "${out}" PARENT_SCOPE)
endfunction()
git(init -q)
git(add file.txt)
git(commit -q -m one)
git(rev-parse HEAD)
set(head "${git_out}")
check("a full hash" head MATCHES "^[0-9a-f]+$")

set(out "${WORK_DIR}/out-repo")
generate("${repo}" "${out}" 1775572462)
read_document("${out}" doc)
set(expected_clean "{
  \"commit_hash\": \"${head}\",
  \"build_timestamp\": 1775572462,
  \"version\": \"0.2.4\",
  \"build_number\": 1775572462
}")
check("the clean commit" doc STREQUAL expected_clean)
string(LENGTH "${head}" hash_length)
if(hash_length EQUAL 40)
  string(LENGTH "${doc}" length)
  check("148 bytes with a 40-digit hash" length EQUAL 148)
endif()

# Same state, later time: the files stay as they were.
generate("${repo}" "${out}" 1800000000)
read_document("${out}" doc)
check("an unchanged state keeps the document" doc STREQUAL expected_clean)

# A changed tracked file marks the commit dirty and rewrites the document.
file(WRITE "${repo}/file.txt" "two\n")
generate("${repo}" "${out}" 1800000000)
read_document("${out}" doc)
check("a dirty tree" doc MATCHES "\"commit_hash\": \"${head}-dirty\"")
check("a new timestamp" doc MATCHES "\"build_timestamp\": 1800000000,")

# An untracked file alone is not a change of the sources that were built.
git(add file.txt)
git(commit -q -m two)
git(rev-parse HEAD)
set(second "${git_out}")
file(WRITE "${repo}/untracked.txt" "x\n")
generate("${repo}" "${out}" 1900000000)
read_document("${out}" doc)
check("a new HEAD regenerates" doc MATCHES "\"commit_hash\": \"${second}\",")
check("the timestamp of the new HEAD" doc MATCHES "\"build_number\": 1900000000\n}$")
