# pelmor_deps_cache(OUT): the folder scripts/deps-windows fills (the MinGW libraries, and the
# source files every preset compiles itself): PELMOR_MINGW_DEPS when set, as a variable or in
# the environment, else pelmor/mingw in the user's cache folder.
function(pelmor_deps_cache out)
  if(PELMOR_MINGW_DEPS)
    set(_folder "${PELMOR_MINGW_DEPS}")
  elseif(DEFINED ENV{PELMOR_MINGW_DEPS} AND NOT "$ENV{PELMOR_MINGW_DEPS}" STREQUAL "")
    set(_folder "$ENV{PELMOR_MINGW_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_folder "$ENV{XDG_CACHE_HOME}/pelmor/mingw")
  else()
    set(_folder "$ENV{HOME}/.cache/pelmor/mingw")
  endif()
  set(${out} "${_folder}" PARENT_SCOPE)
endfunction()
