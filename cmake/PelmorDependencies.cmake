# Every third-party library is reached through one of these pelmor::* targets, so the
# rest of the tree does not care whether it comes from Debian's packages (host) or from
# the MinGW builds that scripts/deps-windows makes (windows).
#
#   pelmor::json       nlohmann/json
#   pelmor::asio       standalone Asio
#   pelmor::fmt        fmt, header-only
#   pelmor::spdlog     spdlog, header-only, on our fmt
#   pelmor::sqlite3    SQLite's C API
#   pelmor::zstd       zstd
#   pelmor::zlib       zlib (raw inflate and, in tests, deflate)
#   pelmor::bzip2      libbz2
#   pelmor::lzma       liblzma (LZMA and XZ)
#   pelmor::ppmd       PPMd var. I, compiled from Debian's 7zip source (PelmorPpmd.cmake)
#   pelmor::brotli     Brotli's decoder (the front end is compressed at build time)
#   pelmor::sodium     libsodium (the simulated data protection; the updater's signatures)
#   pelmor::gtest      GoogleTest and GoogleMock with their main
#   pelmor::benchmark  Google Benchmark (host only)

include(PelmorPpmd)

if(CMAKE_CROSSCOMPILING)
  include(PelmorDependenciesMinGW)
  return()
endif()

find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(pelmor_dep_json INTERFACE)
target_link_libraries(pelmor_dep_json INTERFACE nlohmann_json::nlohmann_json)
add_library(pelmor::json ALIAS pelmor_dep_json)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(pelmor_dep_asio INTERFACE)
target_include_directories(pelmor_dep_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio picks how its coroutine frames are allocated by whether a standard header came before
# its own; with the files of a folder compiled together that order differs between units, and
# two units would allocate and free one frame in different ways. One way for every unit.
target_compile_definitions(pelmor_dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                     ASIO_DISABLE_STD_ALIGNED_ALLOC)
find_package(Threads REQUIRED)
target_link_libraries(pelmor_dep_asio INTERFACE Threads::Threads)
add_library(pelmor::asio ALIAS pelmor_dep_asio)

add_library(pelmor_dep_fmt INTERFACE)
target_link_libraries(pelmor_dep_fmt INTERFACE fmt::fmt-header-only)
add_library(pelmor::fmt ALIAS pelmor_dep_fmt)

add_library(pelmor_dep_spdlog INTERFACE)
target_link_libraries(pelmor_dep_spdlog INTERFACE spdlog::spdlog_header_only fmt::fmt-header-only)
add_library(pelmor::spdlog ALIAS pelmor_dep_spdlog)

add_library(pelmor_dep_sqlite3 INTERFACE)
target_link_libraries(pelmor_dep_sqlite3 INTERFACE SQLite::SQLite3)
add_library(pelmor::sqlite3 ALIAS pelmor_dep_sqlite3)

add_library(pelmor_dep_zstd INTERFACE)
target_link_libraries(pelmor_dep_zstd INTERFACE PkgConfig::ZSTD)
add_library(pelmor::zstd ALIAS pelmor_dep_zstd)

add_library(pelmor_dep_zlib INTERFACE)
target_link_libraries(pelmor_dep_zlib INTERFACE ZLIB::ZLIB)
add_library(pelmor::zlib ALIAS pelmor_dep_zlib)

add_library(pelmor_dep_bzip2 INTERFACE)
target_link_libraries(pelmor_dep_bzip2 INTERFACE BZip2::BZip2)
add_library(pelmor::bzip2 ALIAS pelmor_dep_bzip2)

add_library(pelmor_dep_lzma INTERFACE)
target_link_libraries(pelmor_dep_lzma INTERFACE PkgConfig::LZMA)
add_library(pelmor::lzma ALIAS pelmor_dep_lzma)

add_library(pelmor_dep_brotli INTERFACE)
target_link_libraries(pelmor_dep_brotli INTERFACE PkgConfig::BROTLIDEC)
add_library(pelmor::brotli ALIAS pelmor_dep_brotli)

add_library(pelmor_dep_sodium INTERFACE)
target_link_libraries(pelmor_dep_sodium INTERFACE PkgConfig::SODIUM)
add_library(pelmor::sodium ALIAS pelmor_dep_sodium)

add_library(pelmor_dep_gtest INTERFACE)
target_link_libraries(pelmor_dep_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
add_library(pelmor::gtest ALIAS pelmor_dep_gtest)

if(PELMOR_BENCH)
  find_package(benchmark REQUIRED)
  add_library(pelmor_dep_benchmark INTERFACE)
  target_link_libraries(pelmor_dep_benchmark INTERFACE benchmark::benchmark benchmark::benchmark_main)
  add_library(pelmor::benchmark ALIAS pelmor_dep_benchmark)
endif()
