# Cross build for 64-bit Windows 10+ with MinGW-w64, posix thread model (std::thread and
# friends on winpthreads, linked statically by pelmor_options). Tests run under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_pelmor_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_pelmor_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pelmor_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_pelmor_triplet}-windres)

# Libraries come from the MinGW sysroot (Debian's *-mingw-w64-dev packages, such as zlib) and
# from the cache that scripts/deps-windows fills; never from the host's /usr.
# The first configure takes the folder from the environment; it is cached from then on.
include(${CMAKE_CURRENT_LIST_DIR}/PelmorDepsCache.cmake)
pelmor_deps_cache(PELMOR_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_pelmor_triplet} ${PELMOR_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every Windows program CTest starts runs in a throwaway Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-test.sh)
