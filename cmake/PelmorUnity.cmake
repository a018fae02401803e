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
# Units sized for a quick rebuild after an edit: the heavy files below on their own and feature
# units by cost. A build that nobody edits and rebuilds (the bench preset, compiled once for the
# benchmarks, and every tree of CI, which scripts/test drops after its tests) turns it off and
# combines every file by count alone, which compiles less in all: each unit parses the headers
# once for more files.
option(PELMOR_UNITY_FOR_EDITS "Size the units for quick rebuilds after an edit" ON)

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
# build's flags (2026-12-19 and 2026-12-20, one core each, five at once on five cores of a loaded
# machine).
set(PELMOR_UNITY_HEAVY
  # 31 s; its unit of eight DNS optimizer files took 57 s
  src/features/booster/dns_optimizer/install.cpp
  # 78 s; its unit of seven system information files took 117 s, the heaviest unit
  src/features/system/inventory/bundle.cpp
  # the bundle's records, once in bundle.cpp (73 s): now 23 s for bundle.cpp and 20, 16 and 11 s
  # for these, 2026-12-19
  src/features/system/inventory/bundle_graphics.cpp
  src/features/system/inventory/bundle_machine_details.cpp
  src/features/system/inventory/bundle_machine_texts.cpp
  # the memory and storage details, once in bundle_machine_details.cpp (29 s alone, an edit
  # rebuilt in 31 s): 16 s for the operating system and processor left there, 21 s for these,
  # 2026-12-20, ten at once on ten cores
  src/features/system/inventory/bundle_memory_storage_details.cpp
  # the bundle's saved snapshot read back (all fifteen records' fields from JSON), once in
  # bundle.cpp: 35 s alone before, now 23 s for bundle.cpp and 24 s for this, 2026-12-20
  src/features/system/inventory/bundle_snapshot.cpp
  # the system information commands, once in system_commands.cpp (40 s alone)
  src/features/system/inventory/system_commands_details.cpp
  src/features/system/inventory/system_commands_graphics.cpp
  src/features/system/inventory/system_commands_texts.cpp
  # the memory and operating system commands, once in system_commands_details.cpp (25 s alone,
  # an edit rebuilt in 28-30 s): 17 s for the processor's left there, 23 s for these, 2026-12-20,
  # with a dozen other compiles on the machine
  src/features/system/inventory/system_commands_memory_os.cpp
  # 2026-12-20, each alone beside the unit that held it:
  # live_metrics' runtime (38 s) and commands (26-29 s), split by metric kind and by command
  # group, 2026-12-20: 17 s for runtime.cpp and 18, 14 and 18 s for its kinds' files; 8 s for
  # commands.cpp (combined with its neighbours) and 19 and 17 s for its command groups. Each
  # holds its own instantiations and shares little but the headers: combined by cost, two or
  # three of them made units of 27 to 33 s.
  src/features/live_metrics/runtime.cpp
  src/features/live_metrics/runtime_cpu_memory.cpp
  src/features/live_metrics/runtime_gpu.cpp
  src/features/live_metrics/runtime_network_storage.cpp
  src/features/live_metrics/commands_monitoring.cpp
  src/features/live_metrics/commands_snapshots.cpp
  # the startup apps' reads, once in startup_apps/service.cpp (36 s alone; its unit of eight took
  # 42 s): then 23 s, and 17 s for service.cpp and 13 s for service_changes.cpp, 2026-12-20; then
  # by read (each alone, four at once on four cores, 24 s for the reads' file before), 2026-12-20:
  # 16 s for the list through its cache, 13 s for the snapshot's save and fallbacks, 12 s for the
  # summary and the clearing of the caches
  src/features/booster/startup_apps/service_reads.cpp
  src/features/booster/startup_apps/service_reads_snapshot.cpp
  src/features/booster/startup_apps/service_reads_summary.cpp
  # the services commands, once all in manager.cpp (27 s; its unit of eight took 32 s):
  # 2026-12-20, on one core of a loaded machine, 27 s before, then 20 s for the list and the
  # installer left in it and 17 s for the changes; both on their own, as the split parts beside
  # them, so that an edit of either compiles it alone
  src/features/booster/services/manager.cpp
  src/features/booster/services/manager_changes.cpp
  # the scheduled tasks' commands, once all in commands.cpp (24 s; its unit of eight took 59 s):
  # by what they do (each alone, four at once on four cores, 25 s for the file before),
  # 2026-12-20: 18 s for the list through its cache and snapshot, 13 s for the registration left
  # in commands.cpp, 9 s for the changes (the switch, its restore, the clearing of the list)
  src/features/booster/scheduled_tasks/commands.cpp
  src/features/booster/scheduled_tasks/commands_list.cpp
  src/features/booster/scheduled_tasks/commands_changes.cpp
  # the browser extensions' commands, once all in mod.cpp (32 s; its unit of seven took 53 s):
  # 2026-12-20, on one core of a loaded machine, 36 s before, then 23 s for the list, 18 s for the
  # scan and the installer left in mod.cpp and 18 s for the changes. The two of 18 s are here too:
  # in the cost list they fell in one unit of 46 s of costs with two more files
  src/features/uninstaller/extensions/mod.cpp
  src/features/uninstaller/extensions/mod_change.cpp
  src/features/uninstaller/extensions/mod_list.cpp
  # the store-app commands, once all in uwp/commands.cpp (27 s; its unit of seven took 45 s):
  # 2026-12-20, on one core of a loaded machine, 29 s before, then 20 s for the list and the
  # installer left in it, 18 s for the icon and 16 s for the removal. In the cost list the first
  # two fell in one unit of 43 s of costs that took 28 s (an edit of either rebuilt in 33 s), and
  # the removal in one that an edit rebuilt in 30 s
  src/features/uninstaller/applications/uwp/commands.cpp
  src/features/uninstaller/applications/uwp/commands_icon.cpp
  src/features/uninstaller/applications/uwp/commands_removal.cpp
  # the cleaner's commands, once in cleaner_commands.cpp (28 s alone, now 6 s in a unit): 18, 18
  # and 14 s alone, 2026-12-20; as costs in the cleaner's units, the unit of the summary's file
  # with the cleanup coordinator took 30 s
  src/features/cleaner/cleaner_commands_entries.cpp
  src/features/cleaner/cleaner_commands_results.cpp
  src/features/cleaner/cleaner_commands_cleanup.cpp
  # 22 s; its unit of six took 47 s with the account commands' file beside it
  src/features/auth/oauth/oauth_commands.cpp
  # the account commands, once in account_commands.cpp (27 s alone, now 7 s in a unit): 19 and
  # 20 s alone, 2026-12-20
  src/features/auth/commands/account_commands_sign_in.cpp
  src/features/auth/commands/account_commands_session.cpp
  # 24 s; its unit of six took 35 s. Its readers later moved to storage_network_readers.cpp (5 s,
  # combined with its neighbours): 25 -> 22 s, 2026-12-20, four at once on four cores
  src/features/system/storage_network_commands.cpp
)

# A feature library's units are sized by cost (PELMOR_UNITY_COST_BUDGET, the property that
# pelmor_feature sets): a unit holds files whose seconds alone add up to at most the budget (and
# there are at least as many units as PELMOR_UNITY_BATCH asks), so that a unit of heavier files
# holds fewer of them and no unit is far heavier than its neighbours. A unit takes two thirds to
# four fifths of its files' seconds alone (they share the headers' parse and some instantiations).
# A file not listed here counts PELMOR_UNITY_DEFAULT_COST, about the median of the feature files
# (4.5 s alone); the list holds every file of 7 s or more, measured as the list above.
# Measured 2026-12-20, every feature object compiled with the cache off, eight at once on eight
# cores: with the first list (files of 12 to 22 s) and a budget of 40, 82 objects, 1,536
# core-seconds, and combined units of up to 32 s, whose edits rebuilt the host build in 31 s
# (files that took 7 to 12 s alone counted five); with every file of 7 s or more listed and a
# budget of 32, 112 objects, 1,659 core-seconds (+8%), no combined unit above 24 s.
set(PELMOR_UNITY_DEFAULT_COST 5 CACHE STRING "Seconds alone of a file not in PELMOR_UNITY_COSTS")
set(PELMOR_UNITY_FEATURE_BUDGET 32 CACHE STRING "Seconds alone of the files of a feature unit")
set(PELMOR_UNITY_COSTS
  src/features/auth/commands.cpp 19
  src/features/auth/service/account_operations.cpp 15
  src/features/auth/service/auth_service.cpp 16
  src/features/auth/service/validation.cpp 14
  src/features/booster/dns_optimizer/apply.cpp 13
  src/features/booster/dns_optimizer/current_dns.cpp 13
  src/features/booster/dns_optimizer/netsh.cpp 12
  src/features/booster/history/booster_history_commands.cpp 16
  src/features/booster/startup_apps/service.cpp 17
  src/features/booster/startup_apps/service_changes.cpp 13
  src/features/cleaner/cleanup/coordinator.cpp 15
  src/features/cleaner/file_shredder/file_shredder.cpp 15
  src/features/cleaner/history/history_commands.cpp 15
  src/features/cleaner/large_files/large_files.cpp 18
  src/features/cleaner/scanner/coordinator.cpp 14
  src/features/cleaner/scanner/scan_commands.cpp 19
  src/features/discord_rpc/commands.cpp 19
  src/features/feedback/ratings.cpp 13
  src/features/notifications/commands.cpp 15
  # the tweak commands, once in optimizations/install.cpp (35 s alone; now 4 s), 2026-12-20
  src/features/optimizations/install_history_commands.cpp 18
  src/features/optimizations/install_pending_commands.cpp 17
  src/features/optimizations/install_tweak_commands.cpp 18
  # the optimizer service, once service.cpp alone (26 s), 2026-12-20
  src/features/optimizations/service.cpp 17
  src/features/optimizations/service_apply.cpp 15
  src/features/optimizations/service_revert.cpp 9
  src/features/performance_mode/performance_mode_commands.cpp 19
  src/features/system/inventory/invalidation.cpp 18
  src/features/uninstaller/applications/monitor.cpp 13
  src/features/uninstaller/applications/software/cache.cpp 17
  src/features/uninstaller/applications/software/commands.cpp 17
  src/features/uninstaller/applications/workflow.cpp 14
  src/features/uninstaller/extensions/chromium.cpp 12
  src/features/uninstaller/history.cpp 14
  src/features/uninstaller/leftovers/filesystem.cpp 13
  src/features/uninstaller/leftovers/workflow_commands.cpp 15
  src/features/updater/commands.cpp 15
  # the files that took 7 s or more alone among those above not listed (counted 5 s, so that a
  # unit of three of them came to 34 to 45 s of seconds alone and an edit of one rebuilt in 31
  # to 35 s), each alone with the host build's flags, eight at once on eight cores, 2026-12-20
  src/features/booster/dns_optimizer/catalog.cpp 7
  src/features/booster/dns_optimizer/latency.cpp 11
  src/features/booster/dns_optimizer/testing.cpp 8
  src/features/booster/scheduled_tasks/enumeration.cpp 7
  src/features/booster/startup_apps/repository.cpp 11
  src/features/cleaner/cleanup/cleaner.cpp 8
  src/features/cleaner/cleanup/history_queue.cpp 9
  src/features/cleaner/quick_clean/quick_clean.cpp 9
  src/features/cleaner/scanner/categorized_scanner.cpp 7
  src/features/cleaner/scanner/file_scanner.cpp 8
  src/features/cleaner/settings/settings_commands.cpp 11
  src/features/crash_reporting/crash_reporting.cpp 11
  src/features/discord_rpc/ipc/client.cpp 12
  src/features/discord_rpc/presence_loop.cpp 7
  src/features/discord_rpc/presets.cpp 10
  src/features/discord_rpc/score.cpp 9
  src/features/discord_rpc/service.cpp 8
  src/features/feature_flags/commands.cpp 11
  src/features/feature_flags/service.cpp 11
  src/features/feature_flags/startup.cpp 8
  src/features/graphics/inventory.cpp 9
  src/features/journal/journal_commands.cpp 15
  src/features/live_metrics/collectors.cpp 9
  src/features/live_metrics/commands.cpp 7
  src/features/notifications/api.cpp 10
  src/features/optimizations/history.cpp 7
  src/features/optimizations/pendingstate.cpp 8
  src/features/optimizations/store.cpp 9
  src/features/performance_mode/service.cpp 7
  src/features/performance_mode/storage.cpp 7
  src/features/presence/desktop_presence.cpp 10
  src/features/settings/settings.cpp 7
  src/features/settings/settings_commands.cpp 21
  src/features/shell/shell_commands.cpp 10
  src/features/shell/window_commands.cpp 8
  src/features/system/bios/bios.cpp 9
  src/features/system/cpu/service.cpp 7
  src/features/uninstaller/applications/uninstall_workflow.cpp 11
  src/features/uninstaller/applications/uwp/cache.cpp 11
  src/features/uninstaller/extensions/firefox.cpp 10
  src/features/uninstaller/extensions/metadata.cpp 8
  src/features/uninstaller/extensions/processes.cpp 9
  src/features/uninstaller/leftovers/cleanup.cpp 8
  src/features/uninstaller/leftovers/search.cpp 9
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
  get_target_property(_budget ${target} PELMOR_UNITY_COST_BUDGET)
  if(NOT PELMOR_UNITY_FOR_EDITS)
    set(_budget "")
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
       OR (PELMOR_UNITY_FOR_EDITS AND _relative IN_LIST PELMOR_UNITY_HEAVY))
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
    # As many units as the batch size asks, the files shared out evenly between them; for a
    # target with a cost budget, as many as its files' costs ask if that is more, each file in
    # the unit in which the middle of its cost falls, so that the units' costs come out even.
    math(EXPR _units "(${_count} + ${_batch} - 1) / ${_batch}")
    if(_budget)
      set(_costs "")
      set(_total 0)
      foreach(_file IN LISTS _files)
        set(_cost ${PELMOR_UNITY_DEFAULT_COST})
        file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_file})
        list(FIND PELMOR_UNITY_COSTS ${_relative} _at)
        if(_at GREATER_EQUAL 0)
          math(EXPR _at "${_at} + 1")
          list(GET PELMOR_UNITY_COSTS ${_at} _cost)
        endif()
        list(APPEND _costs ${_cost})
        math(EXPR _total "${_total} + ${_cost}")
      endforeach()
      math(EXPR _by_cost "(${_total} + ${_budget} - 1) / ${_budget}")
      if(_by_cost GREATER _units)
        set(_units ${_by_cost})
      endif()
    endif()
    math(EXPR _last "${_units} - 1")
    foreach(_unit RANGE ${_last})
      set(_members_${_unit} "")
    endforeach()
    if(_budget)
      # Shared out by the middles of the costs, a unit can still come out above the budget (two
      # heavy neighbours whose middles fall in one unit); then one unit more, until none of
      # several files is above it.
      while(TRUE)
        math(EXPR _last "${_units} - 1")
        foreach(_unit RANGE ${_last})
          set(_members_${_unit} "")
          set(_sum_${_unit} 0)
        endforeach()
        set(_before 0)
        foreach(_file _cost IN ZIP_LISTS _files _costs)
          math(EXPR _unit "((2 * ${_before} + ${_cost}) * ${_units}) / (2 * ${_total})")
          list(APPEND _members_${_unit} ${_file})
          math(EXPR _sum_${_unit} "${_sum_${_unit}} + ${_cost}")
          math(EXPR _before "${_before} + ${_cost}")
        endforeach()
        set(_over FALSE)
        foreach(_unit RANGE ${_last})
          list(LENGTH _members_${_unit} _length)
          if(_length GREATER 1 AND _sum_${_unit} GREATER _budget)
            set(_over TRUE)
          endif()
        endforeach()
        if(NOT _over OR _units GREATER_EQUAL _count)
          break()
        endif()
        math(EXPR _units "${_units} + 1")
      endwhile()
    else()
      foreach(_unit RANGE ${_last})
        math(EXPR _begin "${_unit} * ${_count} / ${_units}")
        math(EXPR _end "(${_unit} + 1) * ${_count} / ${_units}")
        math(EXPR _length "${_end} - ${_begin}")
        list(SUBLIST _files ${_begin} ${_length} _members_${_unit})
      endforeach()
    endif()
    foreach(_unit RANGE ${_last})
      set(_members ${_members_${_unit}})
      list(LENGTH _members _length)
      if(_length LESS_EQUAL 1)
        # A unit of one file is that file, compiled on its own.
        list(APPEND _kept ${_members})
        continue()
      endif()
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
