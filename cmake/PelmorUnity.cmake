# Unity build: the .cpp files of one target are compiled together, a few to a translation unit,
# in the order of their paths (so the files of one folder mostly share a unit). Most of a
# translation unit's time here goes on the same headers (Asio, the record codec, GoogleTest) and
# on the same template instantiations, which a combined unit parses and generates once instead of
# once per file: a unit of few files pays that again for little of its own.
#
# Each combined unit is a small file in the build folder that includes its sources by a path
# relative to itself, so two clones of the tree write the same text and the compiler cache
# (CCACHE_BASEDIR) serves one clone what the other compiled.
#
# Files of a win32/ folder, or named *_win32.cpp, are combined only with each other: <windows.h>
# defines macros (CreateFile, GetObject, ...) that would rename names in a file after it.
#
# What a combined file must keep to: no two .cpp files of one target may define the same name at
# file scope (anonymous namespaces included), no `using namespace` or using-declaration at file
# scope that another file could meet, and no macro left defined at the end of a file. A file that
# cannot keep to that is listed below with its reason and compiled on its own, as is any file
# with source properties of its own.
option(PELMOR_UNITY "Compile the .cpp files of a target together" ON)
set(PELMOR_UNITY_BATCH 8 CACHE STRING "The most .cpp files combined into one translation unit")
# A test program's units: larger, as an edit of a product file never compiles them again and each
# unit parses GoogleTest and the fixtures anew. A target asks for its own size with the
# PELMOR_UNITY_BATCH property (pelmor_test sets this one).
set(PELMOR_UNITY_TEST_BATCH 20 CACHE STRING "The most .cpp files of a test program in one unit")

# Files compiled on their own, by their path from the top of the tree.
set(PELMOR_UNITY_ALONE
  # The PPMd coder's C headers define plain macros (True, False) and Windows-like types for the
  # rest of any unit they are in.
  src/core/archive/ppmd.cpp
  # Includes the build information generated for each new commit: on its own, that commit
  # recompiles this small file and not the neighbours a unit would hold (13 s on a loaded core).
  src/core/diagnostics/embedded_build_info.cpp
)

# Files compiled on their own for their cost: each takes as long alone as a unit of several of
# its neighbours, so a unit that held it was far heavier than the target's others and an edit of
# any file beside it recompiled them all. The seconds are each file compiled alone with the host
# build's flags, beside the unit it was in (2026-12-19, one core of a loaded machine).
set(PELMOR_UNITY_HEAVY
  # 31 s; its unit of eight DNS optimizer files took 57 s
  src/features/booster/dns_optimizer/install.cpp
  # 78 s and 55 s; their unit of seven system information files took 117 s, the heaviest unit
  src/features/system/inventory/bundle.cpp
  src/features/system/inventory/system_commands.cpp
  # the bundle's records, once in bundle.cpp (73 s): now 23 s for bundle.cpp and 20, 16 and 11 s
  # for these, 2026-12-19
  src/features/system/inventory/bundle_graphics.cpp
  src/features/system/inventory/bundle_machine_details.cpp
  src/features/system/inventory/bundle_machine_texts.cpp
)

# _pelmor_targets_below(DIR OUT): every target defined in DIR and the folders below it.
function(_pelmor_targets_below dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _pelmor_targets_below(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# _pelmor_has_own_properties(FILE DIR OUT): whether FILE, as seen from DIR, carries compile
# settings of its own, which a combined unit would lose.
function(_pelmor_has_own_properties file dir out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(_property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(_value ${file} DIRECTORY ${dir} ${_property})
    if(_value)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# _pelmor_unity_target(TARGET): replaces the target's combinable sources by combined units.
function(_pelmor_unity_target target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY|SHARED_LIBRARY)$")
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  if(NOT _sources)
    return()
  endif()
  get_target_property(_source_dir ${target} SOURCE_DIR)
  get_target_property(_batch ${target} PELMOR_UNITY_BATCH)
  if(NOT _batch)
    set(_batch ${PELMOR_UNITY_BATCH})
  endif()
  set(_unity_dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(_kept "")
  set(_groups "")
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "^\\$<" OR NOT _source MATCHES "\\.cpp$")
      list(APPEND _kept ${_source})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY ${_source_dir} NORMALIZE OUTPUT_VARIABLE _path)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${_path} NORMALIZE _in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${_path} NORMALIZE _in_build)
    file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_path})
    _pelmor_has_own_properties(${_path} ${_source_dir} _own)
    if(NOT _in_tree OR _in_build OR _own OR _relative IN_LIST PELMOR_UNITY_ALONE
       OR _relative IN_LIST PELMOR_UNITY_HEAVY)
      list(APPEND _kept ${_source})
      continue()
    endif()
    set(_key ${target})
    if(_relative MATCHES "(^|/)win32/|_win32\\.cpp$")
      string(APPEND _key "_win32_only")
    endif()
    if(NOT _key IN_LIST _groups)
      list(APPEND _groups ${_key})
      set(_files_${_key} "")
    endif()
    list(APPEND _files_${_key} ${_path})
  endforeach()

  foreach(_key IN LISTS _groups)
    set(_files ${_files_${_key}})
    list(SORT _files)
    list(LENGTH _files _count)
    if(_count EQUAL 1)
      list(APPEND _kept ${_files})
      continue()
    endif()
    # As many units as the batch size asks, the files shared out evenly between them.
    math(EXPR _units "(${_count} + ${_batch} - 1) / ${_batch}")
    math(EXPR _last "${_units} - 1")
    foreach(_unit RANGE ${_last})
      math(EXPR _begin "${_unit} * ${_count} / ${_units}")
      math(EXPR _end "(${_unit} + 1) * ${_count} / ${_units}")
      math(EXPR _length "${_end} - ${_begin}")
      list(SUBLIST _files ${_begin} ${_length} _members)
      set(_unit_file ${_unity_dir}/${_key}_${_unit}.cpp)
      set(_text "// Combined by cmake/PelmorUnity.cmake.\n")
      foreach(_member IN LISTS _members)
        file(RELATIVE_PATH _include ${_unity_dir} ${_member})
        string(APPEND _text "#include \"${_include}\"\n")
      endforeach()
      # Written only when its text changes, so an unchanged unit is not compiled again.
      file(CONFIGURE OUTPUT ${_unit_file} CONTENT "${_text}")
      list(APPEND _kept ${_unit_file})
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${_kept})
endfunction()

# pelmor_unity_build(): combines the sources of every target of the tree; called once, after the
# last target is defined.
function(pelmor_unity_build)
  if(NOT PELMOR_UNITY)
    return()
  endif()
  _pelmor_targets_below(${CMAKE_SOURCE_DIR} _targets)
  foreach(_target IN LISTS _targets)
    _pelmor_unity_target(${_target})
  endforeach()
endfunction()
