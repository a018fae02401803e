# The pelmor::* targets for the MinGW build (see PelmorDependencies.cmake), over the cache that
# scripts/deps-windows fills: header-only libraries under include/, and each compiled library
# as a static build of Debian's source package under a link with the package's name.

set(PELMOR_MINGW_DEPS "${PELMOR_MINGW_DEPS}" CACHE PATH "Libraries built for MinGW by scripts/deps-windows")

function(_pelmor_mingw_require path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: run scripts/deps-windows (or scripts/setup) first, "
                        "or point PELMOR_MINGW_DEPS at the folder it fills.")
  endif()
endfunction()

set(_deps "${PELMOR_MINGW_DEPS}")
set(_headers "${_deps}/include")
foreach(_header nlohmann/json.hpp asio.hpp fmt/format.h spdlog/spdlog.h)
  _pelmor_mingw_require("${_headers}/${_header}")
endforeach()

# A static library built by scripts/deps-windows: pelmor_mingw_static(target folder lib...).
# The first library is the target itself; the rest follow it on the link line.
function(pelmor_mingw_static target folder)
  set(_root "${_deps}/${folder}")
  _pelmor_mingw_require("${_root}/include")
  list(POP_FRONT ARGN _first)
  _pelmor_mingw_require("${_root}/lib/lib${_first}.a")
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_root}/lib/lib${_first}.a")
  target_include_directories(${target} SYSTEM INTERFACE "${_root}/include")
  foreach(_lib IN LISTS ARGN)
    _pelmor_mingw_require("${_root}/lib/lib${_lib}.a")
    target_link_libraries(${target} INTERFACE "${_root}/lib/lib${_lib}.a")
  endforeach()
endfunction()

add_library(pelmor_dep_headers INTERFACE)
target_include_directories(pelmor_dep_headers SYSTEM INTERFACE "${_headers}")

add_library(pelmor_dep_json INTERFACE)
target_link_libraries(pelmor_dep_json INTERFACE pelmor_dep_headers)
add_library(pelmor::json ALIAS pelmor_dep_json)

find_package(Threads REQUIRED)
add_library(pelmor_dep_asio INTERFACE)
target_link_libraries(pelmor_dep_asio INTERFACE pelmor_dep_headers Threads::Threads ws2_32 mswsock)
# Asio picks how its coroutine frames are allocated by whether a standard header came before
# its own; with the files of a folder compiled together that order differs between units, and
# two units would allocate and free one frame in different ways. One way for every unit.
# Its own threads (an io_context's timer thread) are POSIX threads in a unit that saw
# _POSIX_THREADS from winpthreads' headers before Asio's and Windows threads in any other, and
# the inline code that starts such a thread and the code that joins it may come from different
# units: a win_thread join on a posix_thread waits on whatever handle the thread's number names,
# for ever. POSIX threads for every unit.
target_compile_definitions(pelmor_dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                     ASIO_DISABLE_STD_ALIGNED_ALLOC
                                                     ASIO_HAS_PTHREADS=1)
add_library(pelmor::asio ALIAS pelmor_dep_asio)

add_library(pelmor_dep_fmt INTERFACE)
target_link_libraries(pelmor_dep_fmt INTERFACE pelmor_dep_headers)
target_compile_definitions(pelmor_dep_fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(pelmor::fmt ALIAS pelmor_dep_fmt)

# Debian's spdlog is built on the separate fmt, as on the host.
add_library(pelmor_dep_spdlog INTERFACE)
target_link_libraries(pelmor_dep_spdlog INTERFACE pelmor_dep_fmt)
target_compile_definitions(pelmor_dep_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
add_library(pelmor::spdlog ALIAS pelmor_dep_spdlog)

pelmor_mingw_static(pelmor_dep_sqlite3_lib sqlite3 sqlite3)
add_library(pelmor_dep_sqlite3 INTERFACE)
target_link_libraries(pelmor_dep_sqlite3 INTERFACE pelmor_dep_sqlite3_lib)
add_library(pelmor::sqlite3 ALIAS pelmor_dep_sqlite3)

pelmor_mingw_static(pelmor_dep_zstd_lib libzstd zstd)
add_library(pelmor_dep_zstd INTERFACE)
target_link_libraries(pelmor_dep_zstd INTERFACE pelmor_dep_zstd_lib)
add_library(pelmor::zstd ALIAS pelmor_dep_zstd)

# zlib from Debian's MinGW package in the sysroot.
find_package(ZLIB REQUIRED)
add_library(pelmor_dep_zlib INTERFACE)
target_link_libraries(pelmor_dep_zlib INTERFACE ZLIB::ZLIB)
add_library(pelmor::zlib ALIAS pelmor_dep_zlib)

pelmor_mingw_static(pelmor_dep_bzip2_lib bzip2 bz2)
add_library(pelmor_dep_bzip2 INTERFACE)
target_link_libraries(pelmor_dep_bzip2 INTERFACE pelmor_dep_bzip2_lib)
add_library(pelmor::bzip2 ALIAS pelmor_dep_bzip2)

# Linked statically: the header must not declare the functions as DLL imports.
pelmor_mingw_static(pelmor_dep_lzma_lib xz-utils lzma)
add_library(pelmor_dep_lzma INTERFACE)
target_link_libraries(pelmor_dep_lzma INTERFACE pelmor_dep_lzma_lib)
target_compile_definitions(pelmor_dep_lzma INTERFACE LZMA_API_STATIC)
add_library(pelmor::lzma ALIAS pelmor_dep_lzma)

pelmor_mingw_static(pelmor_dep_brotli_lib brotli brotlidec-static brotlicommon-static)
add_library(pelmor_dep_brotli INTERFACE)
target_link_libraries(pelmor_dep_brotli INTERFACE pelmor_dep_brotli_lib)
add_library(pelmor::brotli ALIAS pelmor_dep_brotli)

# Linked statically: the headers must not declare the functions as DLL imports.
pelmor_mingw_static(pelmor_dep_sodium_lib libsodium sodium)
add_library(pelmor_dep_sodium INTERFACE)
target_link_libraries(pelmor_dep_sodium INTERFACE pelmor_dep_sodium_lib advapi32)
target_compile_definitions(pelmor_dep_sodium INTERFACE SODIUM_STATIC=1)
add_library(pelmor::sodium ALIAS pelmor_dep_sodium)

pelmor_mingw_static(pelmor_dep_gtest_lib googletest gtest_main gmock gtest)
add_library(pelmor_dep_gtest INTERFACE)
target_link_libraries(pelmor_dep_gtest INTERFACE pelmor_dep_gtest_lib)
add_library(pelmor::gtest ALIAS pelmor_dep_gtest)
